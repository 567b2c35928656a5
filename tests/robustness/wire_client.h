// Plain-socket clients for load and hostile-client tests: a blocking TCP
// connection that speaks the service framing, and a datagram socket for
// discovery requests. No main loop, usable many at a time from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/protocol/packet.h"
#include "common/protocol/stream_reader.h"

namespace talvik::robust {

using ByteView = std::span<const uint8_t>;

class WireClient {
 public:
  WireClient();
  ~WireClient();
  WireClient(WireClient&& other) noexcept;
  WireClient& operator=(WireClient&&) = delete;
  WireClient(const WireClient&) = delete;

  // `receive_buffer` > 0 shrinks SO_RCVBUF before connecting (a peer that
  // barely reads); the connect waits at most `timeout_ms`.
  bool connect(const std::string& address, uint16_t port, int timeout_ms = 10000, int receive_buffer = 0);
  void close();
  int fd() const { return fd_; }
  bool closed() const { return closed_; }

  bool send_bytes(ByteView bytes);
  bool send(protocol::Command command, ByteView payload = {});
  // Without waiting: false when the socket's buffer is full or the peer is gone.
  bool try_send_bytes(ByteView bytes);

  // Reads what is there now into the packet reader; false once closed.
  bool pump();
  std::optional<protocol::Packet> next() { return reader_.next(); }
  // The next packet within `timeout_ms`; nullopt on time-out or close.
  std::optional<protocol::Packet> receive(int timeout_ms);
  // True once the peer closed the connection (reading and dropping what comes).
  bool wait_closed(int timeout_ms);

 private:
  int fd_ = -1;
  bool closed_ = false;
  protocol::PacketStreamReader reader_;
};

// A UDP socket with broadcast enabled, bound to any port.
class Datagram {
 public:
  Datagram();
  ~Datagram();
  Datagram(const Datagram&) = delete;
  Datagram& operator=(const Datagram&) = delete;
  bool send_to(const std::string& address, uint16_t port, ByteView bytes);
  // One datagram within `timeout_ms` (0: only what is there), its size or -1.
  long receive(std::span<uint8_t> buffer, int timeout_ms);

 private:
  int fd_ = -1;
};

std::string hex(ByteView bytes);

}  // namespace talvik::robust
