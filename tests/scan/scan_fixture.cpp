/*
 * Helpers shared by the scan tests. run_scan starts the PC's Scan/scan with a message-log path in
 * its environment, waits up to a time limit, kills the program on overrun, and returns its exit
 * status and stderr. spec_args turns a ScanSpec into the program's options. The ini helpers
 * prepare one PC: the virtual scanner's settings file, a Hallbeck host, or a desk that scans
 * remotely. Each helper writes only to its own PC's files, so a test calls them for every PC
 * before it scans there.
 */
#include "scan_fixture.h"

#include "common/profile.h"

namespace scan_test {

ScanResult run_scan(lan::Pc& pc, const std::vector<std::string>& args, lan::Millis timeout,
                    const std::vector<std::string>& env_extra) {
  // What the library shows the user is logged here as well as written to stderr.
  std::vector<std::string> env{"TALVIK_MESSAGE_LOG=" + (pc.dir() / "messages.log").string()};
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  lan::Process scan = pc.start("Scan/scan", args, env);
  auto status = scan.wait(timeout);
  // A timeout only marks the test failed. The process is killed so that its status from the kill
  // still fills a ScanResult, and the caller's own checks then report what happened.
  if (!status) {
    ADD_FAILURE() << "scan did not end within " << timeout.count() << " ms; stderr:\n" << scan.error_output();
    status = scan.kill();
  }
  // stderr is read only after the wait or the kill, so it holds everything the program wrote.
  return {*status, scan.error_output()};
}

std::vector<std::string> spec_args(const ScanSpec& wanted) {
  // Lineart gets no --depth. For example, gray at 150 dpi, 16 bits and area 0,0,3000,4000 gives
  // --mode gray --resolution 150 --depth 16 --area 0,0,3000,4000.
  const char* mode = wanted.mode == Mode::color ? "color" : wanted.mode == Mode::gray ? "gray" : "lineart";
  std::vector<std::string> args = {"--mode", mode, "--resolution", std::to_string(wanted.resolution)};
  if (wanted.mode != Mode::lineart) args.insert(args.end(), {"--depth", std::to_string(wanted.bits)});
  args.insert(args.end(), {"--area", std::to_string(wanted.left) + "," + std::to_string(wanted.top) + "," +
                                         std::to_string(wanted.right) + "," + std::to_string(wanted.bottom)});
  return args;
}

void set_scanner_setting(lan::Pc& pc, const std::string& section, const std::string& key,
                         const std::string& value) {
  // As an ASSERT inside a void helper, a failed write ends only this helper. The calling test is
  // marked failed but goes on.
  ASSERT_TRUE(
      talvik::profile::write_string(pc.app_dir() / "scanners" / "VirtualScanner.ini", section, key, value));
}

void clear_scanner_setting(lan::Pc& pc, const std::string& section, const std::string& key) {
  // The result is not checked, so clearing a key that was never set passes unnoticed.
  talvik::profile::delete_key(pc.app_dir() / "scanners" / "VirtualScanner.ini", section, key);
}

bool server_built() {
  return fs::exists(lan::SimulatedLan::default_app_source() / "Hallbeck");
}

lan::Process start_scanner_host(lan::Pc& pc, const std::string& password) {
  pc.write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  pc.write_ini("Orvella.ini", "ShareScanner", "Password", password);
  pc.write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
  pc.write_ini("Orvella.ini", "SSModel", "Model0", kModelIdentifier);
  lan::Process server = pc.start("Hallbeck", {}, {"QT_QPA_PLATFORM=offscreen"});
  // Every 50 ms for up to 20 s, this lists listening TCP and UDP sockets. The leading colon and
  // trailing space keep a port such as 3000 from matching 300.
  bool serving = lan::wait_until(
      [&] {
        std::string sockets;
        pc.run({"ss", "-ltun"}, &sockets);
        return sockets.find(":300 ") != std::string::npos && sockets.find(":301 ") != std::string::npos;
      },
      20s, 50ms);
  // EXPECT rather than ASSERT, so the started process is still returned and the caller keeps hold
  // of it.
  EXPECT_TRUE(serving) << "Hallbeck did not bind its ports; stderr:\n" << server.error_output();
  return server;
}

void make_desk(lan::Pc& pc, const std::string& host, const std::string& remote_password) {
  pc.write_ini("Orvella.ini", "Common", "DefaultHostName", host);
  pc.write_ini("Orvella.ini", "Common", "IsDefaultLocal", 0);
  pc.write_ini("Orvella.ini", "ShareScanner", "RemotePassword", remote_password);
  // Discovery waits this long for answers; the LAN answers at once.
  pc.write_ini("Orvella.ini", "TimeOut", "UDP", 1000);
  // A desk without a scanner of its own: the library finds no server to start here.
  fs::remove(pc.app_dir() / "Hallbeck");
}

std::vector<std::string> files_containing(const fs::path& folder, const std::string& part) {
  std::vector<std::string> names;
  // Only the top level of the folder is listed, not its subfolders.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}

}  // namespace scan_test
