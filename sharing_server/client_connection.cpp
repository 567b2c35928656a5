/*
 * Builds each accepted connection's reader, output queue and peer identity, and routes every send
 * path through the output queue. Each send result then passes through one helper that logs the
 * first failure. A file-wide send time-out is captured when each connection is constructed.
 */
#include "sharing_server/client_connection.h"

#include "common/log.h"
#include "common/protocol/commands.h"
#include "common/protocol/limits.h"
#include "common/protocol/payloads.h"

namespace talvik::hallbeck {

namespace {
// Read only in the constructor, so a change affects only connections created afterwards.
int send_timeout = kSendTimeoutMs;
}

void ClientConnection::set_send_timeout_ms(int timeout_ms) {
  send_timeout = timeout_ms;
}

int ClientConnection::send_timeout_ms() {
  return send_timeout;
}

ClientConnection::ClientConnection(Socket socket, uint16_t version)
    : socket_(std::move(socket)),
      reader_(protocol::server_payload_limit),
      version_(version),
      output_(socket_, kOutputQueueBound, send_timeout),
      state_(protocol::kStateIdle) {
  // Limits how far the reader allocates beyond the bytes it already holds.
  reader_.limit_growth_ahead(kReaderGrowthAhead);
  if (const auto peer = socket_.peer()) {
    address_ = peer->address;
    const auto local = socket_.local();
    // The peer counts as local when its address starts with "127." or equals the address this
    // socket is bound to locally.
    own_pc_ = peer->address.rfind("127.", 0) == 0 || (local && local->address == peer->address);
    tag_ = "[" + peer->address + ":" + std::to_string(peer->port) + "]";
  } else {
    tag_ = "[?]";
  }
}

bool ClientConnection::send(protocol::Command command, std::span<const uint8_t> payload) {
  // The logged size is the payload size, not the size of the whole packet.
  return queued(output_.push(protocol::build_packet(version_, command, payload)), payload.size());
}

bool ClientConnection::send_raw(std::span<const uint8_t> packet) {
  return queued(output_.push(std::vector<uint8_t>(packet.begin(), packet.end())), packet.size());
}

bool ClientConnection::send_borrowed(std::span<const uint8_t> packet, std::function<void()> release) {
  return queued(output_.push(packet, std::move(release)), packet.size());
}

bool ClientConnection::queued(bool ok, size_t bytes) {
  // Only the first failure is logged, although later sends on a broken queue keep returning false.
  if (!ok && !failure_logged_) {
    failure_logged_ = true;
    log::warn("%s send of %zu bytes failed; closing the connection", tag(), bytes);
  }
  return ok;
}

bool ClientConnection::send_idle_warning(uint16_t idle_minutes, uint16_t confirm_minutes) {
  log::info("%s idle warning (%u min idle, %u min to answer)", tag(), idle_minutes, confirm_minutes);
  return send(protocol::Command::IdleWarning, protocol::encode_idle_warning({idle_minutes, confirm_minutes}));
}

}  // namespace talvik::hallbeck
