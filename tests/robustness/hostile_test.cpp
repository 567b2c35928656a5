// Hostile clients of the sharing server: garbage, oversized lengths, commands
// in the wrong state, peers that never read, announced packets that never
// come, and another PC trying every way to take a held scanner. The honest
// client's scan must complete exactly, in bounded time, and the server's
// memory stay bounded.
#include <gtest/gtest.h>

#include <sstream>

#include "robust_lan.h"

namespace talvik::robust {
namespace {

// Headroom for the server beyond one image block.
constexpr long kMemoryAllowanceKb = 12 * 1024;

// Garbage and flood loads run from two PCs while a third PC scans four pages. The scan must be
// exact and take under 60 s. The server must answer a usage query after every garbage burst, and
// it must drop every flooded connection within kCutBoundMs.
TEST(Hostile, GarbageAndFloodsDoNotDisturbAScan) {
  ServerLan lan(4);
  ASSERT_TRUE(lan.start_server());
  // VmHWM is the process's peak resident size. Taking it before any load starts makes the later
  // difference the most that the loads raised the server's memory.
  const long idle_kb = memory_kb(lan.server().pid(), "VmHWM:");
  Process garbage = start_load(lan.pc(1), "garbage", {"to=" + lan.address(), "seconds=8", "seed=7"});
  Process flood = start_load(lan.pc(2), "flood", {"to=" + lan.address(), "seconds=8"});
  auto args = scan_args(lan, "PC4");
  args.push_back("pages=4");
  Process scan = start_load(lan.pc(3), "scan", args);
  const Figures scanned = finish_load(scan, "scan", 90s);
  expect_exact_a4(scanned, scan.output(), 4);
  EXPECT_LT(std::stod(scanned.at("seconds")), 60.0);

  const Figures g = finish_load(garbage, "garbage", 90s);
  ASSERT_FALSE(g.empty()) << garbage.output() << garbage.error_output();
  // In run_garbage each burst counts as lost only if three usage queries in a row get no
  // UsageInfo, so any lost burst means the server stopped answering that connection.
  EXPECT_EQ(number(g, "lost"), 0) << "the server stopped answering after garbage";
  EXPECT_EQ(number(g, "survived"), number(g, "bursts"));
  const Figures f = finish_load(flood, "flood", 90s);
  ASSERT_FALSE(f.empty()) << flood.output();
  EXPECT_GT(number(f, "connections"), 0);
  // The flood clients never read and have a one-byte receive buffer, so only the server can end
  // these connections. Equal counts mean that every one of them was cut within the 60 s wait.
  EXPECT_EQ(number(f, "cut"), number(f, "connections"));
  EXPECT_LT(number(f, "max_cut_ms"), kCutBoundMs);
  const long peak_kb = memory_kb(lan.server().pid(), "VmHWM:");
  if (lan::kMemoryBoundsChecked) {
    // With integer division the bound is 1488000 / 1024 = 1453 kB plus 12288 kB of allowance, so
    // the peak may rise by less than 13741 kB.
    EXPECT_LT(peak_kb - idle_kb, 200 * 7440 / 1024 + kMemoryAllowanceKb);
  }
  EXPECT_TRUE(lan.server().running());
  std::cout << "garbage: " << number(g, "bursts") << " bursts (" << number(g, "bytes") << " bytes) on "
            << number(g, "connections") << " connections, all survived; flood: " << number(f, "requests")
            << " unread requests on " << number(f, "connections") << " connections, cut after at most "
            << number(f, "max_cut_ms") << " ms; scan " << number(scanned, "bytes") << " bytes exact in "
            << scanned.at("seconds") << " s; VmHWM " << idle_kb << " -> " << peak_kb << " kB\n";
}

TEST(Hostile, APeerThatNeverReadsItsLinesIsCutOff) {
  stalled_transfer_is_cut_off("lines");
}

// There are 100 connections, and each announces a maximal BeginScan but sends only 16 KiB of it.
// Peak growth must stay below the allowance alone, so the server cannot set aside the announced
// length for each connection.
TEST(Hostile, AnnouncedPacketsThatNeverComeCostNoMemory) {
  ServerLan lan(3);
  ASSERT_TRUE(lan.start_server());
  const long idle_kb = memory_kb(lan.server().pid(), "VmHWM:");
  // Each connection announces a BeginScan of the largest size and sends 16 KiB of it.
  Process big = start_load(lan.pc(1), "bigheader", {"to=" + lan.address(), "conns=100", "hold_ms=1000"});
  // bigheader prints this line only after every connection has sent its header and its pieces, so
  // all 100 are pending from here on.
  ASSERT_TRUE(big.wait_for_output("bigheader connections=100", 60s)) << big.output();
  // The server has read every header once a query behind them is answered.
  Process query = start_load(lan.pc(2), "query", {"to=" + lan.address(), "conns=1", "seconds=1"});
  EXPECT_EQ(number(finish_load(query, "query", 60s), "mismatches"), 0);
  const long peak_kb = memory_kb(lan.server().pid(), "VmHWM:");
  if (lan::kMemoryBoundsChecked) {
    EXPECT_LT(peak_kb - idle_kb, kMemoryAllowanceKb) << "100 announced BeginScan packets of 393310 bytes";
  }
  std::cout << "100 announced packets of 393310 bytes (16 KiB of each sent): VmHWM " << idle_kb << " -> "
            << peak_kb << " kB\n";
  // With hold_ms=1000 the load soon exits and closes its connections. After that, an ordinary scan
  // must still come out exact.
  ASSERT_TRUE(big.wait(30s).has_value());
  Process scan = start_load(lan.pc(2), "scan", scan_args(lan, "PC3"));
  expect_exact_a4(finish_load(scan, "scan", 60s), scan.output());
}

// The intruder's answer lines ("login-wrong LoginRefused 6").
std::vector<std::string> intrusion(Pc& pc, ServerLan& lan, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"to=" + lan.address(), "name=" + pc.name(), "password=secret",
                                "holder_name=PC2", "server_name=PC1"};
  args.insert(args.end(), extra.begin(), extra.end());
  Process intruder = start_load(pc, "intrude", args);
  // If the intruder does not exit in time, only this expectation fails, and its output so far is
  // still compared.
  EXPECT_TRUE(intruder.wait(60s).has_value());
  std::vector<std::string> lines;
  std::istringstream out(intruder.output());
  // The output is split into lines so that the caller can compare it with a whole expected
  // sequence. A missing "intrude done" then shows up as a mismatch.
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

TEST(Hostile, ASecondPcCannotTakeAHeldScanner) {
  ServerLan lan(3, "secret");
  ASSERT_TRUE(lan.start_server());
  const std::string holder_usage = "UsageInfo inuse=1 address=" + lan.pc(1).address() + " name=PC2";
  auto args = scan_args(lan, "PC2");
  args.insert(args.end(),
              {"login=secret", "hold_ms=4000", "pause_ms=200", "lines=100", "usage=1", "probe_state=1"});
  Process holder = start_load(lan.pc(1), "scan", args);
  // The first intrusion round runs once the holder prints "held", and the second runs after it
  // prints "started".
  ASSERT_TRUE(holder.wait_for_output("held", 20s)) << holder.output();

  // Before the scan starts, a wrong password or server name is refused with 6. Correct credentials
  // are still refused, with 2, and the later requests get the holder's usage in their answers.
  const std::vector<std::string> while_held{"login-wrong LoginRefused 6",
                                            "login-right LoginRefused 2",
                                            "login-holder-name LoginRefused 2",
                                            "login-server-name LoginRefused 6",
                                            "begin ScanError 2",
                                            "release | " + holder_usage,
                                            "idle-answer-0 | " + holder_usage,
                                            "reject | " + holder_usage,
                                            "end Reject | " + holder_usage,
                                            "read Reject | " + holder_usage,
                                            "intrude done"};
  EXPECT_EQ(intrusion(lan.pc(2), lan), while_held);
  // The failed attempts must leave the holder's name in the server PC's Control.ini.
  EXPECT_EQ(lan.server_pc().read_ini("Control.ini", "ScannerUser", "sRemoteUserName"), "PC2");

  // While the holder scans, every request that could take the scanner finds it busy.
  ASSERT_TRUE(holder.wait_for_output("started", 20s)) << holder.output();
  // While scanning, every login is refused with 1 whatever the credentials, and BeginScan gets
  // ScanError 1.
  const std::vector<std::string> while_scanning{"login-wrong LoginRefused 1",
                                                "login-right LoginRefused 1",
                                                "login-holder-name LoginRefused 1",
                                                "login-server-name LoginRefused 1",
                                                "begin ScanError 1",
                                                "release | " + holder_usage,
                                                "idle-answer-0 | " + holder_usage,
                                                "reject | " + holder_usage,
                                                "end Reject | " + holder_usage,
                                                "read Reject | " + holder_usage,
                                                "intrude done"};
  EXPECT_EQ(intrusion(lan.pc(2), lan), while_scanning);
  // wait(0ms) returning no value means the holder is still running, so both rounds fell inside its
  // session.
  EXPECT_FALSE(holder.wait(0ms).has_value()) << "the scan ended while the intruder tried:\n"
                                             << holder.output();

  const Figures scanned = finish_load(holder, "scan", 60s);
  expect_exact_a4(scanned, holder.output());
  EXPECT_EQ(number(scanned, "rejects"), 2) << "requests of the idle state during a scan";
  EXPECT_NE(holder.output().find("usage inuse=1 address=" + lan.pc(1).address() + " name=PC2"),
            std::string::npos)
      << holder.output();

  // Released: a free scanner is still guarded by its password, which the
  // usage answer only reports (state 2), never shows.
  const std::vector<std::string> when_free{"login-server-name LoginRefused 6",
                                           "usage | UsageInfo inuse=2 address= name=", "intrude done"};
  // With free=1, the intruder makes only the server-name login and a usage query. The usage answer
  // gives in-use state 2 with an empty address and name.
  EXPECT_EQ(intrusion(lan.pc(2), lan, {"free=1"}), when_free);
}

}  // namespace
}  // namespace talvik::robust
