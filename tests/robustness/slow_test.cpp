// The long versions of the load tests (label "slow").
#include <gtest/gtest.h>

#include "robust_lan.h"

namespace talvik::robust {
namespace {

TEST(Load, FiftyDiscoveryRequestsASecondForAMinute) {
  ServerLan lan(3);
  ASSERT_TRUE(lan.start_server());
  Process asker =
      start_load(lan.pc(1), "discovery",
                 {"to=" + lan.lan().subnet_broadcast(), "rate=50", "seconds=60", "name=PC2", "server=PC1"});
  const Figures f = finish_load(asker, "discovery", 120s);
  ASSERT_FALSE(f.empty()) << asker.output();
  // At 50 requests a second for 60 seconds the asker sends 50 × 60 = 3000 requests, and every one
  // must be answered, with none malformed.
  EXPECT_EQ(number(f, "sent"), 3000);
  EXPECT_EQ(number(f, "answered"), 3000);
  EXPECT_EQ(number(f, "bad"), 0);
  std::cout << "discovery: " << number(f, "answered") << " of 3000 answered, " << f.at("rate")
            << " requests/s\n";
}

// Runs the shared staller scenario with kind "file", so the peer never reads its file chunks.
TEST(Hostile, APeerThatNeverReadsItsFileChunksIsCutOff) {
  stalled_transfer_is_cut_off("file");
}

}  // namespace
}  // namespace talvik::robust
