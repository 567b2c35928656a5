/*
 * Builds the simulated LAN of the fault tests and the helpers that drive it. The constructor adds
 * four PCs, configures both desks to scan from SCANHOST with short time-outs, and makes SCANHOST
 * share one scanner. start_server must run before any scan or probe against the host. Scans start
 * Scan/scan with an output path in the PC's folder and are bounded by kScanTimeout. Probes run
 * svc_probe and keep only the text after each ": ". expect_nothing_lost combines a usage poll, a
 * check that no temporary image remains and an exact reference scan from DESK2.
 */
#include "fault_lan.h"

#include <sstream>
#include <thread>

namespace faults {

namespace {

// Token bucket on SCANHOST's card: 1 MB/s, so the long scan takes about 12 s.
const std::vector<std::string> kSlowLink = {"tc",   "qdisc", "replace", "dev",  "eth0",    "root", "tbf",
                                            "rate", "8mbit", "burst",   "64kb", "latency", "200ms"};
// Keepalive probes after 2 s of silence, 1 s apart, 2 unanswered = dead.
const std::vector<std::string> kShortKeepalive = {"sysctl",
                                                  "-q",
                                                  "-w",
                                                  "net.ipv4.tcp_keepalive_time=2",
                                                  "net.ipv4.tcp_keepalive_intvl=1",
                                                  "net.ipv4.tcp_keepalive_probes=2"};
constexpr lan::Millis kServerStartTimeout = 20s;
constexpr lan::Millis kProbeTimeout = 20s;
constexpr lan::Millis kScanTimeout = 60s;
constexpr lan::Millis kPoll = 200ms;

void make_desk(lan::Pc& pc) {
  pc.write_ini("Orvella.ini", "Common", "DefaultHostName", "SCANHOST");
  pc.write_ini("Orvella.ini", "Common", "IsDefaultLocal", 0);
  pc.write_ini("Orvella.ini", "ShareScanner", "RemotePassword", "");
  // Discovery waits this long for answers; the LAN answers at once.
  pc.write_ini("Orvella.ini", "TimeOut", "UDP", 1000);
  // The TCP and StartScan time-outs are the header's 2000 and 3000 ms, so a lost server is noticed
  // within seconds.
  pc.write_ini("Orvella.ini", "TimeOut", "TCP", kDeskTcpTimeoutMs);
  pc.write_ini("Orvella.ini", "TimeOut", "StartScan", kDeskStartTimeoutMs);
  // No server of its own for the library to start.
  fs::remove(pc.app_dir() / "Hallbeck");
}

std::vector<std::string> answers_of(const std::string& output) {
  std::vector<std::string> answers;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first ": " only, so "1: inuse=0" gives "inuse=0" and any later colons stay in
    // the answer. Lines without ": " are dropped.
    const auto colon = line.find(": ");
    if (colon != std::string::npos) answers.push_back(line.substr(colon + 2));
  }
  return answers;
}

}  // namespace

std::vector<std::string> spec_args(const ScanSpec& wanted) {
  // Any mode that is neither color nor gray is passed as lineart.
  const char* mode = wanted.mode == scan_test::Mode::color  ? "color"
                     : wanted.mode == scan_test::Mode::gray ? "gray"
                                                            : "lineart";
  std::vector<std::string> args = {"--mode", mode, "--resolution", std::to_string(wanted.resolution)};
  // Lineart gets no --depth. For example, a gray spec with resolution 100, bits 8 and area
  // 0,0,850,1100 gives --mode gray --resolution 100 --depth 8 --area 0,0,850,1100.
  if (wanted.mode != scan_test::Mode::lineart)
    args.insert(args.end(), {"--depth", std::to_string(wanted.bits)});
  args.insert(args.end(), {"--area", std::to_string(wanted.left) + "," + std::to_string(wanted.top) + "," +
                                         std::to_string(wanted.right) + "," + std::to_string(wanted.bottom)});
  return args;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The LAN is owned through lan_, and the four Pc pointers refer into it. LOCAL is added with
// Network::none.
ScanLan::ScanLan() : lan_(std::make_unique<lan::SimulatedLan>()) {
  host_ = &lan_->add_pc("SCANHOST");
  desk_ = &lan_->add_pc("DESK1");
  other_ = &lan_->add_pc("DESK2");
  local_ = &lan_->add_pc("LOCAL", lan::Network::none);
  make_desk(*desk_);
  make_desk(*other_);
  host_->write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  host_->write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
  host_->write_ini("Orvella.ini", "SSModel", "Model0", kModelIdentifier);
  // The relay the server would start plays no part here.
  fs::remove(host_->app_dir() / "Dunmere");
}

void ScanLan::start_server() {
  // Any earlier server Process is released before the new one is started.
  server_.reset();
  server_ = host_->start(
      "Hallbeck", {},
      {"QT_QPA_PLATFORM=offscreen", "TALVIK_MESSAGE_LOG=" + (host_->dir() / "server-messages.log").string()});
  // The server counts as ready once its stderr shows "serving on TCP port", within 20 s. An ASSERT
  // here returns only from start_server, so a caller must check for fatal failure itself to stop.
  ASSERT_TRUE(server_->wait_for_error_output("serving on TCP port", kServerStartTimeout))
      << server_->error_output();
}

std::string ScanLan::server_log() const {
  // This can be called before start_server, for instance in a failure message.
  return server_ ? server_->error_output() : std::string("(no server)");
}

fs::path ScanLan::server_temp_image() const {
  return host_->app_dir() / "My Images" / "HallbeckTemp.jpg";
}

void ScanLan::slow_host_link() {
  std::string output;
  ASSERT_EQ(host_->run(kSlowLink, &output), 0) << output;
}

void ScanLan::unslow_host_link() {
  // The exit status is not checked, so removing the qdisc when none is installed does not fail the
  // test.
  host_->run({"tc", "qdisc", "del", "dev", "eth0", "root"});
}

void ScanLan::short_dead_peer_detection(lan::Pc& pc) {
  std::string output;
  ASSERT_EQ(pc.run(kShortKeepalive, &output), 0) << output;
}

RunningScan ScanLan::start_scan(lan::Pc& pc, std::vector<std::string> args, const std::string& output) {
  const fs::path path = pc.dir() / output;
  // The output path is appended after the caller's arguments.
  args.insert(args.end(), {"-o", path.string()});
  // The time is taken before the process starts, so elapsed times include start-up.
  const auto started = Clock::now();
  lan::Process process =
      pc.start("Scan/scan", args, {"TALVIK_MESSAGE_LOG=" + (pc.dir() / "messages.log").string()});
  return {std::move(process), path, started};
}

lan::ExitStatus ScanLan::scan(lan::Pc& pc, std::vector<std::string> args, const std::string& output,
                              std::string* errors) {
  RunningScan run = start_scan(pc, std::move(args), output);
  // If the scan has not ended after 60 s, a failure is recorded and the process is killed, so the
  // caller still gets the status from kill.
  auto status = run.process.wait(kScanTimeout);
  if (!status) {
    ADD_FAILURE() << pc.name() << ": scan did not end; stderr:\n" << run.process.error_output();
    status = run.process.kill();
  }
  if (errors) *errors = run.process.error_output();
  return *status;
}

std::vector<std::string> ScanLan::probe(lan::Pc& pc, const std::vector<std::string>& commands) {
  std::vector<std::string> args{host_->address(), "300"};
  args.insert(args.end(), commands.begin(), commands.end());
  lan::Process process = pc.start(SVC_PROBE, args);
  // On timeout the probe is killed, but the output it wrote so far is still parsed.
  if (!process.wait(kProbeTimeout)) {
    ADD_FAILURE() << "svc_probe did not end: " << process.output();
    process.kill();
  }
  return answers_of(process.output());
}

bool ScanLan::wait_scanner_free(lan::Pc& pc, lan::Millis timeout) {
  // Each poll runs a fresh "usage" probe. The scanner counts as free only when the first answer
  // contains inuse=0.
  return lan::wait_until(
      [&] {
        const auto answers = probe(pc, {"usage"});
        return !answers.empty() && answers[0].find("inuse=0") != std::string::npos;
      },
      timeout, kPoll);
}

void ScanLan::expect_exact_scan(lan::Pc& pc, const ScanSpec& wanted, const std::string& output) {
  std::string errors;
  // The exit status and the image are checked separately, so a missing image is still reported
  // together with stderr.
  EXPECT_EQ(scan(pc, spec_args(wanted), output, &errors), lan::exited(0)) << errors;
  const auto image = scan_test::read_pnm(pc.dir() / output);
  ASSERT_TRUE(image) << pc.name() << ": no image " << output << "\n" << errors;
  // compare returns an empty string when the images match.
  EXPECT_EQ(scan_test::compare(*image, scan_test::expected_image(wanted)), "") << output;
}

void ScanLan::expect_nothing_lost(const std::string& label) {
  SCOPED_TRACE("after " + label);
  // If the server has died, the remaining checks are skipped.
  ASSERT_TRUE(server_ && server_->running()) << server_log();
  EXPECT_TRUE(wait_scanner_free(*other_, 10s)) << server_log();
  EXPECT_FALSE(fs::exists(server_temp_image()));
  // The label names the output file, so a label of "kill" writes "kill-next.pnm".
  expect_exact_scan(*other_, kCheckScan, label + "-next.pnm");
}

std::vector<std::string> files_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload makes a missing folder yield an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

bool wait_for_partial_file(const fs::path& folder, const std::string& prefix, uintmax_t bytes,
                           lan::Millis timeout) {
  return lan::wait_until(
      [&] {
        for (const auto& name : files_starting(folder, prefix)) {
          std::error_code error;
          // On error, file_size returns the largest uintmax_t, which would pass the size test.
          // Checking the error makes a file that vanished since the listing count as too small.
          if (fs::file_size(folder / name, error) >= bytes && !error) return true;
        }
        return false;
      },
      timeout, 20ms);
}

}  // namespace faults
