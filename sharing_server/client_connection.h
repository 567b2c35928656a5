// ClientConnection: one accepted TCP connection of the scanner service, with
// its state (2 idle, 3 scanning), its packet reader and its peer.
//
// Sends are whole packets through one blocking send with a bounded wait. A
// send that fails or times out leaves the byte stream cut inside a packet, so
// the connection is marked broken and the server closes it after the request.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/protocol/packet.h"
#include "common/protocol/stream_reader.h"
#include "common/socket.h"
#include "sharing_server/idle_monitor.h"

namespace talvik::hallbeck {

// A peer that does not drain its socket for this long is given up (the
// server is single-threaded: every other client waits meanwhile).
inline constexpr int kSendTimeoutMs = 10000;
// A connection's reader allocates at most this much beyond the bytes it holds:
// a header announcing a large BeginScan costs its bytes, not its length, so
// many connections that announce and never send cannot exhaust the server.
inline constexpr size_t kReaderGrowthAhead = 16 * 1024;

class ClientConnection : public IdleClient {
 public:
  ClientConnection(Socket socket, uint16_t version);

  Socket& socket() { return socket_; }
  protocol::PacketStreamReader& reader() { return reader_; }
  int state() const { return state_; }
  void set_state(int state) { state_ = state; }
  bool broken() const { return broken_; }
  // Dotted address of the peer, and "[address:port]" for log lines.
  const std::string& address() const { return address_; }
  // True when the peer runs on the server's own PC: it came over loopback or
  // from the address it connected to. A computer name is only what the peer
  // claims; this is what the network says.
  bool from_own_pc() const { return own_pc_; }
  const char* tag() const { return tag_.c_str(); }

  bool send(protocol::Command command, std::span<const uint8_t> payload = {});
  // A packet already laid out (header included) in the caller's buffer.
  bool send_raw(std::span<const uint8_t> packet);
  bool send_idle_warning(uint16_t idle_minutes, uint16_t confirm_minutes) override;

  static void set_send_timeout_ms(int timeout_ms);

 private:
  Socket socket_;
  protocol::PacketStreamReader reader_;
  uint16_t version_;
  int state_;
  bool broken_ = false;
  std::string address_;
  bool own_pc_ = false;
  std::string tag_;
};

}  // namespace talvik::hallbeck
