/*
 * Finds sharing servers over UDP and carries packets over one TCP connection. discover sends one
 * discovery datagram by broadcast and to each named host. It then polls a single socket until its
 * window ends or a stop condition is met, matching each answer to a host by name or by source
 * address. Connection sends whole packets and cuts the received byte stream into packets with a
 * three-state reader (header, payload, image lines), queuing the finished ones for next. request
 * pairs a send with that reader and answers idle warnings while it waits; every announced length
 * is checked against its limit before a buffer is sized for it.
 */
#include "sane_backend/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/protocol/limits.h"
#include "sane_backend/log.h"

namespace talvik::sane_backend {
namespace {

using protocol::Command;

// Names longer than this are cut, not refused.
constexpr size_t kMaxNameChars = 31;
// Larger than a reply, so that an oversized datagram is seen whole and dropped.
constexpr size_t kDatagramBuffer = 512;
// Room for several image blocks, as the client library keeps.
constexpr int kReceiveBufferBytes = 4 << 20;

// Time left until `deadline`, as poll takes it: 0 once the deadline has passed, so poll returns at
// once; at most INT_MAX.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The first IPv4 address of `host`. No service is given to getaddrinfo, so the port is set
// afterwards in network order.
std::optional<sockaddr_in> resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  sockaddr_in address{};
  // Copies no more than a sockaddr_in holds, whatever length the resolver reports.
  std::memcpy(&address, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof address));
  freeaddrinfo(found);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

std::string computer_name() {
  char name[256] = {};
  // The buffer is zeroed and one byte is kept back, so the name ends with a zero even when
  // gethostname cuts it short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  std::string text(name);
  if (text.size() > kMaxNameChars) text.resize(kMaxNameChars);
  return text;
}

Found discover(const Search& search) {
  Found result;
  auto& found = result.servers;
  const uint16_t udp_port = search.udp_port;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing is sent, so every direct host counts as unanswered.
  if (fd < 0) {
    debug(1, "discovery: no UDP socket: %s", std::strerror(errno));
    result.unanswered = search.direct;
    return result;
  }
  protocol::DiscoveryRecord request;
  request.name = computer_name();
  // One datagram, built once, goes both to the broadcast address and to each direct host.
  const auto datagram = protocol::build_discovery_datagram(protocol::kScannerProtocolVersion,
                                                           Command::DiscoveryRequest, request);
  auto send_to = [&](const sockaddr_in& to) {
    return ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(datagram.size());
  };
  // The kernel refuses a sendto to the broadcast address unless SO_BROADCAST is set; a failed
  // broadcast is only logged, and the direct hosts are still tried.
  if (search.broadcast) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(udp_port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (!send_to(to)) debug(1, "discovery: broadcast to port %u failed: %s", udp_port, std::strerror(errno));
  }
  // Each direct host with the address its answer comes from.
  std::vector<std::pair<std::string, std::string>> waiting;
  for (const auto& host : search.direct) {
    // A host that cannot be resolved is reported as unanswered at once and is not waited for.
    const auto to = resolve(host, udp_port);
    if (!to) {
      debug(1, "discovery: cannot resolve %s", host.c_str());
      result.unanswered.push_back(host);
      continue;
    }
    // The dotted text of the resolved address, used below to match an answer that comes back under
    // a different name.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &to->sin_addr, text, sizeof text);
    if (send_to(*to))
      waiting.emplace_back(host, text);
    else
      result.unanswered.push_back(host);
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(search.window_ms);
  // Nobody can answer a search that sent nothing.
  bool done = waiting.empty() && !search.broadcast;
  while (!done) {
    pollfd p{fd, POLLIN, 0};
    // Waits only for the time left, so the whole search ends at the deadline however many
    // datagrams arrive.
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (0) or a real poll error ends the search; EINTR alone retries.
    if (ready <= 0) break;
    std::array<uint8_t, kDatagramBuffer> buffer{};
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    // MSG_DONTWAIT keeps a readiness that turned out empty from blocking past the deadline.
    const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) continue;
    auto reply =
        protocol::parse_discovery_datagram(std::span<const uint8_t>(buffer.data(), size_t(got)),
                                           Command::DiscoveryReply, protocol::kScannerProtocolVersion);
    // Malformed replies, replies to another protocol version and replies without a name are
    // skipped silently.
    if (!reply || reply->name.empty()) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    debug(3, "discovery: %s answered from %s, TCP port %u", reply->name.c_str(), text, reply->port);
    std::erase_if(waiting, [&](const auto& host) {
      return strcasecmp(host.first.c_str(), reply->name.c_str()) == 0 || host.second == text;
    });
    // A server reached both by broadcast and directly is listed once, with the address of its
    // first answer.
    const bool known = std::any_of(found.begin(), found.end(), [&](const ServerAddress& s) {
      return strcasecmp(s.name.c_str(), reply->name.c_str()) == 0;
    });
    if (!known) found.push_back({reply->name, text, reply->port});
    // With an empty direct list and broadcast on, waiting is empty from the start, so until_direct
    // stops the search at the first reply.
    if (search.until_direct && waiting.empty()) done = true;
    if (!search.until_name.empty() && strcasecmp(search.until_name.c_str(), reply->name.c_str()) == 0)
      done = true;
  }
  ::close(fd);
  // Whatever is still waiting at the end is reported as unanswered, in its original order.
  for (const auto& host : waiting) result.unanswered.push_back(host.first);
  return result;
}

Connection::Connection() = default;

Connection::~Connection() {
  close();
}

// ImageBlock uses the bound set by allow_image_block, which starts at 0, so any ImageBlock with a
// payload is dropped before the first allow_image_block call.
uint32_t Connection::limit(uint16_t command) const {
  if (command == protocol::code(Command::ImageBlock)) return image_block_limit_;
  return protocol::client_payload_limit(command, 0, 0);
}

// For example, a scan of 100 lines followed by a cancelled scan of 1000 lines keeps the bound of
// the 1000-line scan for every later block.
void Connection::allow_image_block(uint32_t lines, uint32_t bytes_per_line) {
  // Never lower: blocks of an earlier, cancelled scan may still be on their way.
  image_block_limit_ = std::max(image_block_limit_, protocol::image_block_limit(lines, bytes_per_line));
}

bool Connection::open(const std::string& address, uint16_t port, int timeout_ms) {
  // A reopen starts from a clean reader, with no half-read packet or queued packet left over from
  // the earlier stream.
  close();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    debug(1, "cannot resolve %s", address.c_str());
    return false;
  }
  // Non-blocking, so the connect below can be bounded by `timeout_ms` with poll; receive and send
  // also rely on this mode.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool connected = false;
  if (fd_ >= 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd_, found->ai_addr, found->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd_, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      // Writability alone is not success: SO_ERROR tells a completed connect from a refused one. A
      // timeout gives poll 0 and so fails.
      connected = ::poll(&p, 1, timeout_ms) == 1 &&
                  ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  // Freed on every path once the socket attempt is over, connected or not.
  freeaddrinfo(found);
  if (!connected) {
    debug(1, "cannot connect to %s:%u", address.c_str(), port);
    close();
    return false;
  }
  return true;
}

// Resets the reader as well as the socket, so a later open never resumes a half-read header.
void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  piece_ = Piece::Header;
  got_ = 0;
  done_.clear();
  fault_ = false;
}

// Sends the whole packet or fails; nothing is sent when the connection is closed.
bool Connection::send(Command command, protocol::ByteView payload) {
  if (fd_ < 0) return false;
  const auto packet = protocol::build_packet(protocol::kScannerProtocolVersion, command, payload);
  debug(4, "send %s (%zu bytes)", protocol::command_name(protocol::code(command)), payload.size());
  size_t sent = 0;
  while (sent < packet.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full socket buffer waits up to 10 seconds for room, then tries again. A send that returns
    // 0, or a poll that times out, fails the whole send.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 10000) == 1) continue;
    }
    return false;
  }
  return true;
}

// Each pass reads at most the rest of the piece being filled, so no read ever crosses a packet
// boundary. `receives` bounds the work done per call.
bool Connection::receive(int receives) {
  for (int i = 0; i < receives && fd_ >= 0 && !fault_; ++i) {
    uint8_t* at = nullptr;
    size_t want = 0;
    switch (piece_) {
      case Piece::Header:
        at = head_.data() + got_;
        want = head_.size() - got_;
        break;
      case Piece::Payload:
        at = current_.payload.data() + got_;
        want = current_.payload.size() - got_;
        break;
      case Piece::Lines:
        at = current_.lines.data() + got_;
        want = current_.lines.size() - got_;
        break;
    }
    const ssize_t n = ::recv(fd_, at, want, MSG_DONTWAIT);
    // recv returning 0 means the peer closed the stream.
    if (n == 0) return false;
    // No data yet (EAGAIN or EINTR) is not a failure: the caller polls again later.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (!advance(static_cast<size_t>(n))) return false;
  }
  return !fault_;
}

// got_ counts the bytes of the current piece. A piece is only turned into the next state once it
// is complete.
bool Connection::advance(size_t count) {
  got_ += count;
  switch (piece_) {
    case Piece::Header: {
      if (got_ < head_.size()) return true;
      const auto header = protocol::parse_header(head_);
      // The length is checked before anything is allocated, so an announced size above the limit
      // never reaches resize.
      if (!header || header->length > limit(header->command)) {
        debug(1, "dropped a bad stream (%s)", header ? "a packet larger than its limit" : "no packet magic");
        fault_ = true;
        return false;
      }
      current_ = Received{*header, {}, {}};
      // An ImageBlock's header first; its lines then go to their own buffer.
      const bool block = header->command == protocol::code(Command::ImageBlock) &&
                         header->length >= protocol::kImageBlockHeaderSize;
      current_.payload.resize(block ? protocol::kImageBlockHeaderSize : header->length);
      piece_ = Piece::Payload;
      got_ = 0;
      // An empty payload is completed here, because a recv asked for 0 bytes would return 0 and be
      // read as a closed stream.
      if (current_.payload.empty()) complete();
      return true;
    }
    case Piece::Payload:
      if (got_ < current_.payload.size()) return true;
      if (current_.is(Command::ImageBlock) && current_.header.length > current_.payload.size()) {
        // The owner's buffer is reused when one is offered; resize then keeps its capacity, so
        // repeated blocks need no fresh allocation.
        if (lines_buffers_) current_.lines = lines_buffers_();
        current_.lines.resize(current_.header.length - current_.payload.size());
        piece_ = Piece::Lines;
        got_ = 0;
        return true;
      }
      complete();
      return true;
    case Piece::Lines:
      // `lines` is never empty here, since its length is header length minus the 12-byte header
      // and that difference is greater than 0.
      if (got_ == current_.lines.size()) complete();
      return true;
  }
  return true;
}

void Connection::complete() {
  // The packet is moved out and current_ is reset, so the next header starts from an empty packet.
  done_.push_back(std::move(current_));
  current_ = Received{};
  piece_ = Piece::Header;
  got_ = 0;
}

// Completed packets come out first in, first out, in stream order.
std::optional<Received> Connection::next() {
  if (done_.empty()) return std::nullopt;
  Received packet = std::move(done_.front());
  done_.pop_front();
  return packet;
}

void Connection::answer_idle_warning(protocol::ByteView payload) {
  // A warning that does not decode gets no answer.
  const auto warning = protocol::decode_idle_warning(payload);
  if (!warning) return;
  debug(2, "the server warns of %u idle minutes, %u left: keeping the scanner", warning->idle_minutes,
        warning->minutes_left);
  send(Command::IdleAnswer, protocol::encode_idle_answer(true));
}

std::optional<Received> Connection::request(Command command, protocol::ByteView payload, Command answer,
                                            std::optional<Command> other, int timeout_ms) {
  // Packets already queued are looked at first, so an answer that arrived with an earlier receive
  // is not lost.
  if (!send(command, payload)) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool alive = true;
  while (true) {
    while (auto packet = next()) {
      const uint16_t got = packet->command();
      // An idle warning is answered even mid-request, so the server keeps the scanner; any other
      // packet that is not the answer is dropped.
      if (got == protocol::code(Command::IdleWarning)) {
        answer_idle_warning(packet->payload);
      } else if (got == protocol::code(answer) || (other && got == protocol::code(*other))) {
        return packet;
      } else if (got == protocol::code(Command::ConnectionClosed)) {
        return std::nullopt;
      }
    }
    // Once the stream has closed or faulted, the queued packets above have been seen, so nothing
    // more can come.
    if (!alive || !stream_ok()) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // The deadline is fixed at the send, so packets that are skipped do not extend the wait.
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      debug(1, "no answer to %s", protocol::command_name(protocol::code(command)));
      return std::nullopt;
    }
    // Packets that came before a close are still handled.
    alive = receive(64);
  }
}

}  // namespace talvik::sane_backend
