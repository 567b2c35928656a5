// OutputQueue: the sending side of one stream connection of a program that
// serves many peers on one thread. Packets wait, in order, in a queue that the
// socket's writable notification drains on the main context, so a peer that
// stops reading holds up only its own connection, never the thread.
//
// Contracts:
// - push() sends at once what the kernel takes and queues the rest; it never
//   blocks. A packet is either copied into the queue (a vector, moved in) or
//   borrowed (a span whose owner is kept alive by `release`, which runs once
//   its last byte is out or the queue drops it).
// - The queue is bounded in bytes: full() says so, and the owner takes no more
//   requests from the peer meanwhile (back-pressure), so memory stays bounded
//   by the bound plus the one packet that filled it. hooks.room runs when a
//   full queue has drained below the bound again, hooks.empty when the
//   notification sent its last byte (a close can follow).
// - A send error, or queued bytes of which none left for `stall_ms`, fail the
//   queue: everything queued is dropped and hooks.failed runs (from the main
//   context, never from inside push(), which then returns false instead).
// - Hooks must not destroy the queue (defer that, as with socket callbacks).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "common/socket.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace talvik {

class OutputQueue {
 public:
  struct Hooks {
    std::function<void()> room;
    std::function<void()> failed;
    std::function<void()> empty;  // the last queued byte went out
  };

  OutputQueue(Socket& socket, size_t bound, int stall_ms);
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
  bool push(std::vector<uint8_t> packet);
  bool push(std::span<const uint8_t> bytes, std::function<void()> release);
  // Waits (blocking) until everything queued is sent, at most `timeout_ms`
  // without progress; true when nothing is left. For a last packet before a
  // close, when the program stops serving.
  bool flush(int timeout_ms);

  bool full() const { return queued_ >= bound_; }
  bool empty() const { return items_.empty(); }
  size_t queued() const { return queued_; }
  bool failed() const { return failed_; }

 private:
  struct Item {
    std::vector<uint8_t> owned;
    std::span<const uint8_t> bytes;
    std::function<void()> release;
    size_t offset = 0;
  };
  bool enqueue(Item item);
  // Sends until the kernel takes no more; false on a send error.
  bool write();
  void pop_front();
  void fail();
  void drop_all();
  void update_watches();
  void on_writable();
  static int on_stall_timer(void* self);

  Socket& socket_;
  size_t bound_;
  int stall_ms_;
  Hooks hooks_;
  std::deque<Item> items_;
  size_t queued_ = 0;
  bool failed_ = false;
  bool watching_ = false;
  std::chrono::steady_clock::time_point last_progress_;
  GMainContext* context_;
  GSource* stall_timer_ = nullptr;
};

}  // namespace talvik
