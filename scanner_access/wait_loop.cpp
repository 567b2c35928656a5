/*
 * Runs nested modal waits, each described by a Run that lives on the stack of run(). current_
 * points at the innermost one, and each call restores the outer one when it returns. Each Run owns
 * a limit timer window that ends it as TimedOut. A single shared dialog window carries the
 * one-second tick that drives the progress callback's countdown. end and cancel always act on the
 * innermost wait.
 */
#include "scanner_access/wait_loop.h"

namespace talvik::client {
namespace {

constexpr uint32_t kTickTimer = 0;
constexpr uint32_t kLimitTimer = 1;
constexpr uint32_t kTickMs = 1000;
// Seconds shown to the caller when a scan starts; counts down once a second, never below 1.
constexpr int32_t kCountdownStart = 210;
constexpr int32_t kPhaseWithOption = 2;
constexpr int32_t kPhasePlain = 1;
constexpr int32_t kCallbackCancel = -1;

}  // namespace

struct WaitLoop::Run {
  Options options;
  ModalLoop loop;
  Outcome outcome = Outcome::Ended;
  int32_t countdown = kCountdownStart;
  bool finished = false;
  // Each wait keeps its own limit, so a nested wait cannot cancel an outer one's.
  FunctionWindow limit{[this](const Message& message) {
    if (message.id == WM_TIMER && message.wparam == kLimitTimer) {
      limit.kill_timer(kLimitTimer);
      outcome = Outcome::TimedOut;
      loop.quit();
    }
    return intptr_t{0};
  }};
};

WaitLoop::WaitLoop() : dialog_([this](const Message& m) { return on_message(m); }) {}

WaitLoop::Outcome WaitLoop::run(const Options& options) {
  Run run;
  run.options = options;
  Run* outer = current_;
  current_ = &run;
  if (options.limit_ms > 0) run.limit.set_timer(kLimitTimer, options.limit_ms);
  if (options.progress && options.callback) {
    const int32_t phase = options.timeout_option != 0 ? kPhaseWithOption : kPhasePlain;
    options.callback(phase, run.countdown);
    dialog_.set_timer(kTickTimer, kTickMs);
  }
  run.loop.run();
  // Stops the tick and sends the closing callback, unless a cancel has already sent one.
  finish_progress(run);
  current_ = outer;
  // The outer wait keeps its own tick running.
  if (outer && outer->options.progress && outer->options.callback) dialog_.set_timer(kTickTimer, kTickMs);
  return run.outcome;
}

void WaitLoop::finish_progress(Run& run) {
  dialog_.kill_timer(kTickTimer);
  if (run.finished || !run.options.progress || !run.options.callback) return;
  run.finished = true;
  // Only a timeout option of exactly 0 ends with (0, 0). Any other value, including the unset -1,
  // ends with (-1, 0).
  if (run.options.timeout_option == 0) {
    run.options.callback(0, 0);
  } else {
    run.options.callback(kCallbackCancel, 0);
  }
}

void WaitLoop::end() {
  if (current_) current_->loop.quit();
}

void WaitLoop::cancel() {
  if (!current_ || !current_->options.progress || current_->options.file_mode) return;
  current_->outcome = Outcome::Cancelled;
  dialog_.kill_timer(kTickTimer);
  // finished prevents finish_progress from sending a second closing callback after this cancel
  // one.
  if (current_->options.callback && !current_->finished) {
    current_->finished = true;
    current_->options.callback(kCallbackCancel, 0);
  }
  current_->loop.quit();
}

intptr_t WaitLoop::on_message(const Message& message) {
  if (message.id == WM_TIMER && message.wparam == kTickTimer && current_) tick();
  return 0;
}

void WaitLoop::tick() {
  Run& run = *current_;
  if (!run.options.progress || !run.options.callback) return;
  // The countdown goes 210, 209, … and then holds at 1 for as long as the wait lasts.
  if (run.countdown > 1) --run.countdown;
  const int32_t phase = run.options.timeout_option != 0 ? kPhaseWithOption : kPhasePlain;
  // A -1 answer stops the ticks but does not end the loop. Ending it is left to on_cancel_request.
  if (run.options.callback(phase, run.countdown) == kCallbackCancel) {
    dialog_.kill_timer(kTickTimer);
    if (on_cancel_request) on_cancel_request();
  }
}

}  // namespace talvik::client
