// The thread's message queue: windows with message handlers on the GLib main
// context of the thread that creates them.
//
// Contracts:
// - Everything here runs on one thread: the one whose thread-default GLib main
//   context was current when the Window was created (g_main_context_ref_thread_default()).
//   Qt 6 dispatches through the same default context, so a nested ModalLoop keeps
//   Qt dialogs alive and a Qt modal dialog keeps our sockets and timers running.
// - post() queues a message; posted messages of one thread are delivered FIFO.
//   A message posted to a window that is destroyed before delivery is dropped.
// - send() on the same thread calls the handler directly and returns its result.
// - Timers: one periodic GLib timeout per (window, id); set_timer() with an id
//   that is already running replaces it; kill_timer() of an unknown id is a no-op.
//   The handler may kill or re-set the timer it is handling. Periods below
//   10 ms are taken as 10 ms (as window timers). As with window timers, a timer
//   keeps firing inside a nested loop run by its own handler.
// - Handlers may re-enter (a handler may run a ModalLoop, which dispatches
//   further messages, timers and socket notifications).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace talvik {

// Windows message numbers used by the system.
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;

struct Message {
  uint32_t id = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  // Bytes of a WM_COPYDATA (lparam then holds the copy-data's dwData); valid
  // only during the handler call.
  std::span<const uint8_t> data;
};

class Window {
 public:
  // A window with an empty title is private to the process. A titled window is
  // also reachable from other processes on the same PC (see window_link.h).
  explicit Window(std::string title = {});
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& title() const { return title_; }

  void post(uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0);
  intptr_t send(uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0);
  intptr_t send(const Message& message);

  void set_timer(uint32_t timer_id, uint32_t milliseconds);
  void kill_timer(uint32_t timer_id);
  bool timer_running(uint32_t timer_id) const;

  // Exposes the title to other processes; false when the title is empty or
  // another window on this PC already listens under the same title. The title
  // is withdrawn when the window is destroyed.
  bool publish();

 protected:
  // Called for every message, WM_TIMER (wparam = timer id) included.
  virtual intptr_t on_message(const Message& message) = 0;

 private:
  friend class WindowLink;
  struct Impl;
  std::string title_;
  std::unique_ptr<Impl> impl_;
};

// A window whose handler is a function; handy for tests and small programs.
class FunctionWindow : public Window {
 public:
  using Handler = std::function<intptr_t(const Message&)>;
  explicit FunctionWindow(Handler handler, std::string title = {});

 protected:
  intptr_t on_message(const Message& message) override;

 private:
  Handler handler_;
};

// A nested modal loop on the thread's context (the Windows modal dialog loop):
// run() dispatches everything of the thread until quit() is called.
class ModalLoop {
 public:
  ModalLoop();
  ~ModalLoop();
  ModalLoop(const ModalLoop&) = delete;
  ModalLoop& operator=(const ModalLoop&) = delete;
  void run();
  void quit();  // safe to call when not running, or twice
  bool running() const;

 private:
  GMainLoop* loop_;
};

// Dispatches pending events without blocking (tests, busy waits with a deadline).
void pump_pending();
// Runs the thread's context until predicate() is true or timeout_ms passed;
// the predicate is checked after every dispatch and at least every 10 ms, so it
// may watch things outside the loop. Returns the predicate's last value.
bool run_until(const std::function<bool()>& predicate, int timeout_ms);

}  // namespace talvik
