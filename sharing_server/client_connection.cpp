#include "sharing_server/client_connection.h"

#include "common/log.h"
#include "common/protocol/commands.h"
#include "common/protocol/limits.h"
#include "common/protocol/payloads.h"

namespace talvik::hallbeck {

namespace {
int send_timeout_ms = kSendTimeoutMs;
}

void ClientConnection::set_send_timeout_ms(int timeout_ms) {
  send_timeout_ms = timeout_ms;
}

ClientConnection::ClientConnection(Socket socket, uint16_t version)
    : socket_(std::move(socket)),
      reader_(protocol::server_payload_limit),
      version_(version),
      state_(protocol::kStateIdle) {
  reader_.limit_growth_ahead(kReaderGrowthAhead);
  if (const auto peer = socket_.peer()) {
    address_ = peer->address;
    const auto local = socket_.local();
    own_pc_ = peer->address.rfind("127.", 0) == 0 || (local && local->address == peer->address);
    tag_ = "[" + peer->address + ":" + std::to_string(peer->port) + "]";
  } else {
    tag_ = "[?]";
  }
}

bool ClientConnection::send(protocol::Command command, std::span<const uint8_t> payload) {
  return send_raw(protocol::build_packet(version_, command, payload));
}

bool ClientConnection::send_raw(std::span<const uint8_t> packet) {
  if (broken_) return false;
  if (socket_.send_all(packet, send_timeout_ms)) return true;
  broken_ = true;
  log::warn("%s send of %zu bytes failed; closing the connection", tag(), packet.size());
  return false;
}

bool ClientConnection::send_idle_warning(uint16_t idle_minutes, uint16_t confirm_minutes) {
  log::info("%s idle warning (%u min idle, %u min to answer)", tag(), idle_minutes, confirm_minutes);
  return send(protocol::Command::IdleWarning, protocol::encode_idle_warning({idle_minutes, confirm_minutes}));
}

}  // namespace talvik::hallbeck
