// How soon a remote scan starts. The search of the default scanner ends as
// soon as its host answers discovery, so the window ("UDP", 5000 ms unless
// set) is only the bound for a host that does not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scan_fixture.h"

namespace scan_test {
namespace {

TEST(ScanStart, TheDiscoveryWindowDelaysOnlyAHostThatDoesNotAnswer) {
  if (!server_built()) GTEST_SKIP() << "the sharing server (app/Hallbeck) is not built yet";
  constexpr auto kWindow = 5000ms;  // the library's default
  lan::SimulatedLan lan;
  lan::Pc& host = lan.add_pc("SCANHOST");
  lan::Pc& desk = lan.add_pc("DESK1");
  make_desk(desk, "SCANHOST");
  desk.write_ini("Orvella.ini", "TimeOut", "UDP", kWindow.count());
  lan::Process server = start_scanner_host(host);
  const std::vector<std::string> small = {"--resolution",  "50", "--area",
                                          "0,0,1000,1000", "-o", (desk.dir() / "small.png").string()};

  auto timed_scan = [&] {
    const auto start = std::chrono::steady_clock::now();
    ScanResult result = run_scan(desk, small);
    return std::pair{result, std::chrono::steady_clock::now() - start};
  };
  auto [answered, answered_time] = timed_scan();
  EXPECT_EQ(answered.status, lan::exited(0)) << answered.errors;
  EXPECT_LT(answered_time, 1s);

  host.link_down();
  fs::remove(desk.dir() / "small.png");
  auto [silent, silent_time] = timed_scan();
  EXPECT_NE(silent.status, lan::exited(0));
  EXPECT_NE(silent.errors.find("Cannot find the default scanner!"), std::string::npos) << silent.errors;
  EXPECT_GE(silent_time, kWindow);
  EXPECT_LT(silent_time, kWindow + 2s);
  EXPECT_FALSE(fs::exists(desk.dir() / "small.png"));
}

// A PC that scans with its own scanner starts its sharing server when none
// runs; the server's log goes to a file of its own beside it, never into the
// scanning program's standard error.
TEST(ScanStart, TheServerTheLibraryStartsLogsIntoItsOwnFile) {
  if (!server_built()) GTEST_SKIP() << "the sharing server (app/Hallbeck) is not built yet";
  lan::SimulatedLan lan;
  lan::Pc& pc = lan.add_pc("SOLO");
  pc.write_ini("Orvella.ini", "Common", "IsDefaultLocal", 1);
  ScanResult result =
      run_scan(pc, {"--resolution", "50", "--area", "0,0,1000,1000", "-o", (pc.dir() / "s.png").string()});
  EXPECT_EQ(result.status, lan::exited(0)) << result.errors;
  EXPECT_EQ(result.errors.find("Hallbeck["), std::string::npos) << result.errors;
  std::string log;
  for (int i = 0; i < 100 && log.find("Hallbeck[") == std::string::npos; ++i) {
    log = read_file(pc.app_dir() / "Hallbeck.log");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(log.find("Hallbeck["), std::string::npos) << "the server's log is not in Hallbeck.log";
}

}  // namespace
}  // namespace scan_test
