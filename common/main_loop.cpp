#include "common/main_loop.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "common/window_listener.h"

namespace talvik {
namespace {

// Windows never fires a window timer faster than this; a period of 0 would
// otherwise make GLib spin.
constexpr uint32_t kMinimumTimerMs = 10;
// pump_pending() stops after this many dispatches so that a source that is
// always ready (a 10 ms timer on a slow machine) cannot hold it forever.
constexpr int kMaxPumpDispatches = 10000;
// How often run_until() looks at its predicate when nothing else happens.
constexpr guint kRunUntilRecheckMs = 10;

struct ContextRef {
  GMainContext* context = g_main_context_ref_thread_default();
  ~ContextRef() { g_main_context_unref(context); }
};

struct Posted {
  std::weak_ptr<Window*> target;
  Message message;
};

// The posted messages of one thread (one main context): a single FIFO drained
// by one source, so that posts to different windows keep their order.
struct PostQueue {
  GMainContext* context = nullptr;
  GSource* source = nullptr;
  std::deque<Posted> items;
  int windows = 0;
};

struct PostSource {
  GSource base;
  PostQueue* queue;
};

// Raw pointer on purpose: no thread_local destructor inside a library that may
// be unloaded; the list is freed when its last queue goes.
thread_local std::vector<PostQueue*>* t_queues = nullptr;

gboolean post_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return !reinterpret_cast<PostSource*>(source)->queue->items.empty();
}

gboolean post_check(GSource* source) {
  return !reinterpret_cast<PostSource*>(source)->queue->items.empty();
}

gboolean post_dispatch(GSource* source, GSourceFunc, gpointer) {
  PostQueue* queue = reinterpret_cast<PostSource*>(source)->queue;
  if (queue->items.empty()) return G_SOURCE_CONTINUE;
  Posted posted = std::move(queue->items.front());
  queue->items.pop_front();
  // The handler may destroy the window and with it the queue: touch neither afterwards.
  if (auto target = posted.target.lock(); target && *target) (*target)->send(posted.message);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs post_funcs = {post_prepare, post_check, post_dispatch, nullptr, nullptr, nullptr};

PostQueue* acquire_queue(GMainContext* context) {
  if (!t_queues) t_queues = new std::vector<PostQueue*>;
  for (PostQueue* queue : *t_queues) {
    if (queue->context == context) {
      ++queue->windows;
      return queue;
    }
  }
  auto* queue = new PostQueue;
  queue->context = context;
  queue->windows = 1;
  queue->source = g_source_new(&post_funcs, sizeof(PostSource));
  reinterpret_cast<PostSource*>(queue->source)->queue = queue;
  // Posted messages keep flowing inside a nested loop started by a posted message.
  g_source_set_can_recurse(queue->source, TRUE);
  g_source_attach(queue->source, context);
  t_queues->push_back(queue);
  return queue;
}

// The queue and its source go with the last window of the context, so that no
// source of ours outlives the windows (the library that holds them may be unloaded).
void release_queue(PostQueue* queue) {
  if (--queue->windows > 0) return;
  g_source_destroy(queue->source);
  g_source_unref(queue->source);
  std::erase(*t_queues, queue);
  delete queue;
  if (t_queues->empty()) {
    delete t_queues;
    t_queues = nullptr;
  }
}

struct TimerData {
  std::weak_ptr<Window*> target;
  uint32_t id;
};

gboolean timer_fired(gpointer data) {
  auto* timer = static_cast<TimerData*>(data);
  if (auto target = timer->target.lock(); target && *target) {
    (*target)->send(Message{WM_TIMER, timer->id, 0, {}});
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

struct Window::Impl {
  GMainContext* context = g_main_context_ref_thread_default();
  std::shared_ptr<Window*> alive;
  PostQueue* queue = nullptr;
  std::map<uint32_t, GSource*> timers;
  std::unique_ptr<WindowListener> listener;
};

Window::Window(std::string title) : title_(std::move(title)), impl_(std::make_unique<Impl>()) {
  impl_->alive = std::make_shared<Window*>(this);
  impl_->queue = acquire_queue(impl_->context);
}

Window::~Window() {
  impl_->listener.reset();
  while (!impl_->timers.empty()) kill_timer(impl_->timers.begin()->first);
  *impl_->alive = nullptr;
  impl_->alive.reset();
  release_queue(impl_->queue);
  g_main_context_unref(impl_->context);
}

void Window::post(uint32_t id, uintptr_t wparam, intptr_t lparam) {
  impl_->queue->items.push_back(Posted{impl_->alive, Message{id, wparam, lparam, {}}});
  g_main_context_wakeup(impl_->context);
}

intptr_t Window::send(uint32_t id, uintptr_t wparam, intptr_t lparam) {
  return on_message(Message{id, wparam, lparam, {}});
}

intptr_t Window::send(const Message& message) {
  return on_message(message);
}

void Window::set_timer(uint32_t timer_id, uint32_t milliseconds) {
  kill_timer(timer_id);
  GSource* source = g_timeout_source_new(std::max(milliseconds, kMinimumTimerMs));
  // Like window timers, a timer keeps firing inside a nested loop its own handler runs.
  g_source_set_can_recurse(source, TRUE);
  g_source_set_callback(source, timer_fired, new TimerData{impl_->alive, timer_id},
                        [](gpointer data) { delete static_cast<TimerData*>(data); });
  g_source_attach(source, impl_->context);
  impl_->timers[timer_id] = source;
}

void Window::kill_timer(uint32_t timer_id) {
  auto found = impl_->timers.find(timer_id);
  if (found == impl_->timers.end()) return;
  g_source_destroy(found->second);
  g_source_unref(found->second);
  impl_->timers.erase(found);
}

bool Window::timer_running(uint32_t timer_id) const {
  return impl_->timers.contains(timer_id);
}

bool Window::publish() {
  if (title_.empty()) return false;
  if (impl_->listener) return true;
  impl_->listener = listen_for_window(title_, impl_->alive);
  return impl_->listener != nullptr;
}

FunctionWindow::FunctionWindow(Handler handler, std::string title)
    : Window(std::move(title)), handler_(std::move(handler)) {}

intptr_t FunctionWindow::on_message(const Message& message) {
  return handler_ ? handler_(message) : 0;
}

ModalLoop::ModalLoop() {
  ContextRef context;
  loop_ = g_main_loop_new(context.context, FALSE);
}

ModalLoop::~ModalLoop() {
  quit();
  g_main_loop_unref(loop_);
}

void ModalLoop::run() {
  g_main_loop_run(loop_);
}

void ModalLoop::quit() {
  if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

bool ModalLoop::running() const {
  return g_main_loop_is_running(loop_);
}

void pump_pending() {
  ContextRef context;
  for (int i = 0; i < kMaxPumpDispatches && g_main_context_iteration(context.context, FALSE); ++i) {
  }
}

bool run_until(const std::function<bool()>& predicate, int timeout_ms) {
  ContextRef context;
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(std::max(timeout_ms, 0)) * 1000;
  // Wakes the loop now and then, so that a predicate on something outside the
  // loop (a file, another process) is noticed without an event of ours.
  GSource* tick = g_timeout_source_new(kRunUntilRecheckMs);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context.context);
  bool met = predicate();
  while (!met && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context.context, TRUE);
    met = predicate();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return met;
}

}  // namespace talvik
