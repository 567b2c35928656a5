// Faults on the simulated LAN while scans run: the scan program or the server
// killed, a desk's cable pulled, the scanner failing its health check, the
// server restarted under a process that keeps the client library. After each
// fault every wait is bounded, the scanner is free for the next user, no file
// is left half-written under its final name and the next scan is exact.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "common/profile.h"
#include "fault_lan.h"

namespace faults {
namespace {

// What a test saw, for the fault table of docs/robustness.md.
void observe(const std::string& what) {
  std::cout << "[observed] " << what << std::endl;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

struct ModeCase {
  const char* name;
  bool file_mode;
};

const ModeCase kModes[] = {{"line", false}, {"file", true}};

void PrintTo(const ModeCase& mode, std::ostream* out) {
  *out << mode.name;
}

std::string case_name(const testing::TestParamInfo<ModeCase>& info) {
  return info.param.name;
}

// A file-mode scan that renders for a while on SCANHOST: 10200 x 13200 gray.
const std::vector<std::string> kLongRender = {"--file", "--mode", "gray",          "--resolution",
                                              "1200",   "--area", "0,0,8500,11000"};
// A file-mode scan whose transfer (about 1 MB) takes a while on the slowed cable.
const std::vector<std::string> kLongTransfer = {"--file", "--mode", "color", "--resolution", "200"};
// The file-mode scan compared byte for byte with a local scan afterwards.
const std::vector<std::string> kCheckFileScan = {"--file", "--mode", "color",        "--resolution",
                                                 "100",    "--area", "0,0,8500,6000"};

std::vector<std::string> long_line_scan() {
  auto args = spec_args(kLongScan);
  args.insert(args.end(), kLongScanReads.begin(), kLongScanReads.end());
  return args;
}

class ScanFault : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(lan::SimulatedLan::default_app_source() / "Hallbeck")) {
      GTEST_SKIP() << "the sharing server is not built";
    }
  }

  // The desk's file-mode scan gives the same bytes as LOCAL's local scan.
  void expect_same_file_as_local(lan::Pc& pc, const std::string& name) {
    std::string errors;
    ASSERT_EQ(net.scan(pc, kCheckFileScan, name + "-remote.jpg", &errors), lan::exited(0)) << errors;
    ASSERT_EQ(net.scan(net.local(), kCheckFileScan, name + "-local.jpg", &errors), lan::exited(0)) << errors;
    const std::string remote = scan_test::read_file(pc.dir() / (name + "-remote.jpg"));
    const std::string local = scan_test::read_file(net.local().dir() / (name + "-local.jpg"));
    EXPECT_FALSE(local.empty());
    EXPECT_TRUE(remote == local) << "remote " << remote.size() << " bytes, local " << local.size();
  }

  // Only temporary names may stay behind in `pc`'s folder for `output`.
  void expect_no_complete_output(lan::Pc& pc, const std::string& output) {
    EXPECT_FALSE(fs::exists(pc.dir() / output)) << output;
    for (const auto& name : files_starting(pc.dir(), output)) {
      EXPECT_NE(name.find(".part"), std::string::npos) << name;
      observe(pc.name() + " keeps the temporary " + name);
    }
  }

  ScanLan net;
};

class ModeFault : public ScanFault, public testing::WithParamInterface<ModeCase> {
 protected:
  bool file_mode() const { return GetParam().file_mode; }
  std::string label(const std::string& fault) const { return fault + "-" + GetParam().name; }

  // The long scan of the mode on DESK1: a long render on SCANHOST in file
  // mode, a slowed line transfer in line mode.
  RunningScan start_long_scan(const std::string& output) {
    if (!file_mode()) net.slow_host_link();
    return net.start_scan(net.desk(), file_mode() ? kLongRender : long_line_scan(), output);
  }
  // The middle: the server writes its temporary image, or 200 KB of lines
  // have reached the desk.
  bool reached_middle(RunningScan& run) {
    if (file_mode()) return lan::wait_until([&] { return fs::exists(net.server_temp_image()); }, 30s, 5ms);
    return wait_for_partial_file(run.output.parent_path(), run.output.filename().string() + ".part", 200000,
                                 30s);
  }
};

// ---- the scan program killed ----

using ClientKilled = ModeFault;

TEST_P(ClientKilled, MidScanFreesTheScanner) {
  net.start_server();
  net.slow_host_link();
  const std::string output = file_mode() ? "killed.jpg" : "killed.pnm";
  RunningScan run = net.start_scan(net.desk(), file_mode() ? kLongTransfer : long_line_scan(), output);
  // The middle: a file chunk, or 200 KB of lines, has reached the desk.
  ASSERT_TRUE(wait_for_partial_file(net.desk().dir(), output + ".part", file_mode() ? 32768 : 200000, 30s))
      << run.process.error_output() << net.server_log();
  EXPECT_EQ(run.process.kill(), lan::killed_by(SIGKILL));
  const auto killed = Clock::now();
  ASSERT_TRUE(net.wait_scanner_free(net.other(), 15s)) << net.server_log();
  observe(label("client killed") + ": scanner free " + seconds_text(seconds_since(killed)) +
          " after SIGKILL");
  expect_no_complete_output(net.desk(), output);
  net.unslow_host_link();
  net.expect_nothing_lost(label("client-killed"));
  if (file_mode()) expect_same_file_as_local(net.other(), "client-killed");
}

INSTANTIATE_TEST_SUITE_P(Faults, ClientKilled, testing::ValuesIn(kModes), case_name);

// ---- the server killed ----

using ServerKilled = ModeFault;

TEST_P(ServerKilled, DeskReportsAndTheRestartedServerServes) {
  net.start_server();
  const std::string output = file_mode() ? "orphan.jpg" : "orphan.pnm";
  RunningScan run = start_long_scan(output);
  ASSERT_TRUE(reached_middle(run)) << run.process.error_output() << net.server_log();
  ASSERT_EQ(net.host().read_ini("Control.ini", "ScannerUser", "sRemoteUserName"), "DESK1");
  EXPECT_EQ(net.server().kill(), lan::killed_by(SIGKILL));
  const auto killed = Clock::now();
  const auto status = run.process.wait(lan::Millis(kDeskTcpTimeoutMs) + kEndSlack);
  ASSERT_TRUE(status) << "the desk's scan did not end: " << run.process.error_output();
  const double took = seconds_since(killed);
  EXPECT_EQ(*status, lan::exited(1)) << run.process.error_output();
  observe(label("server killed") + ": desk ended in " + seconds_text(took) + ", status " +
          std::to_string(status->code) + ", stderr: " + run.process.error_output());
  EXPECT_NE(run.process.error_output().find("failed"), std::string::npos) << run.process.error_output();
  EXPECT_TRUE(files_starting(net.desk().dir(), output).empty());

  net.unslow_host_link();
  net.start_server();
  EXPECT_FALSE(fs::exists(net.server_temp_image())) << "the killed server's image survived the restart";
  // Nobody holds the scanner of a server that just started.
  EXPECT_EQ(net.host().read_ini("Control.ini", "ScannerUser", "bRemoteUser"), "0");
  EXPECT_EQ(net.host().read_ini("Control.ini", "ScannerUser", "sRemoteUserName"), "");
  // A new scan process on the desk connects to the restarted server.
  if (file_mode()) {
    expect_same_file_as_local(net.desk(), "server-killed");
  } else {
    net.expect_exact_scan(net.desk(), kCheckScan, "server-killed-desk.pnm");
  }
  net.expect_nothing_lost(label("server-killed"));
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerKilled, testing::ValuesIn(kModes), case_name);

// ---- the desk's cable pulled ----

using LinkCut = ModeFault;

TEST_P(LinkCut, DeskEndsAndTheServerFreesTheScanner) {
  net.short_dead_peer_detection(net.host());
  net.short_dead_peer_detection(net.desk());
  net.start_server();
  const std::string output = file_mode() ? "cut.jpg" : "cut.pnm";
  RunningScan run = start_long_scan(output);
  ASSERT_TRUE(reached_middle(run)) << run.process.error_output() << net.server_log();
  net.desk().link_down();
  const auto cut = Clock::now();
  // Line mode: the response time-out. File mode: before the first chunk no
  // time-out runs, so the dead connection itself must end the wait.
  const lan::Millis bound = lan::Millis(kDeskTcpTimeoutMs) + kEndSlack + (file_mode() ? 8s : 0s);
  const auto status = run.process.wait(bound);
  EXPECT_TRUE(status) << "the desk's scan hangs after the cut: " << run.process.error_output();
  if (!status) run.process.kill();
  observe(label("link cut") + ": desk ended in " + seconds_text(seconds_since(cut)) +
          ", stderr: " + run.process.error_output());
  if (status) {
    EXPECT_EQ(*status, lan::exited(1));
  }
  EXPECT_TRUE(files_starting(net.desk().dir(), output).empty());

  // The server only learns of the cut from its connection: it must not hold
  // the scanner for the unplugged desk.
  EXPECT_TRUE(net.wait_scanner_free(net.other(), 30s)) << net.server_log();
  observe(label("link cut") + ": scanner free " + seconds_text(seconds_since(cut)) + " after the cut");
  net.unslow_host_link();
  net.expect_nothing_lost(label("link-cut"));
  net.desk().link_up();
  net.expect_exact_scan(net.desk(), kCheckScan, "link-cut-desk-again.pnm");
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkCut, testing::ValuesIn(kModes), case_name);

// ---- faults that hit a process keeping the library loaded ----

class HeldScanner : public ScanFault {
 protected:
  // The chain driver in DESK1's Scan/ folder, running `steps`.
  lan::Process start_driver(const std::vector<std::string>& steps) {
    const fs::path driver = net.desk().app_dir() / "Scan" / "chain_driver";
    if (!fs::exists(driver)) fs::copy_file(CHAIN_DRIVER, driver);
    return net.desk().start("Scan/chain_driver", steps,
                            {"TALVIK_MESSAGE_LOG=" + (net.desk().dir() / "messages.log").string()});
  }
  std::string go_file(const std::string& name) { return (net.desk().dir() / name).string(); }
  void go(const std::string& name) { std::ofstream(net.desk().dir() / name) << "go\n"; }
};

TEST_F(HeldScanner, HolderCableCutIsFreedForTheNextUser) {
  net.short_dead_peer_detection(net.host());
  net.start_server();
  lan::Process holder = start_driver({"chain", "hold"});
  ASSERT_TRUE(holder.wait_for_output("holding", 30s)) << holder.output() << holder.error_output();
  ASSERT_EQ(net.probe(net.other(), {"login 0 - DESK2"}), std::vector<std::string>{"login refused 2"});
  net.desk().link_down();
  const auto cut = Clock::now();
  EXPECT_TRUE(net.wait_scanner_free(net.other(), 30s)) << net.server_log();
  observe("holder's cable cut: scanner free " + seconds_text(seconds_since(cut)) + " after the cut");
  EXPECT_EQ(net.probe(net.other(), {"login 0 - DESK2"}), std::vector<std::string>{"login accepted"});
  net.expect_nothing_lost("holder-cut");
}

TEST_F(HeldScanner, FailedHealthCheckWhileIdleReleasesAndReopens) {
  net.start_server();
  lan::Process holder = start_driver({"chain", "hold"});
  ASSERT_TRUE(holder.wait_for_output("holding", 30s)) << holder.output() << holder.error_output();
  const fs::path settings = net.host().app_dir() / "scanners" / "VirtualScanner.ini";
  ASSERT_TRUE(talvik::profile::write_string(settings, "Faults", "HealthCheckFails", "1"));
  // No scan runs; the next request makes the server check its scanner.
  const auto answers = net.probe(net.other(), {"usage", "login 0 - DESK2"});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].find("inuse=0"), std::string::npos) << answers[0];
  EXPECT_EQ(answers[1], "login accepted");
  EXPECT_NE(net.server_log().find("health check failed; reopening"), std::string::npos) << net.server_log();
  EXPECT_NE(net.server_log().find("scanner released by DESK1"), std::string::npos) << net.server_log();
  observe("health check failed: " + answers[0] + "; then " + answers[1]);
  ASSERT_TRUE(talvik::profile::delete_key(settings, "Faults", "HealthCheckFails"));
  net.expect_nothing_lost("health-check");
}

TEST_F(HeldScanner, PendingConnectionIsRetriedByTheNextChainQuery) {
  lan::Process driver = start_driver({"chain", "open", "wait:" + go_file("go1"), "chain", "open"});
  ASSERT_TRUE(driver.wait_for_output("open", 30s)) << driver.output() << driver.error_output();
  EXPECT_EQ(driver.output(), "chain absent\nopen -1\n");
  net.start_server();
  go("go1");
  ASSERT_TRUE(driver.wait(30s)) << driver.output() << driver.error_output();
  EXPECT_EQ(driver.output(), std::string("chain absent\nopen -1\nwaited\nchain ") + kModel + "\nopen 1\n");
  observe("GetScsiChainInfo twice: " + driver.output());
}

TEST_F(HeldScanner, ServerRestartUnderALoadedLibraryConnectsAgain) {
  net.start_server();
  lan::Process driver = start_driver({"chain", "open", "wait:" + go_file("go1"), "chain", "open"});
  ASSERT_TRUE(driver.wait_for_output("open", 30s)) << driver.output() << driver.error_output();
  net.server().kill();
  net.start_server();
  go("go1");
  ASSERT_TRUE(driver.wait(30s)) << driver.output() << driver.error_output();
  observe("server restarted under a loaded library: " + driver.output());
  EXPECT_EQ(driver.output(),
            std::string("chain ") + kModel + "\nopen 1\nwaited\nchain " + kModel + "\nopen 1\n");
}

}  // namespace
}  // namespace faults
