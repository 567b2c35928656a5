/*
 * Helpers that run the load generator on PCs of a simulated LAN and read back its result line.
 * start_load puts the mode ahead of the key=value arguments. finish_load waits for the process and
 * parses its output with figures_of, and number reads single values from the parsed map. ServerLan
 * writes the sharing settings into the first PC's ini file when it is constructed. start_server
 * must run before server() is used, because server() dereferences the optional that start_server
 * fills. stalled_transfer_is_cut_off combines these into one scenario for any transfer kind.
 */
#include "robust_lan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace talvik::robust {

namespace {
// The virtual scanner's default device, chosen in Orvella.ini as the model
// the server supports.
constexpr int kDeviceId = 0x1A5;
}  // namespace

// Only lines that begin with the mode and a space are read, and a key on a later line overwrites
// the same key from an earlier one; for example, mode "scan" and line "scan complete=1 lines=3507"
// give complete→"1" and lines→"3507", and words without '=' are skipped.
Figures figures_of(const std::string& output, const std::string& mode) {
  Figures figures;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(mode + " ", 0) != 0) continue;
    std::istringstream words(line.substr(mode.size() + 1));
    for (std::string word; words >> word;) {
      const auto equals = word.find('=');
      if (equals != std::string::npos) figures[word.substr(0, equals)] = word.substr(equals + 1);
    }
  }
  return figures;
}

long number(const Figures& figures, const std::string& key) {
  const auto found = figures.find(key);
  // Base 0 reads decimal, 0x hex or 0-prefixed octal; a missing key gives -1.
  return found == figures.end() ? -1 : std::stol(found->second, nullptr, 0);
}

Process start_load(Pc& pc, const std::string& mode, const std::vector<std::string>& args) {
  std::vector<std::string> argv{mode};
  argv.insert(argv.end(), args.begin(), args.end());
  return pc.start(ROBUST_LOAD, argv);
}

Figures finish_load(Process& process, const std::string& mode, Millis timeout) {
  // A process that does not end in time gives an empty map, so number() then returns -1 for every
  // key.
  if (!process.wait(timeout)) return {};
  return figures_of(process.output(), mode);
}

long memory_kb(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value starts right after the key, so stol skips the padding spaces and stops at " kB"; a
    // missing key or file gives -1.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

long most_connections(const std::string& server_log) {
  static const std::regex counted(R"(connected \((\d+) connection)");
  long most = 0;
  for (std::sregex_iterator it(server_log.begin(), server_log.end(), counted), end; it != end; ++it) {
    most = std::max(most, std::stol((*it)[1]));
  }
  return most;
}

ServerLan::ServerLan(int pcs, const std::string& password) : lan_(pcs) {
  Pc& server = lan_[0];
  server.write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
  server.write_ini("Orvella.ini", "SSModel", "Model0", kDeviceId);
  server.write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  server.write_ini("Orvella.ini", "ShareScanner", "Password", password);
}

bool ServerLan::start_server() {
  Pc& server = lan_[0];
  server_.emplace(
      server.start("Hallbeck", {}, {"TALVIK_MESSAGE_LOG=" + (server.dir() / "messages.log").string()}));
  return server_->wait_for_error_output("serving on TCP port", 10s);
}

std::vector<std::string> scan_args(ServerLan& lan, const std::string& name) {
  return {"to=" + lan.address(), "res=300", "name=" + name, "lines=200", "retry_ms=40000"};
}

void expect_exact_a4(const Figures& scan, const std::string& output, long pages) {
  EXPECT_EQ(number(scan, "complete"), 1) << output;
  EXPECT_EQ(number(scan, "lines"), kA4Lines300) << output;
  EXPECT_EQ(number(scan, "bytes"), pages * kA4Bytes300) << output;
  EXPECT_EQ(number(scan, "mismatches"), 0) << output;
}

void stalled_transfer_is_cut_off(const std::string& kind) {
  ServerLan lan(3);
  ASSERT_TRUE(lan.start_server());
  Process stall =
      start_load(lan.pc(1), "stall", {"to=" + lan.address(), "kind=" + kind, "name=PC2", "stall_ms=11000"});
  ASSERT_TRUE(stall.wait_for_output("stall started=1", 30s)) << stall.output();
  Process scan = start_load(lan.pc(2), "scan", scan_args(lan, "PC3"));
  const Figures scanned = finish_load(scan, "scan", 60s);
  expect_exact_a4(scanned, scan.output());
  // The staller's scan ended once its lines (one block) or its file were
  // queued: the next scan does not wait for the staller to be given up.
  EXPECT_LT(std::stod(scanned.at("seconds")), kUnheldScanBoundMs / 1000.0);
  const Figures s = finish_load(stall, "stall", 90s);
  EXPECT_EQ(number(s, "cut"), 1) << kind << stall.output();
  // The server's error output must name the staller's address followed by a colon, as its log line
  // about that peer does.
  EXPECT_NE(lan.server().error_output().find("[" + lan.pc(1).address() + ":"), std::string::npos);
  EXPECT_TRUE(lan.server().running());
  std::cout << kind << " staller given up; the next scan was exact after " << scanned.at("seconds") << " s\n";
}

}  // namespace talvik::robust
