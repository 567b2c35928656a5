// The idle monitor end to end with one-minute times (takes about four minutes).
#include <gtest/gtest.h>

#include "lan.h"

namespace talvik::lan {
namespace {

// With IdleTime and ConfirmTime both set to one minute, the holder is warned after a minute idle
// and answers keep. It is warned again a full minute later, then stays silent through the
// confirmation minute, after which the scanner is freed.
TEST(ServerIdleSlow, WarnsThenReleasesUnlessKept) {
  SimulatedLan lan{3};
  Pc& server = lan[0];
  server.write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
  server.write_ini("Orvella.ini", "SSModel", "Model0", 0x1A5);
  server.write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  server.write_ini("Orvella.ini", "MonitorIdleLocker", "IdleTime", 1);
  server.write_ini("Orvella.ini", "MonitorIdleLocker", "ConfirmTime", 1);
  Process hallbeck = server.start("Hallbeck");
  ASSERT_TRUE(hallbeck.wait_for_error_output("serving on TCP port", 10s));
  const auto start = std::chrono::steady_clock::now();
  // The script's answers come out numbered in order: 1 login, 2 first warning, 3 the keep answer
  // sent, 4 second warning, 5 slept, 6 the final 100 ms expect.
  Process holder = lan[1].start(SVC_PROBE, {server.address(), "300", "login 0 - PC2", "expect 75000",
                                            "answer 1", "expect 75000", "sleep 70000", "expect 100"});
  ASSERT_TRUE(holder.wait_for_output("2: packet IdleWarning idle=1 left=1", 75s)) << holder.output();
  const auto first = std::chrono::steady_clock::now() - start;
  EXPECT_GT(first, 55s);
  ASSERT_TRUE(holder.wait_for_output("4: packet IdleWarning idle=1 left=1", 75s)) << holder.output();
  // Measured from the first warning: more than 55 s shows the keep answer restarted the whole idle
  // minute.
  EXPECT_GT(std::chrono::steady_clock::now() - start - first, 55s)
      << "the keep answer restarted the idle time";
  // Unanswered: about a minute later the scanner is free (the connection stays).
  Process check = lan[2].start(SVC_PROBE, {server.address(), "300", "login 0 - PC3"});
  ASSERT_TRUE(check.wait(10s).has_value());
  EXPECT_NE(check.output().find("login refused 2"), std::string::npos)
      << "still held during the confirmation time";
  ASSERT_TRUE(holder.wait(90s).has_value());
  EXPECT_NE(holder.output().find("5: slept"), std::string::npos);
  // "6: silence" rather than "closed" means no packet came within 100 ms and the server had not
  // closed the socket.
  EXPECT_NE(holder.output().find("6: silence"), std::string::npos)
      << "no message on release: " << holder.output();
  Process after = lan[2].start(SVC_PROBE, {server.address(), "300", "login 0 - PC3"});
  ASSERT_TRUE(after.wait(10s).has_value());
  EXPECT_NE(after.output().find("login accepted"), std::string::npos) << after.output();
}

}  // namespace
}  // namespace talvik::lan
