// The invisible wait of a request: a nested modal loop on the thread's main
// context, so that socket notifications, timers and posted messages are handled
// while the calling code waits for its answer.
//
// Contracts:
// - run() returns when end() or cancel() is called (from a handler running
//   inside the loop) or when the optional limit expires; it never returns early
//   by itself otherwise. Waits may nest; end() ends the innermost one.
// - In progress mode the scan progress callback of function code 29 is called
//   on start (phase, 210), every second (phase, countdown) and on end
//   ((-1, 0), or (0, 0) when the scan time-out option is 0). A callback answer
//   of -1 is passed to on_cancel_request (the dispatch turns it into a cancel).
#pragma once

#include <cstdint>
#include <functional>

#include "common/main_loop.h"
#include "common/scanner_manager/exports.h"

namespace talvik::client {

class WaitLoop {
 public:
  struct Options {
    bool progress = false;   // a scan is running
    bool file_mode = false;  // the image is fetched as a file: cancel is ignored
    ScanProgressFn callback = nullptr;
    int32_t timeout_option = -1;  // -1 = unset
    uint32_t limit_ms = 0;        // 0 = no limit
  };
  enum class Outcome { Ended, Cancelled, TimedOut };

  WaitLoop();
  Outcome run(const Options& options);
  void end();
  // The wait dialog's cancel command: ignored outside progress mode and in file mode.
  void cancel();
  bool running() const { return current_ != nullptr; }

  std::function<void()> on_cancel_request;

 private:
  struct Run;
  intptr_t on_message(const Message& message);
  void tick();
  void finish_progress(Run& run);

  FunctionWindow dialog_;
  Run* current_ = nullptr;
};

}  // namespace talvik::client
