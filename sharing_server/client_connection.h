// ClientConnection: one accepted TCP connection of the scanner service, with
// its state (2 idle, 3 scanning), its packet reader and its peer.
//
// Sends never block the server's thread: packets go into the connection's
// output queue (common/output_queue.h), which the socket's writable
// notification drains. While the queue is full the server takes no further
// requests from this peer. A send that fails, or a queue that makes no
// progress for the send time-out, leaves the byte stream cut inside a packet:
// the connection is then broken and the server closes it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/output_queue.h"
#include "common/protocol/packet.h"
#include "common/protocol/stream_reader.h"
#include "common/socket.h"
#include "sharing_server/idle_monitor.h"

namespace talvik::hallbeck {

// A peer that does not drain its socket for this long is given up (its queue
// holds only its own answers: the other clients are served meanwhile).
inline constexpr int kSendTimeoutMs = 10000;
// A connection's output queue counts as full from this many bytes on: small
// answers to a peer that reads nothing stop there; one image block or file
// chunk beyond it is the most that waits above it.
inline constexpr size_t kOutputQueueBound = 64 * 1024;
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
  bool broken() const { return output_.failed(); }
  // Set once the server has taken the connection out of its list.
  bool closed() const { return closed_; }
  void mark_closed() { closed_ = true; }
  // Back-pressure: the server serves no further request while this holds.
  bool output_full() const { return output_.full(); }
  size_t output_queued() const { return output_.queued(); }
  // `room`: a full queue drained below its bound; `failed`: the queue gave
  // up; `empty`: its last byte went out.
  void set_output_hooks(std::function<void()> room, std::function<void()> failed,
                        std::function<void()> empty) {
    output_.set_hooks({std::move(room), std::move(failed), std::move(empty)});
  }
  // The last packets out before the server closes the connection itself.
  bool flush(int timeout_ms) { return output_.flush(timeout_ms); }
  // Dotted address of the peer, and "[address:port]" for log lines.
  const std::string& address() const { return address_; }
  // True when the peer runs on the server's own PC: it came over loopback or
  // from the address it connected to. A computer name is only what the peer
  // claims; this is what the network says.
  bool from_own_pc() const { return own_pc_; }
  const char* tag() const { return tag_.c_str(); }

  // False when the connection is broken (the packet is then dropped).
  bool send(protocol::Command command, std::span<const uint8_t> payload = {});
  // A packet already laid out (header included) in the caller's buffer; copied.
  bool send_raw(std::span<const uint8_t> packet);
  // A packet laid out in a buffer that the queue borrows until its last byte
  // is out: `release` then runs (also when the packet is dropped).
  bool send_borrowed(std::span<const uint8_t> packet, std::function<void()> release);
  bool send_idle_warning(uint16_t idle_minutes, uint16_t confirm_minutes) override;

  // For connections accepted from now on (tests shorten it).
  static void set_send_timeout_ms(int timeout_ms);
  static int send_timeout_ms();

 private:
  bool queued(bool ok, size_t bytes);

  Socket socket_;
  protocol::PacketStreamReader reader_;
  uint16_t version_;
  OutputQueue output_;
  int state_;
  bool closed_ = false;
  bool failure_logged_ = false;
  std::string address_;
  bool own_pc_ = false;
  std::string tag_;
};

}  // namespace talvik::hallbeck
