// The invisible wait: progress reports of function code 29, cancel, limits.
#include "scanner_access/wait_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace talvik::client {
namespace {

// Every progress callback's phase and seconds, in call order. SetUp clears it, since it is shared
// by all tests.
std::vector<std::pair<int32_t, int32_t>> g_calls;
int32_t g_cancel_on_countdown = 0;

// Returns −1 to ask for a cancel once the countdown reaches g_cancel_on_countdown, otherwise 0.
int32_t record_progress(int32_t phase, int32_t seconds) {
  g_calls.emplace_back(phase, seconds);
  return seconds == g_cancel_on_countdown ? -1 : 0;
}

class WaitLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_cancel_on_countdown = 0;
  }
  WaitLoop wait_;
};

// A 2500 ms limit allows three reports, one a second, counting down from 210 with phase 2 by
// default. On timing out, a closing report with phase −1 and 0 seconds follows.
TEST_F(WaitLoopTest, ProgressCountsDownOncePerSecond) {
  WaitLoop::Options options;
  options.progress = true;
  options.callback = record_progress;
  options.limit_ms = 2500;
  EXPECT_EQ(wait_.run(options), WaitLoop::Outcome::TimedOut);
  const std::vector<std::pair<int32_t, int32_t>> expected{{2, 210}, {2, 209}, {2, 208}, {-1, 0}};
  EXPECT_EQ(g_calls, expected);
}

// timeout_option 0 reports phase 1, and its closing report has phase 0 instead of −1.
TEST_F(WaitLoopTest, OptionZeroGivesPhaseOneAndEndsWithZero) {
  WaitLoop::Options options;
  options.progress = true;
  options.callback = record_progress;
  options.timeout_option = 0;
  options.limit_ms = 1500;
  wait_.run(options);
  const std::vector<std::pair<int32_t, int32_t>> expected{{1, 210}, {1, 209}, {0, 0}};
  EXPECT_EQ(g_calls, expected);
}

// The callback's −1 at 209 triggers on_cancel_request exactly once. That handler's cancel() ends
// the wait as Cancelled, still with the closing report.
TEST_F(WaitLoopTest, CallbackCancelAsksOnceAndCancelEndsTheWait) {
  int requests = 0;
  wait_.on_cancel_request = [&] {
    ++requests;
    wait_.cancel();
  };
  g_cancel_on_countdown = 209;
  WaitLoop::Options options;
  options.progress = true;
  options.callback = record_progress;
  options.limit_ms = 5000;
  EXPECT_EQ(wait_.run(options), WaitLoop::Outcome::Cancelled);
  EXPECT_EQ(requests, 1);
  const std::vector<std::pair<int32_t, int32_t>> expected{{2, 210}, {2, 209}, {-1, 0}};
  EXPECT_EQ(g_calls, expected);
}

// A glib timer calls cancel after 50 ms. Without progress, or in file mode, it is ignored and the
// 300 ms limit ends the wait.
TEST_F(WaitLoopTest, CancelIsIgnoredOutsideProgressAndInFileMode) {
  for (const bool file_mode : {false, true}) {
    WaitLoop::Options options;
    options.progress = file_mode;
    options.file_mode = file_mode;
    options.limit_ms = 300;
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          static_cast<WaitLoop*>(data)->cancel();
          return G_SOURCE_REMOVE;
        },
        &wait_);
    EXPECT_EQ(wait_.run(options), WaitLoop::Outcome::TimedOut) << file_mode;
  }
}

// end() called from a glib source during run returns Ended and leaves the loop not running.
TEST_F(WaitLoopTest, EndFromAHandlerEndsTheWait) {
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        static_cast<WaitLoop*>(data)->end();
        return G_SOURCE_REMOVE;
      },
      &wait_);
  EXPECT_EQ(wait_.run({}), WaitLoop::Outcome::Ended);
  EXPECT_FALSE(wait_.running());
}

// An inner run with a 100 ms limit, started from a source inside the outer run, times out by
// itself. The outer run still times out at its own 400 ms, well before the 3000 ms guard.
TEST_F(WaitLoopTest, NestedWaitKeepsTheOuterLimit) {
  struct Nested {
    WaitLoop* wait;
    WaitLoop::Outcome inner = WaitLoop::Outcome::Ended;
  } nested{&wait_};
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* n = static_cast<Nested*>(data);
        WaitLoop::Options inner;
        inner.limit_ms = 100;
        n->inner = n->wait->run(inner);
        return G_SOURCE_REMOVE;
      },
      &nested);
  // A safety net: ends the outer wait if its own limit was lost.
  const guint guard = g_timeout_add(
      3000,
      [](gpointer data) -> gboolean {
        static_cast<WaitLoop*>(data)->end();
        return G_SOURCE_REMOVE;
      },
      &wait_);
  WaitLoop::Options outer;
  outer.limit_ms = 400;
  EXPECT_EQ(wait_.run(outer), WaitLoop::Outcome::TimedOut);
  EXPECT_EQ(nested.inner, WaitLoop::Outcome::TimedOut);
  // The guard points at wait_, so it is removed here and cannot fire after this fixture is gone.
  g_source_remove(guard);
}

}  // namespace
}  // namespace talvik::client
