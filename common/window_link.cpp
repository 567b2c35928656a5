/*
 * Carries window messages between processes over abstract SEQPACKET sockets named after each
 * window's title. Publishing a window creates a Listener, which accepts connections on the
 * creating thread's GLib main context, records each sender's credentials, reads one request per
 * connection, hands it to the window and answers with a Reply. A sender connects to the trusted
 * holder of the title, sends header and bytes as one packet and waits for the reply, storing the
 * outcome in a thread-local that last_delivery returns. A target window owned by the calling
 * thread is called directly, since waiting on a reply from its own loop would block.
 */
#include "common/window_link.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/local_trust.h"
#include "common/log.h"
#include "common/main_loop.h"
#include "common/unix_name.h"
#include "common/window_listener.h"

namespace talvik {
namespace {

// A send waits this long for the handler's result. The handler may run a modal
// dialog, so the bound is generous; a hung receiver still cannot hold us forever.
constexpr int kSendTimeoutSeconds = 120;
constexpr int kListenBacklog = 16;
// Checked first by valid_request; a packet that does not start with it is dropped without a reply.
constexpr uint32_t kRequestMagic = 0x4B4C5754;  // "TWLK"

// Travels in RequestHeader::kind; any other value fails valid_request.
enum class Kind : uint32_t { Post = 1, Send = 2 };

// One request is one SEQPACKET message: this header, then data_size bytes.
struct RequestHeader {
  uint32_t magic;
  uint32_t kind;
  uint32_t id;
  // Must equal the bytes that follow the header and stay within kMaxCopyData; a post must carry
  // zero.
  uint32_t data_size;
  // Both parameters travel as 64-bit values and are cast back to uintptr_t and intptr_t on
  // receipt.
  int64_t wparam;
  int64_t lparam;
};

// Every request is answered: a post once queued, a send with the handler's
// result, and one from a sender this PC does not allow with a refusal.
enum class Outcome : uint32_t { Delivered = 1, Refused = 2 };
// reserved is sent as 0; request treats any outcome other than Delivered or Refused as failed.
struct Reply {
  uint32_t outcome;
  uint32_t reserved;
  int64_t result;
};

// Windows published by this process, so that a request from the thread that
// owns the window is delivered directly instead of waiting on itself.
struct LocalWindow {
  // Weak, so the registry does not keep the window alive; a lookup also needs the inner pointer to
  // be non-null.
  std::weak_ptr<Window*> alive;
  std::thread::id thread;
};
std::mutex g_local_mutex;
std::map<std::string, LocalWindow>& local_windows() {
  // Never deleted, so the map is still usable by listeners destroyed during static destruction.
  static auto* windows = new std::map<std::string, LocalWindow>;
  return *windows;
}

// Null when the title is unknown, registered by another thread, expired or pointing to null; only
// then does a caller go through the socket.
std::shared_ptr<Window*> local_window_on_this_thread(const std::string& title) {
  std::lock_guard lock(g_local_mutex);
  auto found = local_windows().find(title);
  if (found == local_windows().end() || found->second.thread != std::this_thread::get_id()) return nullptr;
  auto window = found->second.alive.lock();
  return window && *window ? window : nullptr;
}

class Listener;

// Owned by its GSource: the destroy notify set in on_accept deletes it when the source is
// destroyed. allowed is decided once, at accept.
struct Connection {
  Listener* listener;
  UniqueFd fd;
  local_trust::Credentials sender;
  bool allowed = false;
  GSource* source = nullptr;
};

// Destroying it removes the accept source, every still-open connection source and its entry in
// local_windows.
class Listener : public WindowListener {
 public:
  Listener(std::string title, UniqueFd fd, std::weak_ptr<Window*> alive);
  ~Listener() override;
  void forget(GSource* source);
  const std::weak_ptr<Window*>& alive() const { return alive_; }
  const std::string& title() const { return title_; }

 private:
  static gboolean on_accept(gint fd, GIOCondition, gpointer self);
  std::string title_;
  UniqueFd fd_;
  std::weak_ptr<Window*> alive_;
  GSource* accept_source_ = nullptr;
  std::vector<GSource*> connections_;
};

// MSG_DONTWAIT and MSG_NOSIGNAL keep a gone or stalled sender from blocking the main loop or
// raising SIGPIPE; a failed reply is ignored.
void reply(int fd, Outcome outcome, int64_t result) {
  const Reply answer{static_cast<uint32_t>(outcome), 0, result};
  ::send(fd, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// When the window is gone no reply is sent; the connection closes as on_request returns, the
// sender's recv gets 0 bytes and reports failed.
void deliver(const std::weak_ptr<Window*>& alive, const RequestHeader& header, std::span<const uint8_t> data,
             int reply_fd) {
  auto window = alive.lock();
  if (!window || !*window) return;
  const Message message{header.id, static_cast<uintptr_t>(header.wparam),
                        static_cast<intptr_t>(header.lparam), data};
  // A post is answered as soon as it is queued, with result 0; a send answers only after the
  // handler returns.
  if (header.kind == static_cast<uint32_t>(Kind::Post)) {
    (*window)->post(message.id, message.wparam, message.lparam);
    reply(reply_fd, Outcome::Delivered, 0);
    return;
  }
  reply(reply_fd, Outcome::Delivered, (*window)->send(message));
}

bool valid_request(const RequestHeader& header, size_t received) {
  if (header.magic != kRequestMagic || header.data_size > kMaxCopyData) return false;
  // With a 32-byte header and data_size 10, exactly 42 bytes must have arrived.
  if (received != sizeof header + header.data_size) return false;
  if (header.kind == static_cast<uint32_t>(Kind::Send)) return true;
  // Posted messages carry no bytes: nothing would own them after the post.
  return header.kind == static_cast<uint32_t>(Kind::Post) && header.data_size == 0;
}

gboolean on_request(gint, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  // Room for the largest valid request, so anything bigger arrives with MSG_TRUNC and is dropped.
  std::vector<uint8_t> buffer(sizeof(RequestHeader) + kMaxCopyData);
  iovec part{buffer.data(), buffer.size()};
  msghdr packet{};
  packet.msg_iov = &part;
  packet.msg_iovlen = 1;
  const ssize_t received = ::recvmsg(connection->fd.get(), &packet, MSG_DONTWAIT);
  // A spurious wakeup keeps the source; other errors and end of stream (0 bytes) fall through as
  // incomplete and close the connection.
  if (received < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  // From here the request is ours alone: the handler may destroy the window and
  // its listener, so detach from it before delivering.
  UniqueFd fd(connection->fd.release());
  // Copied out because returning G_SOURCE_REMOVE destroys the source and so deletes the
  // Connection.
  auto alive = connection->listener->alive();
  const std::string title = connection->listener->title();
  const bool allowed = connection->allowed;
  const uid_t sender = connection->sender.uid;
  connection->listener->forget(connection->source);
  RequestHeader header{};
  const bool complete = received >= static_cast<ssize_t>(sizeof header) && !(packet.msg_flags & MSG_TRUNC);
  if (complete) std::memcpy(&header, buffer.data(), sizeof header);
  // A malformed request gets no reply; the sender sees the connection close and reports failed.
  if (!complete || !valid_request(header, static_cast<size_t>(received))) return G_SOURCE_REMOVE;
  if (!allowed) {
    log::warn("refused message %u to \"%s\" from %s: not allowed on this PC", header.id, title.c_str(),
              local_trust::describe_user(sender).c_str());
    reply(fd.get(), Outcome::Refused, 0);
    return G_SOURCE_REMOVE;
  }
  deliver(alive, header, std::span(buffer.data() + sizeof header, header.data_size), fd.get());
  return G_SOURCE_REMOVE;
}

Listener::Listener(std::string title, UniqueFd fd, std::weak_ptr<Window*> alive)
    : title_(std::move(title)), fd_(std::move(fd)), alive_(std::move(alive)) {
  // Callbacks run on the thread-default context, so on the thread that creates the listener, which
  // is also recorded as the window's owner.
  GMainContext* context = g_main_context_ref_thread_default();
  accept_source_ = g_unix_fd_source_new(fd_.get(), G_IO_IN);
  g_source_set_callback(accept_source_, G_SOURCE_FUNC(on_accept), this, nullptr);
  g_source_attach(accept_source_, context);
  g_main_context_unref(context);
  std::lock_guard lock(g_local_mutex);
  local_windows()[title_] = LocalWindow{alive_, std::this_thread::get_id()};
}

// Destroying a pending connection source runs its destroy notify, which deletes that Connection.
Listener::~Listener() {
  {
    std::lock_guard lock(g_local_mutex);
    local_windows().erase(title_);
  }
  g_source_destroy(accept_source_);
  g_source_unref(accept_source_);
  while (!connections_.empty()) {
    GSource* source = connections_.back();
    connections_.pop_back();
    g_source_destroy(source);
    g_source_unref(source);
  }
}

// Drops the listener's own reference to the source; a source not in the list is ignored.
void Listener::forget(GSource* source) {
  auto found = std::find(connections_.begin(), connections_.end(), source);
  if (found == connections_.end()) return;
  connections_.erase(found);
  g_source_unref(source);
}

gboolean Listener::on_accept(gint fd, GIOCondition, gpointer self) {
  auto* listener = static_cast<Listener*>(self);
  UniqueFd accepted(::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  // A failed accept leaves the listening source in place.
  if (!accepted) return G_SOURCE_CONTINUE;
  auto* connection = new Connection{listener, std::move(accepted), {}};
  // The sender's credentials as of its connect: no later change of user counts.
  connection->allowed = local_trust::peer_credentials(connection->fd.get(), connection->sender) &&
                        local_trust::trusted(connection->sender);
  connection->source = g_unix_fd_source_new(connection->fd.get(), G_IO_IN);
  g_source_set_callback(connection->source, G_SOURCE_FUNC(on_request), connection,
                        [](gpointer data) { delete static_cast<Connection*>(data); });
  // Same context as the accept source, so requests are handled on the listener's thread.
  g_source_attach(connection->source, g_source_get_context(listener->accept_source_));
  listener->connections_.push_back(connection->source);
  return G_SOURCE_CONTINUE;
}

// Bounds both the send and the wait for the reply; when either times out, request reports failed.
void set_timeouts(int fd) {
  const timeval timeout{kSendTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Only to a window whose process we trust: another user's window under the
// same title must not receive what is meant for ours.
UniqueFd connect_to(const std::string& title) {
  UniqueFd fd = connect_to_holder("window", title);
  if (fd) set_timeouts(fd.get());
  return fd;
}

// Per thread, so each thread reads the outcome of its own latest request; it starts as delivered.
thread_local Delivery t_last_delivery = Delivery::delivered;

std::optional<intptr_t> finish(Delivery delivery, std::optional<intptr_t> result = std::nullopt) {
  t_last_delivery = delivery;
  return result;
}

// Sends one request and waits for its answer: the result of a send, the
// queueing of a post, or a refusal.
std::optional<intptr_t> request(const std::string& title, Kind kind, uint32_t id, uintptr_t wparam,
                                intptr_t lparam, std::span<const uint8_t> bytes) {
  // Checked before connecting, so oversized data never opens a connection.
  if (bytes.size() > kMaxCopyData) return finish(Delivery::failed);
  UniqueFd fd = connect_to(title);
  if (!fd) return finish(Delivery::no_window);
  RequestHeader header{kRequestMagic,
                       static_cast<uint32_t>(kind),
                       id,
                       static_cast<uint32_t>(bytes.size()),
                       static_cast<int64_t>(wparam),
                       static_cast<int64_t>(lparam)};
  // iovec takes a non-const pointer; sendmsg only reads the bytes.
  iovec parts[2] = {{&header, sizeof header}, {const_cast<uint8_t*>(bytes.data()), bytes.size()}};
  msghdr packet{};
  packet.msg_iov = parts;
  packet.msg_iovlen = 2;
  // A SEQPACKET send is one packet; a short or failed send counts as failed.
  if (::sendmsg(fd.get(), &packet, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof header + bytes.size())) {
    return finish(Delivery::failed);
  }
  Reply answer{};
  if (::recv(fd.get(), &answer, sizeof answer, 0) != static_cast<ssize_t>(sizeof answer))
    return finish(Delivery::failed);
  if (answer.outcome == static_cast<uint32_t>(Outcome::Refused)) {
    log::warn("\"%s\" refused message %u: %s is not allowed to reach it", title.c_str(), id,
              local_trust::describe_user(::geteuid()).c_str());
    return finish(Delivery::refused);
  }
  if (answer.outcome != static_cast<uint32_t>(Outcome::Delivered)) return finish(Delivery::failed);
  return finish(Delivery::delivered, static_cast<intptr_t>(answer.result));
}

}  // namespace

// Null when the socket cannot be made or a trusted process already holds the title.
std::unique_ptr<WindowListener> listen_for_window(const std::string& title, std::weak_ptr<Window*> alive) {
  UniqueFd fd = listen_as_holder("window", title, true, kListenBacklog);
  if (!fd) return nullptr;
  return std::make_unique<Listener>(title, std::move(fd), std::move(alive));
}

bool window_exists(const std::string& title) {
  if (local_window_on_this_thread(title)) return true;
  // The probe connection closes at once; the listener reads 0 bytes and drops it without a reply.
  return static_cast<bool>(connect_to(title));
}

Delivery post_message(const std::string& title, uint32_t id, uintptr_t wparam, intptr_t lparam) {
  // The direct path returns delivered without updating t_last_delivery.
  if (auto window = local_window_on_this_thread(title)) {
    (*window)->post(id, wparam, lparam);
    return Delivery::delivered;
  }
  // The optional result is not needed for a post; its outcome is read back from t_last_delivery.
  request(title, Kind::Post, id, wparam, lparam, {});
  return t_last_delivery;
}

bool post_to_window(const std::string& title, uint32_t id, uintptr_t wparam, intptr_t lparam) {
  return post_message(title, id, wparam, lparam) == Delivery::delivered;
}

Delivery last_delivery() {
  return t_last_delivery;
}

std::optional<intptr_t> send_to_window(const std::string& title, uint32_t id, uintptr_t wparam,
                                       intptr_t lparam) {
  // Runs the window's handler directly on this thread.
  if (auto window = local_window_on_this_thread(title))
    return finish(Delivery::delivered, (*window)->send(id, wparam, lparam));
  return request(title, Kind::Send, id, wparam, lparam, {});
}

std::optional<intptr_t> send_copy_data(const std::string& title, uintptr_t dw_data,
                                       std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxCopyData) return finish(Delivery::failed);
  if (auto window = local_window_on_this_thread(title)) {
    return finish(Delivery::delivered,
                  (*window)->send(Message{WM_COPYDATA, 0, static_cast<intptr_t>(dw_data), bytes}));
  }
  return request(title, Kind::Send, WM_COPYDATA, 0, static_cast<intptr_t>(dw_data), bytes);
}

}  // namespace talvik
