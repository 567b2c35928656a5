// Load on the sharing server: 200 connections from three PCs asking identity,
// usage and properties while a fourth client scans an A4 page at 600 dpi in
// colour; discovery requests at 50 a second.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "robust_lan.h"

namespace talvik::robust {
namespace {

constexpr int kConnections = 200;
// A4 at 600 dpi in colour: 4960 pixels x 7015 lines of 14880 bytes.
constexpr long kA4Lines = 7015;
constexpr long kA4Bytes = 7015L * 14880;
// Pages scanned one after the other on one connection, each checked.
constexpr long kPages = 3;
// The server holds one image block besides the scanner's buffers; 200 lines
// of 14880 bytes is 2.9 MB. Everything else (200 connections, their readers)
// must fit a few megabytes more.
constexpr long kLinesPerRead = 200;
constexpr long kMemoryAllowanceKb = 200 * 14880 / 1024 + 12 * 1024;

TEST(Load, TwoHundredQueryingConnectionsDuringAnA4Scan) {
  ServerLan lan(4);
  ASSERT_TRUE(lan.start_server()) << lan.server().error_output();
  Process warm = start_load(lan.pc(1), "query", {"to=" + lan.address(), "conns=1", "seconds=1"});
  ASSERT_EQ(number(finish_load(warm, "query", 30s), "mismatches"), 0);
  const long idle_kb = memory_kb(lan.server().pid(), "VmHWM:");

  const std::string scanner = lan.pc(3).address();
  const fs::path go = lan.lan().root_dir() / "go";
  std::vector<Process> queries;
  for (int pc = 1; pc <= 3; ++pc) {
    const int share = kConnections / 3 + (pc == 1 ? kConnections % 3 : 0);
    queries.push_back(start_load(lan.pc(pc), "query",
                                 {"to=" + lan.address(), "conns=" + std::to_string(share), "seconds=8",
                                  "holder=" + scanner, "holder_name=PC4", "scan_pixels=4960",
                                  "scan_lines=" + std::to_string(kA4Lines), "go=" + go.string()}));
  }
  for (auto& q : queries) ASSERT_TRUE(q.wait_for_output("connected", 60s)) << q.output() << q.error_output();
  std::ofstream{go};
  std::this_thread::sleep_for(2s);  // the queries run before, during and after the scan
  Process scan = start_load(lan.pc(3), "scan",
                            {"to=" + lan.address(), "res=600", "name=PC4", "pages=" + std::to_string(kPages),
                             "lines=" + std::to_string(kLinesPerRead)});
  const Figures scanned = finish_load(scan, "scan", 110s);
  long requests = 0, answers = 0, held = 0, scanning = 0;
  for (auto& q : queries) {
    const Figures f = finish_load(q, "query", 90s);
    ASSERT_FALSE(f.empty()) << q.output() << q.error_output();
    EXPECT_EQ(number(f, "mismatches"), 0) << q.error_output();
    EXPECT_EQ(number(f, "lost"), 0);
    EXPECT_EQ(number(f, "answers"), number(f, "requests"));
    EXPECT_EQ(number(f, "res"), 1200);
    EXPECT_EQ(number(f, "width"), 8500);
    EXPECT_EQ(number(f, "feeder"), 1);
    requests += number(f, "requests");
    answers += number(f, "answers");
    held += number(f, "usage_held");
    scanning += number(f, "props_scanning");
  }
  EXPECT_EQ(number(scanned, "complete"), 1) << scan.output();
  EXPECT_EQ(number(scanned, "lines"), kA4Lines);
  EXPECT_EQ(number(scanned, "bytes"), kPages * kA4Bytes);
  EXPECT_EQ(number(scanned, "mismatches"), 0);
  EXPECT_GT(held, 0) << "the usage answers never showed the scan";
  EXPECT_GT(scanning, 0) << "the properties answers never showed the scan";
  EXPECT_GE(most_connections(lan.server().error_output()), kConnections + 1);
  const long peak_kb = memory_kb(lan.server().pid(), "VmHWM:");
  if (lan::kMemoryBoundsChecked) {
    EXPECT_LT(peak_kb - idle_kb, kMemoryAllowanceKb);
  }
  std::cout << "load: " << kConnections << " connections, " << requests << " requests, " << answers
            << " answers checked; scan " << number(scanned, "bytes") << " bytes in "
            << number(scanned, "blocks") << " blocks, crc " << scanned.at("crc") << ", "
            << scanned.at("seconds") << " s; server VmHWM " << idle_kb << " -> " << peak_kb << " kB\n";
  EXPECT_TRUE(lan.server().running());
}

// Discovery requests at `rate` a second for `seconds`: every one answered.
void discovery_rate(int rate, int seconds) {
  ServerLan lan(3);
  ASSERT_TRUE(lan.start_server());
  Process asker = start_load(lan.pc(1), "discovery",
                             {"to=" + lan.lan().subnet_broadcast(), "rate=" + std::to_string(rate),
                              "seconds=" + std::to_string(seconds), "name=PC2", "server=PC1"});
  const Figures f = finish_load(asker, "discovery", Millis(seconds * 1000 + 30000));
  ASSERT_FALSE(f.empty()) << asker.output();
  EXPECT_EQ(number(f, "sent"), rate * seconds);
  EXPECT_EQ(number(f, "answered"), number(f, "sent"));
  EXPECT_EQ(number(f, "bad"), 0);
  std::cout << "discovery: " << number(f, "answered") << " of " << number(f, "sent") << " answered, "
            << f.at("rate") << " requests/s\n";
}

TEST(Load, FiftyDiscoveryRequestsASecondForFiveSeconds) {
  discovery_rate(50, 5);
}

}  // namespace
}  // namespace talvik::robust
