/*
 * Checks the thread's message loop through FunctionWindow and ModalLoop. Posts are queued, never
 * run inside post(), and delivered later in the order they were posted, across windows; a post to
 * a window destroyed first is dropped. Sends run the handler at once and return its value. Timers
 * repeat until killed, a second set_timer with the same id replaces the first, and a handler may
 * kill its own timer. A handler that runs a nested ModalLoop must keep timers, sockets and posts
 * served, and run_until returns false once its deadline passes.
 */
#include "common/main_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "common/socket.h"

namespace talvik {
namespace {

constexpr uint32_t kMessageA = WM_USER + 1;
constexpr uint32_t kMessageB = WM_USER + 2;

// Logs each delivery as (window letter, id), using the timer id in wparam for WM_TIMER, and
// answers wparam + 1, so send(kMessageA, 41) returns 42.
struct Recorder {
  std::vector<std::pair<char, uint32_t>> seen;
  FunctionWindow::Handler on(char who) {
    return [this, who](const Message& message) -> intptr_t {
      seen.emplace_back(who, message.id == WM_TIMER ? static_cast<uint32_t>(message.wparam) : message.id);
      return static_cast<intptr_t>(message.wparam + 1);
    };
  }
};

TEST(MainLoopTest, PostsArriveInOrderAcrossWindows) {
  Recorder recorder;
  FunctionWindow a(recorder.on('a'));
  FunctionWindow b(recorder.on('b'));
  a.post(kMessageA);
  b.post(kMessageB);
  a.post(kMessageB);
  // Nothing may be seen yet because post() only queues the message; the loop delivers it later
  // inside run_until.
  EXPECT_TRUE(recorder.seen.empty()) << "a post is never delivered inside post()";
  ASSERT_TRUE(run_until([&] { return recorder.seen.size() == 3; }, 2000));
  const std::vector<std::pair<char, uint32_t>> expected{{'a', kMessageA}, {'b', kMessageB}, {'a', kMessageB}};
  EXPECT_EQ(recorder.seen, expected);
}

TEST(MainLoopTest, PostToDestroyedWindowIsDropped) {
  Recorder recorder;
  FunctionWindow kept(recorder.on('k'));
  {
    FunctionWindow gone(recorder.on('g'));
    gone.post(kMessageA);
  }
  kept.post(kMessageB);
  ASSERT_TRUE(run_until([&] { return !recorder.seen.empty(); }, 2000));
  // Drains whatever is still queued after the first delivery, so a late delivery to the destroyed
  // window would show up as a second entry with 'g'.
  pump_pending();
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].first, 'k');
}

TEST(MainLoopTest, SendCallsTheHandlerAtOnce) {
  Recorder recorder;
  FunctionWindow window(recorder.on('w'));
  EXPECT_EQ(window.send(kMessageA, 41), 42);
  EXPECT_EQ(recorder.seen.size(), 1u);
}

TEST(MainLoopTest, TimerRepeatsUntilKilled) {
  int fired = 0;
  FunctionWindow window([&](const Message& message) -> intptr_t {
    if (message.id == WM_TIMER && message.wparam == 7) ++fired;
    return 0;
  });
  window.set_timer(7, 10);
  EXPECT_TRUE(window.timer_running(7));
  ASSERT_TRUE(run_until([&] { return fired >= 4; }, 3000));
  window.kill_timer(7);
  EXPECT_FALSE(window.timer_running(7));
  const int at_kill = fired;
  // A predicate that is never true just keeps the loop running for 100 ms, which is ample time for
  // a tick at 10 ms if the kill had not worked.
  run_until([] { return false; }, 100);
  EXPECT_EQ(fired, at_kill);
  window.kill_timer(99);  // unknown id: nothing happens
}

TEST(MainLoopTest, SettingATimerAgainReplacesIt) {
  int fired = 0;
  FunctionWindow window([&](const Message& message) -> intptr_t {
    fired += message.id == WM_TIMER;
    return 0;
  });
  window.set_timer(1, 10);
  // Replaces the 10 ms timer with the same id; the 150 ms run that follows would have shown about
  // a dozen ticks had the first timer survived.
  window.set_timer(1, 60000);
  run_until([] { return false; }, 150);
  EXPECT_EQ(fired, 0);
}

TEST(MainLoopTest, HandlerMayKillItsOwnTimer) {
  int fired = 0;
  FunctionWindow* self = nullptr;
  FunctionWindow window([&](const Message& message) -> intptr_t {
    // self is set only after construction because the handler needs the window it belongs to;
    // after the third tick the kill stops it, so about 30 possible ticks in 300 ms still leave
    // fired at 3.
    if (message.id == WM_TIMER && ++fired == 3) self->kill_timer(2);
    return 0;
  });
  self = &window;
  window.set_timer(2, 10);
  run_until([] { return false; }, 300);
  EXPECT_EQ(fired, 3);
}

// A handler that runs a modal loop (as a wait dialog does) must keep the
// thread's timers, sockets and posted messages running.
TEST(MainLoopTest, NestedModalLoopKeepsTheThreadRunning) {
  Socket listener;
  ASSERT_EQ(listener.create(Socket::Kind::Stream), kSocketOk);
  ASSERT_EQ(listener.listen(), kSocketOk);
  const uint16_t port = listener.local()->port;
  Socket served;
  Socket client;
  bool timer_seen = false, post_seen = false, data_seen = false, accepted = false;
  ModalLoop modal;
  // Quits the nested loop only once all three sources have been served, whichever of them arrives
  // last.
  auto check_done = [&] {
    if (timer_seen && post_seen && data_seen) modal.quit();
  };
  listener.on_readable([&] {
    accepted = listener.accept(served) == kSocketOk;
    served.on_readable([&] {
      uint8_t buffer[16];
      data_seen = served.recv(buffer) > 0;
      check_done();
    });
  });
  FunctionWindow* self = nullptr;
  FunctionWindow window([&](const Message& message) -> intptr_t {
    if (message.id == kMessageA) {
      self->set_timer(5, 10);
      self->post(kMessageB);
      EXPECT_EQ(client.connect("127.0.0.1", port), kSocketOk);
      const uint8_t hello[] = {'h', 'i'};
      EXPECT_TRUE(client.send_all(hello));
      // Runs the nested loop inside the handler of a posted message, so the timer, the second post
      // and the socket data can arrive only if this loop serves them.
      modal.run();
    } else if (message.id == kMessageB) {
      post_seen = true;
    } else if (message.id == WM_TIMER) {
      timer_seen = true;
    }
    check_done();
    return 0;
  });
  self = &window;
  window.post(kMessageA);
  EXPECT_TRUE(run_until([&] { return timer_seen && post_seen && data_seen; }, 5000));
  EXPECT_TRUE(accepted);
  // The nested loop must have returned before the outer run_until saw all three flags set.
  EXPECT_FALSE(modal.running());
}

TEST(MainLoopTest, QuitOutsideTheLoopIsHarmless) {
  ModalLoop loop;
  // Quits before run() must not be remembered: the later run() still waits until the posted
  // message quits it from inside.
  loop.quit();
  loop.quit();
  FunctionWindow window([&](const Message&) -> intptr_t {
    loop.quit();
    return 0;
  });
  window.post(kMessageA);
  loop.run();
  EXPECT_FALSE(loop.running());
}

TEST(MainLoopTest, RunUntilGivesUpAtTheDeadline) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_until([] { return false; }, 50));
  // The elapsed time shows it waited the full 50 ms rather than giving up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace talvik
