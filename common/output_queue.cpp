/*
 * Keeps the outgoing bytes of one socket in order. push() wraps a packet in an Item, and enqueue()
 * tries write() only when the queue was empty. update_watches() keeps the socket's writable
 * callback and a stall timer matching whether bytes wait, on_writable() drains more and runs the
 * hooks, and on_stall_timer() fails the queue when last_progress_ is older than stall_ms_. Failure
 * is permanent: failed_ is never cleared, so every later push is refused. flush() is the only
 * blocking path and polls the descriptor itself.
 */
#include "common/output_queue.h"

#include <glib.h>
#include <poll.h>

#include <cerrno>

namespace talvik {

namespace {
using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point since, int limit_ms) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  // Time left of the limit; for example a limit of 5000 with 1200 spent gives 3800, and 6000 spent
  // gives 0.
  return spent >= limit_ms ? 0 : limit_ms - static_cast<int>(spent);
}
}  // namespace

OutputQueue::OutputQueue(Socket& socket, size_t bound, int stall_ms)
    : socket_(socket), bound_(bound), stall_ms_(stall_ms), context_(g_main_context_ref_thread_default()) {}

OutputQueue::~OutputQueue() {
  if (watching_) socket_.on_writable({});
  if (stall_timer_) {
    g_source_destroy(stall_timer_);
    g_source_unref(stall_timer_);
  }
  drop_all();
  g_main_context_unref(context_);
}

bool OutputQueue::push(std::vector<uint8_t> packet) {
  Item item;
  item.owned = std::move(packet);
  item.bytes = item.owned;
  return enqueue(std::move(item));
}

bool OutputQueue::push(std::span<const uint8_t> bytes, std::function<void()> release) {
  Item item;
  item.bytes = bytes;
  item.release = std::move(release);
  return enqueue(std::move(item));
}

bool OutputQueue::enqueue(Item item) {
  // A refused borrowed packet still has its release run at once, so its owner is not held.
  if (failed_) {
    if (item.release) item.release();
    return false;
  }
  // An empty packet counts as sent at once and never enters the queue.
  if (item.bytes.empty()) {
    if (item.release) item.release();
    return true;
  }
  // The stall clock starts when bytes begin to wait.
  if (items_.empty()) last_progress_ = Clock::now();
  queued_ += item.bytes.size();
  items_.push_back(std::move(item));
  // Only the first packet goes out at once: later ones wait behind it.
  if (items_.size() == 1 && !write()) {
    fail();
    return false;
  }
  update_watches();
  return true;
}

bool OutputQueue::write() {
  while (!items_.empty()) {
    Item& front = items_.front();
    // Resumes after the part of this packet that an earlier call already sent.
    const long n = socket_.send_some(front.bytes.subspan(front.offset));
    if (n < 0) {
      if (socket_.would_block()) return true;
      if (socket_.last_error() == EINTR) continue;
      return false;
    }
    // Nothing taken counts as no progress: the writable notification or the stall timer decides
    // what follows.
    if (n == 0) return true;
    last_progress_ = Clock::now();
    front.offset += static_cast<size_t>(n);
    queued_ -= static_cast<size_t>(n);
    if (front.offset == front.bytes.size()) pop_front();
  }
  return true;
}

void OutputQueue::pop_front() {
  // Out of the queue before its release runs: the release may push again.
  auto release = std::move(items_.front().release);
  items_.pop_front();
  if (release) release();
}

void OutputQueue::drop_all() {
  while (!items_.empty()) pop_front();
  // pop_front() does not touch queued_, so it is zeroed here.
  queued_ = 0;
}

void OutputQueue::fail() {
  failed_ = true;
  drop_all();
  update_watches();
}

void OutputQueue::update_watches() {
  const bool waiting = !items_.empty() && !failed_;
  if (waiting != watching_) {
    watching_ = waiting;
    if (waiting) {
      socket_.on_writable([this] { on_writable(); });
    } else {
      socket_.on_writable({});
    }
  }
  if (waiting && !stall_timer_) {
    // Lasts only what is left of the limit, so with stall_ms 30000 and progress 10000 ms ago it
    // fires after 20000 ms.
    stall_timer_ = g_timeout_source_new(static_cast<guint>(remaining_ms(last_progress_, stall_ms_)));
    // No destroy notify is set: the queue, not the source, owns `this`, and the destructor
    // destroys the timer first.
    g_source_set_callback(stall_timer_, on_stall_timer, this, nullptr);
    g_source_attach(stall_timer_, context_);
  } else if (!waiting && stall_timer_) {
    g_source_destroy(stall_timer_);
    g_source_unref(stall_timer_);
    stall_timer_ = nullptr;
  }
}

void OutputQueue::on_writable() {
  if (failed_) return;
  // Read before writing, so hooks.room runs only on the change from full to below the bound.
  const bool was_full = full();
  const bool ok = write();
  if (!ok) fail();
  update_watches();
  if (!ok) {
    // Runs after update_watches() has removed the writable callback and the timer.
    if (hooks_.failed) hooks_.failed();
    return;
  }
  if (was_full && !full() && hooks_.room) hooks_.room();
  if (items_.empty() && hooks_.empty) hooks_.empty();
}

int OutputQueue::on_stall_timer(void* data) {
  auto* self = static_cast<OutputQueue*>(data);
  GSource* timer = self->stall_timer_;
  // Cleared first, so that update_watches() can start a new timer for the rest of the limit; the
  // old source ends through G_SOURCE_REMOVE.
  self->stall_timer_ = nullptr;
  const bool stalled = !self->items_.empty() && remaining_ms(self->last_progress_, self->stall_ms_) == 0;
  if (stalled) self->fail();
  // Not stalled: a timer for what is left of the limit since the last progress.
  self->update_watches();
  g_source_unref(timer);
  if (stalled && self->hooks_.failed) self->hooks_.failed();
  return G_SOURCE_REMOVE;
}

bool OutputQueue::flush(int timeout_ms) {
  if (failed_) return false;
  while (!items_.empty()) {
    if (!write()) {
      fail();
      return false;
    }
    if (items_.empty()) break;
    pollfd entry{socket_.fd(), POLLOUT, 0};
    // Counts from the last progress, so each write that moves bytes gives the flush a fresh
    // timeout_ms.
    const int wait = remaining_ms(last_progress_, timeout_ms);
    // An EINTR poll falls through to another write and wait.
    if (wait == 0 || (::poll(&entry, 1, wait) < 0 && errno != EINTR)) {
      fail();
      return false;
    }
  }
  update_watches();
  return true;
}

}  // namespace talvik
