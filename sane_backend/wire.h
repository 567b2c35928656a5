// The scanner service as the backend speaks it: plain POSIX sockets and the
// codecs of common/protocol, no event loop of its own, so that any thread of
// any front end may call in.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"
#include "common/protocol/records.h"

namespace talvik::sane_backend {

using Clock = std::chrono::steady_clock;

// This PC's name as servers see it (at most 31 characters).
std::string computer_name();

// A sharing server that answered a discovery request.
struct ServerAddress {
  std::string name;     // its computer name
  std::string address;  // dotted IPv4 address it answered from
  uint16_t port = 0;    // its TCP port
};

// A search for sharing servers: a discovery request broadcast on `udp_port`
// (when `broadcast`) and sent to each host of `direct`, answers collected
// until `window_ms` has passed, or sooner: when every host of `direct` has
// answered (`until_direct`), or when the server `until_name` has.
struct Search {
  uint16_t udp_port = 0;
  bool broadcast = true;
  std::vector<std::string> direct;
  uint32_t window_ms = 0;
  bool until_direct = false;
  std::string until_name;
};
struct Found {
  std::vector<ServerAddress> servers;   // in order of arrival, each once
  std::vector<std::string> unanswered;  // hosts of `direct` that did not answer
};
Found discover(const Search& search);

// A packet as a Connection received it. The lines of an ImageBlock are
// received straight into `lines`, a buffer of the owner's (no copy on the way
// to the front end); its payload then holds the 12-byte block header only.
struct Received {
  protocol::PacketHeader header;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> lines;

  uint16_t command() const { return header.command; }
  bool is(protocol::Command command) const { return header.command == protocol::code(command); }
};

// One TCP connection to a sharing server. Packets are cut out of the stream
// here: the limits of common/protocol/limits.h bound every length before
// anything is allocated for it, and a stream that does not start with the
// packet magic or announces more is dropped.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects within `timeout_ms`; false when the server cannot be reached.
  bool open(const std::string& address, uint16_t port, int timeout_ms);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(protocol::Command command, protocol::ByteView payload = {});
  // Sends `command` and waits for a packet of `answer` (or, when given,
  // `other`), answering idle warnings and skipping anything else on the way.
  std::optional<Received> request(protocol::Command command, protocol::ByteView payload,
                                  protocol::Command answer,
                                  std::optional<protocol::Command> other = std::nullopt,
                                  int timeout_ms = 10000);

  // Reads what the socket holds (at most `receives` receives without
  // waiting); false when the connection closed, failed or sent a bad stream.
  bool receive(int receives);
  // The packets completed so far, in order.
  std::optional<Received> next();
  bool stream_ok() const { return !fault_; }
  // Where the lines of an ImageBlock go: a buffer to reuse, or an empty one.
  void set_lines_buffers(std::function<std::vector<uint8_t>()> source) { lines_buffers_ = std::move(source); }

  // The largest ImageBlock expected: the reader drops a stream that announces more.
  void allow_image_block(uint32_t lines, uint32_t bytes_per_line);
  // Answers an idle warning the way a user who is not asked would: keep the scanner.
  void answer_idle_warning(protocol::ByteView payload);

 private:
  uint32_t limit(uint16_t command) const;
  // `count` more bytes of the piece being received have arrived; false on a bad stream.
  bool advance(size_t count);
  void complete();

  enum class Piece { Header, Payload, Lines };
  int fd_ = -1;
  uint32_t image_block_limit_ = 0;
  Piece piece_ = Piece::Header;
  std::array<uint8_t, protocol::kHeaderSize> head_{};
  size_t got_ = 0;  // bytes of the current piece
  Received current_;
  std::deque<Received> done_;
  bool fault_ = false;
  std::function<std::vector<uint8_t>()> lines_buffers_;
};

}  // namespace talvik::sane_backend
