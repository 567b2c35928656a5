#include "common/protocol/network_test.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

namespace talvik::protocol {
namespace {

// True when the only interface up is loopback: then nothing can leave the
// machine, and a broadcast has no route.
bool only_loopback_up() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool only_loopback = true;
  for (auto* entry = list; entry; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK)) only_loopback = false;
  }
  ::freeifaddrs(list);
  return only_loopback;
}

TEST(NetworkTest, ReportsNoNetworkWithoutARoute) {
  // Runs only where the probe cannot reach any real network.
  if (!only_loopback_up()) GTEST_SKIP() << "an interface other than loopback is up";
  EXPECT_FALSE(network_test());
}

}  // namespace
}  // namespace talvik::protocol
