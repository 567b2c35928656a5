// Named events and window titles are abstract Unix socket names, which belong
// to a network namespace. The suite runs its tests in parallel in one
// namespace, so a test that creates "TalvikDunmereIsRunning" or a window
// titled "Dunmere" would meet the same names of a test running beside it.
// Each test process of this area therefore takes a namespace of its own
// (tests run as root); without the privilege it carries on where it is.
#pragma once

#include <sched.h>

#include <cstdio>

namespace talvik::orvella::testing {

inline void use_own_names() {
  if (unshare(CLONE_NEWNET) != 0) std::perror("unshare(CLONE_NEWNET): names shared with other tests");
}

}  // namespace talvik::orvella::testing
