// How soon a remote scan starts. The search of the default scanner ends as
// soon as its host answers discovery, so the window ("UDP", 5000 ms unless
// set) is only the bound for a host that does not answer.
#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace
}  // namespace scan_test
