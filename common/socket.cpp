/*
 * Wraps a non-blocking IPv4 TCP or UDP socket and reports its readiness through GLib sources on
 * the creating thread's default main context. Socket owns the descriptor. An optional Watch holds
 * a WatchState shared with the sources, so a handler may close or move its Socket while it runs.
 * The read source is one-shot: on_event detaches it before the handler runs, and listen, accept,
 * recv and recv_from call rearm to attach a new one. A program that stops reading therefore hears
 * nothing more. Errors keep their errno in last_error_, and fail maps them to kSocket codes.
 */
#include "common/socket.h"

#include <arpa/inet.h>
#include <glib-unix.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace talvik {

// Several errno values share one code. For example, ENOMEM and ENOBUFS both give kSocketNoBuffers,
// and an unlisted value such as EPIPE gives kSocketFailed.
int socket_result_from_errno(int error) {
  switch (error) {
    case 0:
      return kSocketOk;
    case EADDRINUSE:
      return kSocketAddressInUse;
    case EINVAL:
    case EAFNOSUPPORT:
    case EDESTADDRREQ:
      return kSocketInvalidArgument;
    case ETIMEDOUT:
      return kSocketTimedOut;
    case ECONNREFUSED:
      return kSocketRefused;
    case ENOBUFS:
    case ENOMEM:
      return kSocketNoBuffers;
    default:  // EHOSTUNREACH, ENETUNREACH and the rest: "other failure"
      return kSocketFailed;
  }
}

namespace {

// Everything a notification needs, shared with the GLib source so that a
// handler may close or move its Socket while it runs.
struct WatchState {
  // A copy of the Socket's descriptor, refreshed by rearm and on_writable, because a move or a
  // create can change it.
  int fd = -1;
  Socket::Kind kind = Socket::Kind::Stream;
  bool listening = false;
  // Once set, attach refuses to arm again, which makes a close notification final.
  bool closed_fired = false;
  bool end_of_stream = false;  // a receive returned 0: the peer closed
  std::function<void()> readable;
  std::function<void()> closed;
  std::function<void()> writable;
  GSource* source = nullptr;
  GSource* write_source = nullptr;
  // Captured when the state is built, so sources attach to the context of the thread that
  // installed the first handler; the destructor drops the reference.
  GMainContext* context = g_main_context_ref_thread_default();
  ~WatchState() { g_main_context_unref(context); }
};

// Nulls the pointer so a second call does nothing.
void destroy_source(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// Removes only the read source; the write source has its own lifetime.
void detach(WatchState& state) {
  destroy_source(state.source);
}

enum class Event { None, Readable, Closed };

// The most one send() hands the kernel. Given a whole image block at once,
// the kernel may copy all of it before it puts any on the wire, so the
// receiver sat idle for the copy; in pieces, it takes in the first while the
// next is copied.
constexpr size_t kSendPiece = 256 * 1024;

// Signs of a close or a broken connection in what poll reported.
constexpr GIOCondition kCloseSigns = static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | POLLRDHUP);

// Plain incoming data goes to the reader without a look ahead: its receive
// returning 0 marks the close, which the next notification then reports. Only
// a sign of a close (or a socket nobody reads) costs a one-byte peek.
Event classify(const WatchState& state, GIOCondition condition) {
  // Readiness on datagram and listening sockets always means a datagram or a pending connection,
  // so they never peek.
  if (state.kind == Socket::Kind::Datagram || state.listening) return Event::Readable;
  // A receive earlier returned 0, so the close is reported without another system call.
  if (state.end_of_stream) return Event::Closed;
  if (state.readable && (condition & kCloseSigns) == 0) return Event::Readable;
  char byte;
  // Non-blocking peek: data gives Readable; EAGAIN is a spurious wake and returns None, leaving
  // the source armed; 0 or any other error counts as closed.
  const ssize_t peeked = ::recv(state.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked > 0) return Event::Readable;
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Event::None;
  return Event::Closed;  // orderly close after the last byte, or a broken connection
}

gboolean on_event(gint, GIOCondition condition, gpointer data) {
  // A copy of the shared state keeps it alive even if the handler closes the Socket, which
  // destroys the Watch and frees the heap copy that data points to.
  std::shared_ptr<WatchState> state = *static_cast<std::shared_ptr<WatchState>*>(data);
  // Remembered because the handler may read again, and rearm then attaches a new source in its
  // place.
  GSource* self = state->source;
  const Event event = classify(*state, condition);
  if (event == Event::None) return G_SOURCE_CONTINUE;
  // Disarmed until the program reads (or accepts) again; a close is final.
  detach(*state);
  std::function<void()> handler;
  if (event == Event::Readable) {
    handler = state->readable;
  } else {
    // Marked before the handler runs, so nothing the handler does can re-arm the read source.
    state->closed_fired = true;
    handler = state->closed;
  }
  if (handler) handler();
  // If the handler armed a new source, or none is armed, this one is told to go.
  return state->source == self ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void attach(const std::shared_ptr<WatchState>& state) {
  // Nothing to do when a source is already armed, a close has fired, there is no descriptor or
  // there is no handler to call.
  if (state->source || state->closed_fired || state->fd < 0 || (!state->readable && !state->closed)) return;
  const auto events = static_cast<GIOCondition>(G_IO_IN | kCloseSigns);
  state->source = g_unix_fd_source_new(state->fd, events);
  // The heap shared_ptr keeps the state alive for as long as the source; GLib's destroy notify
  // deletes it when the source is finalized.
  g_source_set_callback(state->source, G_SOURCE_FUNC(on_event), new std::shared_ptr<WatchState>(state),
                        [](gpointer data) { delete static_cast<std::shared_ptr<WatchState>*>(data); });
  g_source_attach(state->source, state->context);
}

gboolean on_writable_event(gint, GIOCondition, gpointer data) {
  // Unlike the read source, this one stays armed. Poll reports writability on every main-loop pass
  // while the socket can take data, so the handler must clear itself once it has nothing to send.
  std::shared_ptr<WatchState> state = *static_cast<std::shared_ptr<WatchState>*>(data);
  // A copy: the handler may replace or clear itself, or close the socket.
  std::function<void()> handler = state->writable;
  if (handler) handler();
  return G_SOURCE_CONTINUE;
}

void attach_writable(const std::shared_ptr<WatchState>& state) {
  if (state->write_source || state->fd < 0 || !state->writable) return;
  state->write_source = g_unix_fd_source_new(state->fd, G_IO_OUT);
  g_source_set_callback(state->write_source, G_SOURCE_FUNC(on_writable_event),
                        new std::shared_ptr<WatchState>(state),
                        [](gpointer data) { delete static_cast<std::shared_ptr<WatchState>*>(data); });
  g_source_attach(state->write_source, state->context);
}

// Accepts only dotted IPv4 text; a host name makes inet_pton fail and the result false.
bool parse_address(const std::string& address, uint16_t port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

Endpoint endpoint_of(const sockaddr_in& address) {
  // INET_ADDRSTRLEN leaves room for the longest dotted address and its terminator.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return Endpoint{text, ntohs(address.sin_port)};
}

void set_flag(int fd, int level, int option) {
  // A failure to set the option is ignored.
  const int on = 1;
  ::setsockopt(fd, level, option, &on, sizeof on);
}

// Waits for `events` on fd; 0 when ready, else the errno to report.
int wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  for (;;) {
    // A negative timeout waits without limit. After EINTR the full timeout starts again.
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready > 0) return 0;
    if (ready == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

struct Socket::Watch {
  // Built only when a handler is installed. The destructor removes both sources, but the state
  // lives on while a dispatch still holds its copy.
  std::shared_ptr<WatchState> state = std::make_shared<WatchState>();
  ~Watch() {
    detach(*state);
    destroy_source(state->write_source);
  }
};

Socket::Socket() = default;

Socket::~Socket() {
  close();
}

// The watch moves with the descriptor, so the installed handlers keep firing for the same socket.
Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      kind_(other.kind_),
      listening_(std::exchange(other.listening_, false)),
      last_error_(other.last_error_),
      watch_(std::move(other.watch_)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // Releases this socket's own descriptor and watch before taking the other's.
    close();
    fd_ = std::exchange(other.fd_, -1);
    last_error_ = other.last_error_;
    kind_ = other.kind_;
    listening_ = std::exchange(other.listening_, false);
    watch_ = std::move(other.watch_);
  }
  return *this;
}

// Keeps the raw errno for would_block and returns the mapped code.
int Socket::fail(int error) {
  last_error_ = error;
  return socket_result_from_errno(error);
}

int Socket::create(Kind kind, uint16_t port) {
  close();
  const int type = kind == Kind::Stream ? SOCK_STREAM : SOCK_DGRAM;
  // Non-blocking and close-on-exec from the start, so no other step has to set them.
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  fd_ = fd;
  kind_ = kind;
  if (kind == Kind::Stream) {
    set_flag(fd_, IPPROTO_TCP, TCP_NODELAY);
    // Reuse lets a listening port be bound again while old connections linger in TIME_WAIT; it
    // must be set before bind.
    set_flag(fd_, SOL_SOCKET, SO_REUSEADDR);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Binds the wildcard address; port 0 lets the kernel pick one.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    close();
    return fail(error);
  }
  return kSocketOk;
}

int Socket::listen(int backlog) {
  if (::listen(fd_, backlog) != 0) return fail(errno);
  listening_ = true;
  // Tells classify to treat readiness as a pending connection without peeking.
  if (watch_) watch_->state->listening = true;
  rearm();
  return kSocketOk;
}

int Socket::accept(Socket& into) {
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // errno is taken before rearm can change it. Every attempt re-arms, including one that failed
  // with EAGAIN.
  const int error = errno;
  rearm();
  if (fd < 0) return fail(error);
  // The accepted connection arrives with no watch; its owner must install handlers on into.
  into.close();
  into.fd_ = fd;
  into.kind_ = Kind::Stream;
  set_flag(fd, IPPROTO_TCP, TCP_NODELAY);
  return kSocketOk;
}

int Socket::connect(const std::string& address, uint16_t port, int connect_timeout_ms) {
  if (!valid()) {
    // A socket not yet created becomes a stream socket bound to a kernel-chosen port.
    if (const int created = create(Kind::Stream); created != kSocketOk) return created;
  }
  sockaddr_in peer;
  if (!parse_address(address, port, peer)) return fail(EINVAL);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return kSocketOk;
  // A non-blocking connect usually reports EINPROGRESS. Writability then ends the wait and
  // SO_ERROR holds the outcome. A wait that runs out yields ETIMEDOUT, that is kSocketTimedOut.
  if (errno != EINPROGRESS) return fail(errno);
  if (const int waited = wait_for(fd_, POLLOUT, connect_timeout_ms); waited != 0) return fail(waited);
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
  return error == 0 ? kSocketOk : fail(error);
}

bool Socket::send_all(std::span<const uint8_t> bytes, int send_timeout_ms) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // For example, 600 KiB goes out as pieces of 256, 256 and 88 KiB when the kernel takes each
    // one whole.
    const size_t piece = std::min(bytes.size() - sent, kSendPiece);
    const ssize_t n = ::send(fd_, bytes.data() + sent, piece, MSG_NOSIGNAL);
    int error = n < 0 ? errno : 0;
    if (n > 0) sent += static_cast<size_t>(n);
    // A full send buffer waits up to send_timeout_ms for each stall, not for the whole transfer;
    // EINTR simply retries.
    if (error == EAGAIN || error == EWOULDBLOCK) error = wait_for(fd_, POLLOUT, send_timeout_ms);
    if (error != 0 && error != EINTR) {
      fail(error);
      return false;
    }
  }
  return true;
}

long Socket::send_some(std::span<const uint8_t> bytes) {
  const ssize_t n =
      ::send(fd_, bytes.data(), std::min(bytes.size(), kSendPiece), MSG_NOSIGNAL | MSG_DONTWAIT);
  last_error_ = n < 0 ? errno : 0;
  return n;
}

long Socket::recv(std::span<uint8_t> buffer) {
  const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  last_error_ = n < 0 ? errno : 0;
  // A zero result on a stream with room to read means the peer closed; the next notification
  // reports it as closed. An empty buffer also returns 0, so it does not count.
  if (n == 0 && kind_ == Kind::Stream && !buffer.empty() && watch_) watch_->state->end_of_stream = true;
  rearm();
  return n;
}

bool Socket::would_block() const {
  return last_error_ == EAGAIN || last_error_ == EWOULDBLOCK;
}

int Socket::enable_broadcast() {
  const int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return fail(errno);
  return kSocketOk;
}

void Socket::set_receive_buffer(int bytes) {
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

long Socket::send_to(std::span<const uint8_t> bytes, const std::string& address, uint16_t port) {
  sockaddr_in peer;
  if (!parse_address(address, port, peer)) {
    fail(EINVAL);
    return -1;
  }
  const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  last_error_ = n < 0 ? errno : 0;
  return n;
}

long Socket::recv_from(std::span<uint8_t> buffer, Endpoint& from) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  const ssize_t n =
      ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &size);
  last_error_ = n < 0 ? errno : 0;
  // from is left untouched when the receive fails.
  if (n >= 0) from = endpoint_of(peer);
  rearm();
  return n;
}

void Socket::shutdown_both() {
  // Ends both directions but keeps the descriptor until close; the peer sees end of stream.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::close() {
  // The sources go first, so none keeps polling a descriptor that is closed or already reused.
  watch_.reset();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  listening_ = false;
}

std::optional<Endpoint> Socket::peer() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  return endpoint_of(address);
}

std::optional<Endpoint> Socket::local() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  return endpoint_of(address);
}

void Socket::on_readable(std::function<void()> handler) {
  // The Watch is created lazily by the first handler installed.
  if (!watch_) watch_ = std::make_unique<Watch>();
  watch_->state->readable = std::move(handler);
  rearm();
}

void Socket::on_closed(std::function<void()> handler) {
  if (!watch_) watch_ = std::make_unique<Watch>();
  watch_->state->closed = std::move(handler);
  rearm();
}

void Socket::on_writable(std::function<void()> handler) {
  if (!watch_) watch_ = std::make_unique<Watch>();
  WatchState& state = *watch_->state;
  state.writable = std::move(handler);
  // An empty handler removes the write source at once.
  if (!state.writable) {
    destroy_source(state.write_source);
    return;
  }
  // Set here because rearm, which would copy it, is not called for writability.
  state.fd = fd_;
  attach_writable(watch_->state);
}

void Socket::rearm() {
  if (!watch_ || fd_ < 0) return;
  WatchState& state = *watch_->state;
  state.fd = fd_;
  state.kind = kind_;
  state.listening = listening_;
  // Does nothing when a read source is already armed; a replaced handler is still picked up, since
  // on_event reads it from the state at dispatch.
  attach(watch_->state);
}

}  // namespace talvik
