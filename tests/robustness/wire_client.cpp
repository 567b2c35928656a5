/*
 * Test clients built on raw POSIX sockets. WireClient holds a non-blocking TCP socket; pump moves
 * the bytes that have arrived into a packet stream reader, and receive and wait_closed alternate
 * poll, pump and packet extraction until a deadline, so one thread can drive many clients. Sending
 * wraps payloads in the protocol framing, and send_bytes waits on poll while the socket buffer is
 * full. Datagram is a broadcast-enabled UDP socket for discovery, and hex renders bytes as
 * lowercase text.
 */
#include "wire_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace talvik::robust {

namespace {

// The largest packet these clients take: an image block of the server's
// largest size (64 MiB of lines) with its header.
constexpr uint32_t kMaxAnswerPayload = (64u << 20) + 64;

using Clock = std::chrono::steady_clock;

// Returns the time left as a poll() time-out, clamped to 0 once the deadline has passed.
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

sockaddr_in address_of(const std::string& address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  return to;
}

}  // namespace

WireClient::WireClient() : reader_(kMaxAnswerPayload) {}

WireClient::~WireClient() {
  close();
}

// The moved-from client is left with fd -1, so its destructor closes nothing and the socket is
// closed exactly once.
WireClient::WireClient(WireClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), closed_(other.closed_), reader_(std::move(other.reader_)) {}

bool WireClient::connect(const std::string& address, uint16_t port, int timeout_ms, int receive_buffer) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  // The receive buffer is set before connect so that it applies from the handshake on.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const sockaddr_in to = address_of(address, port);
  // A non-blocking connect normally fails with EINPROGRESS; it then counts as done only when the
  // socket becomes writable within timeout_ms and SO_ERROR is 0, and any other outcome closes the
  // socket.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    pollfd p{fd_, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (errno != EINPROGRESS || ::poll(&p, 1, timeout_ms) != 1 ||
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      close();
      return false;
    }
  }
  closed_ = false;
  reader_.clear();
  return true;
}

void WireClient::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool WireClient::send_bytes(ByteView bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    // When the buffer is full, the loop waits up to 30 s for room; a poll time-out, any other
    // error, or a send of 0 bytes returns false, possibly after part of the data was sent.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 30000) == 1) continue;
    }
    return false;
  }
  return true;
}

bool WireClient::try_send_bytes(ByteView bytes) {
  // A partial send counts as failure even though its bytes are already queued.
  const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent == static_cast<ssize_t>(bytes.size());
}

bool WireClient::send(protocol::Command command, ByteView payload) {
  return send_bytes(protocol::build_packet(protocol::kScannerProtocolVersion, command, payload));
}

bool WireClient::pump() {
  // Returns true when the socket is drained, and false once the peer ends the stream or an error
  // sets closed_; it also returns false without reading when the reader has no free space.
  while (!closed_) {
    const auto space = reader_.free_space();
    if (space.empty()) return false;
    const ssize_t got = ::recv(fd_, space.data(), space.size(), MSG_DONTWAIT);
    if (got > 0) {
      reader_.commit(static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    closed_ = true;
  }
  return false;
}

std::optional<protocol::Packet> WireClient::receive(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Packets already buffered are returned even after a close, so the last answers before a cut
    // are not lost.
    if (auto packet = reader_.next()) return packet;
    if (fd_ < 0 || closed_) return std::nullopt;
    const int left = millis_until(deadline);
    pollfd p{fd_, POLLIN, 0};
    // An empty poll loops again while time is left; once no time is left it ends the wait, so a
    // timeout_ms of 0 checks only what has already arrived.
    if (::poll(&p, 1, left) <= 0 && left == 0) return std::nullopt;
    pump();
  }
}

bool WireClient::wait_closed(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!closed_) {
    const int left = millis_until(deadline);
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0 && left == 0) return false;
    pump();
    // Packets are dropped as they arrive so the reader never fills up; a full reader would make
    // pump return without reading, and the close would never be seen.
    while (reader_.next()) {
    }
  }
  return true;
}

Datagram::Datagram() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const sockaddr_in any = address_of("0.0.0.0", 0);
  ::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
}

Datagram::~Datagram() {
  if (fd_ >= 0) ::close(fd_);
}

bool Datagram::send_to(const std::string& address, uint16_t port, ByteView bytes) {
  const sockaddr_in to = address_of(address, port);
  return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

long Datagram::receive(std::span<uint8_t> buffer, int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  // poll() takes a negative time-out as "forever"; here it means "now".
  if (::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms) != 1) return -1;
  return ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
}

std::string hex(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    // The high nibble comes first, then the low one, so byte 0xA5 becomes "a5".
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace talvik::robust
