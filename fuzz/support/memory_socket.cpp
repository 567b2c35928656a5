/*
 * Replaces the socket wrapper with an in-memory network for the fuzz targets: each Socket's fd_
 * keys a MemoryEnd in one process-wide table, and MemoryNetwork plays the far side. The harness
 * opens connections into a listening socket, delivers bytes into an end's inbox and closes it, and
 * each of these calls the program's readable and closed handlers at once, on the calling stack.
 * What the program sends piles up in the end's `sent` until take_sent collects it. Outgoing
 * connects reach only addresses registered with serve, and connection_to finds the program's
 * latest one; reset empties both tables.
 */
#include "support/memory_socket.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "common/socket.h"

namespace {

// One end of a connection or a listening socket, keyed by the Socket's fd_.
struct MemoryEnd {
  talvik::Socket::Kind kind = talvik::Socket::Kind::Stream;
  uint16_t local_port = 0;
  bool listening = false;
  talvik::Endpoint peer;
  // Bytes the harness delivered that recv has not yet taken.
  std::deque<uint8_t> inbox;
  // Everything the program sent on this end since the last take_sent.
  std::vector<uint8_t> sent;
  std::deque<int> backlog;  // accepted ends waiting for accept()
  // Set by close_peer; once the inbox is drained, recv then returns 0 instead of failing with
  // EAGAIN.
  bool peer_closed = false;
  // Keeps the closed handler to at most one call per end.
  bool closed_fired = false;
  std::function<void()> readable;
  std::function<void()> closed;
};

std::map<int, MemoryEnd>& endpoints() {
  // Allocated and never destroyed, so a Socket closed during static destruction at exit still
  // finds a live table.
  static auto* table = new std::map<int, MemoryEnd>;
  return *table;
}

// Far above any real descriptor, so that code which hands a socket's descriptor
// to the system (socket options) never touches a real file.
int next_fd = 1 << 24;

// Servers the harness plays, and the program's latest connection to each.
std::map<std::pair<std::string, uint16_t>, int>& served() {
  static auto* table = new std::map<std::pair<std::string, uint16_t>, int>;
  return *table;
}

// std::map keeps element pointers valid across inserts but not after that entry is erased, which
// is why callers look the end up again after running a handler.
MemoryEnd* find(int fd) {
  auto found = endpoints().find(fd);
  return found == endpoints().end() ? nullptr : &found->second;
}

// Calls the readable handler while something is pending (or an orderly
// close is still to be read) and the handler makes progress; a handler that
// stops reading is notified again only when more arrives, as with the real
// wrapper.
void notify_readable(int fd, const std::function<size_t(const MemoryEnd&)>& pending) {
  // For example, a handler that takes 512 of 1000 pending bytes is called again; one that takes
  // nothing ends the loop.
  for (;;) {
    MemoryEnd* end = find(fd);
    if (!end || !end->readable) return;
    const size_t before = pending(*end);
    // Lets the handler run once more after a close even with an empty inbox, so that it can see
    // recv return 0.
    const bool close_unread = end->peer_closed && !end->closed_fired;
    if (before == 0 && !close_unread) return;
    // Copied first so that a handler which replaces itself or erases the end is not destroyed
    // while it runs.
    auto handler = end->readable;  // the handler may replace it or close the socket
    handler();
    end = find(fd);
    if (!end || pending(*end) == before) return;
  }
}

void notify_closed(int fd) {
  MemoryEnd* end = find(fd);
  if (!end || end->closed_fired) return;
  end->closed_fired = true;
  if (auto handler = end->closed) handler();
}

}  // namespace

namespace talvik {

// Only 0 maps to success; every errno becomes the same kSocketFailed.
int socket_result_from_errno(int error) {
  return error == 0 ? kSocketOk : kSocketFailed;
}

struct Socket::Watch {};

Socket::Socket() = default;
Socket::~Socket() {
  close();
}

// The moved-from socket keeps fd -1, so its destructor does not erase the table entry this one now
// owns.
Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      kind_(other.kind_),
      listening_(std::exchange(other.listening_, false)),
      last_error_(other.last_error_),
      watch_(std::move(other.watch_)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    kind_ = other.kind_;
    listening_ = std::exchange(other.listening_, false);
    last_error_ = other.last_error_;
    watch_ = std::move(other.watch_);
  }
  return *this;
}

int Socket::fail(int error) {
  last_error_ = error;
  return socket_result_from_errno(error);
}

// Port 0 never collides, and the same port is allowed for a different kind; descriptors only grow,
// so an erased one is never handed out again.
int Socket::create(Kind kind, uint16_t port) {
  close();
  for (const auto& [fd, end] : endpoints()) {
    if (port != 0 && end.local_port == port && end.kind == kind) return kSocketAddressInUse;
  }
  fd_ = next_fd++;
  kind_ = kind;
  MemoryEnd end;
  end.kind = kind;
  end.local_port = port;
  endpoints()[fd_] = std::move(end);
  return kSocketOk;
}

// The backlog argument is ignored; flagging the end lets MemoryNetwork::connect find it by port.
int Socket::listen(int) {
  MemoryEnd* end = find(fd_);
  if (!end) return fail(EBADF);
  end->listening = listening_ = true;
  return kSocketOk;
}

// Taking the backlog entry hands ownership of that end to `into`, so closing `into` erases it from
// the table.
int Socket::accept(Socket& into) {
  MemoryEnd* end = find(fd_);
  if (!end || end->backlog.empty()) return fail(EAGAIN);
  into.close();
  into.fd_ = end->backlog.front();
  into.kind_ = Kind::Stream;
  end->backlog.pop_front();
  return kSocketOk;
}

// Only served addresses accept; recording this fd makes it the latest connection, so a second
// connect to the same server replaces the first in connection_to.
int Socket::connect(const std::string& address, uint16_t port, int) {
  const auto server = served().find({address, port});
  if (server == served().end()) return fail(ECONNREFUSED);
  if (fd_ < 0 && create(Kind::Stream) != kSocketOk) return fail(ENOBUFS);
  find(fd_)->peer = talvik::Endpoint{address, port};
  server->second = fd_;
  return kSocketOk;
}

// Never blocks and never drops bytes; it fails only for a missing end or after close_peer.
bool Socket::send_all(std::span<const uint8_t> bytes, int) {
  MemoryEnd* end = find(fd_);
  if (!end || end->peer_closed) return false;
  end->sent.insert(end->sent.end(), bytes.begin(), bytes.end());
  return true;
}

// All or nothing: either every byte is accepted or -1 with EPIPE.
long Socket::send_some(std::span<const uint8_t> bytes) {
  if (!send_all(bytes, 0)) {
    last_error_ = EPIPE;
    return -1;
  }
  last_error_ = 0;
  return static_cast<long>(bytes.size());
}

// With 10 bytes waiting and a 4096-byte buffer this returns 10; with none it returns 0 after
// close_peer and -1 otherwise, with EAGAIN so would_block holds.
long Socket::recv(std::span<uint8_t> buffer) {
  MemoryEnd* end = find(fd_);
  if (!end) {
    last_error_ = EBADF;
    return -1;
  }
  if (end->inbox.empty()) {
    last_error_ = end->peer_closed ? 0 : EAGAIN;
    return end->peer_closed ? 0 : -1;
  }
  const size_t count = std::min(buffer.size(), end->inbox.size());
  std::copy_n(end->inbox.begin(), count, buffer.begin());
  end->inbox.erase(end->inbox.begin(), end->inbox.begin() + static_cast<long>(count));
  last_error_ = 0;
  return static_cast<long>(count);
}

bool Socket::would_block() const {
  return last_error_ == EAGAIN || last_error_ == EWOULDBLOCK;
}

int Socket::enable_broadcast() {
  return kSocketOk;
}

void Socket::set_receive_buffer(int) {}

// Datagrams are reported as fully sent but go nowhere.
long Socket::send_to(std::span<const uint8_t> bytes, const std::string&, uint16_t) {
  return static_cast<long>(bytes.size());
}

// Reads the same stream inbox, naming the end's recorded peer as the sender.
long Socket::recv_from(std::span<uint8_t> buffer, talvik::Endpoint& from) {
  MemoryEnd* end = find(fd_);
  if (end) from = end->peer;
  return recv(buffer);
}

void Socket::shutdown_both() {}

// Erasing the entry drops its handlers too, and later harness calls on that fd find nothing and
// return.
void Socket::close() {
  watch_.reset();
  if (fd_ >= 0) endpoints().erase(std::exchange(fd_, -1));
  listening_ = false;
}

// A listening socket has no peer, matching a real one.
std::optional<talvik::Endpoint> Socket::peer() const {
  const MemoryEnd* end = find(fd_);
  if (!end || end->listening) return std::nullopt;
  return end->peer;
}

std::optional<talvik::Endpoint> Socket::local() const {
  const MemoryEnd* end = find(fd_);
  if (!end) return std::nullopt;
  return talvik::Endpoint{"0.0.0.0", end->local_port};
}

// Installs nothing on a closed socket, so handlers must be set after create, accept or connect.
void Socket::on_readable(std::function<void()> handler) {
  if (MemoryEnd* end = find(fd_)) end->readable = std::move(handler);
}

void Socket::on_closed(std::function<void()> handler) {
  if (MemoryEnd* end = find(fd_)) end->closed = std::move(handler);
}

// Sends never wait here, so nothing is ever left to be told about.
void Socket::on_writable(std::function<void()>) {}

void Socket::rearm() {}

}  // namespace talvik

namespace fuzz {

// When several ends listen on the port, the loop keeps the last in fd order. The returned fd is
// the program's own end and is what deliver, close_peer and take_sent take as `peer`; -1 means
// nothing listens there.
int MemoryNetwork::connect(uint16_t listening_port, const std::string& address, uint16_t port) {
  int listener = -1;
  for (const auto& [fd, end] : endpoints()) {
    if (end.listening && end.local_port == listening_port) listener = fd;
  }
  if (listener < 0) return -1;
  const int accepted = next_fd++;
  MemoryEnd end;
  end.local_port = listening_port;
  end.peer = talvik::Endpoint{address, port};
  endpoints()[accepted] = std::move(end);
  find(listener)->backlog.push_back(accepted);
  // Calls the accept handler while it keeps taking ends from the backlog.
  notify_readable(listener, [](const MemoryEnd& e) { return e.backlog.size(); });
  return accepted;
}

// Ignored once the end is closed on either side, so late input after a close is dropped.
void MemoryNetwork::deliver(int peer, std::span<const uint8_t> bytes) {
  MemoryEnd* end = find(peer);
  if (!end || end->peer_closed) return;
  end->inbox.insert(end->inbox.end(), bytes.begin(), bytes.end());
  notify_readable(peer, [](const MemoryEnd& e) { return e.inbox.size(); });
}

// The readable handler runs first so the program drains its inbox and reads end of stream, then
// the closed handler runs.
void MemoryNetwork::close_peer(int peer) {
  MemoryEnd* end = find(peer);
  if (!end || end->peer_closed) return;
  end->peer_closed = true;
  notify_readable(peer, [](const MemoryEnd& e) { return e.inbox.size(); });
  notify_closed(peer);
}

bool MemoryNetwork::open(int peer) {
  return find(peer) != nullptr;
}

// Returns the bytes and leaves the buffer empty, so each byte is seen once.
std::vector<uint8_t> MemoryNetwork::take_sent(int peer) {
  MemoryEnd* end = find(peer);
  if (!end) return {};
  return std::exchange(end->sent, {});
}

// emplace leaves an existing entry and its recorded connection unchanged.
void MemoryNetwork::serve(const std::string& address, uint16_t port) {
  served().emplace(std::make_pair(address, port), -1);
}

// -1 when the address was never served, never connected to, or that connection has since closed.
int MemoryNetwork::connection_to(const std::string& address, uint16_t port) {
  const auto server = served().find({address, port});
  return server == served().end() || !find(server->second) ? -1 : server->second;
}

void MemoryNetwork::reset() {
  endpoints().clear();
  served().clear();
}

}  // namespace fuzz
