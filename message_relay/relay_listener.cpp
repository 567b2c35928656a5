#include "message_relay/relay_listener.h"

#include "common/log.h"
#include "common/profile.h"
#include "common/protocol/byte_order.h"
#include "common/protocol/limits.h"
#include "common/protocol/stream_reader.h"
#include "message_relay/relay_send.h"

namespace talvik::dunmere {

using talvik::protocol::PacketStreamReader;
using talvik::protocol::ReadResult;

namespace {

// Our senders send at most 1023 bytes and typed replies are bounded by the
// edit field; one limit for every command keeps unknown commands (ignored)
// from dropping a stream while a huge declared length still does.
constexpr uint32_t kMaxPayload = talvik::protocol::kMaxRelayTextPayload;
constexpr int kListenBacklog = 5;
// A connection's reader allocates at most this much beyond the bytes it holds,
// so that headers announcing large texts cost only what really arrives.
constexpr size_t kReaderGrowthAhead = 16 * 1024;

}  // namespace

struct RelayListener::Connection {
  intptr_t id = 0;
  talvik::Socket socket;
  PacketStreamReader reader{kMaxPayload};
  std::string address;
  uint16_t peer_port = 0;
  bool finished = false;
};

RelayListener::RelayListener(PeerNameTable& peers, Hooks hooks) : peers_(peers), hooks_(std::move(hooks)) {}

RelayListener::~RelayListener() {
  close();
}

int RelayListener::listen(uint16_t port) {
  listening_.close();
  int result = listening_.create(talvik::Socket::Kind::Stream, port);
  if (result == talvik::kSocketOk) result = listening_.listen(kListenBacklog);
  if (result != talvik::kSocketOk) {
    listening_.close();
    // A failed bind or listen: in use and no buffers keep their codes, the rest is 0.
    return result == talvik::kSocketAddressInUse || result == talvik::kSocketNoBuffers
               ? result
               : talvik::kSocketFailed;
  }
  listening_.on_readable([this] { accept_pending(); });
  talvik::log::info("listening on port %u", this->port().value_or(port));
  return talvik::kSocketOk;
}

std::optional<uint16_t> RelayListener::port() const {
  auto local = listening_.local();
  return local ? std::optional<uint16_t>(local->port) : std::nullopt;
}

void RelayListener::close() {
  listening_.close();
  connections_.clear();
}

void RelayListener::accept_pending() {
  auto connection = std::make_unique<Connection>();
  if (listening_.accept(connection->socket) != talvik::kSocketOk) return;
  connection->id = next_id_++;
  connection->reader.limit_growth_ahead(kReaderGrowthAhead);
  if (auto peer = connection->socket.peer()) {
    connection->address = peer->address;
    connection->peer_port = peer->port;
  }
  if (record_file_) {
    talvik::profile::write_int(*record_file_, "Connection", connection->address, connection->peer_port);
  }
  intptr_t id = connection->id;
  connection->socket.on_readable([this, id] { read_from(id); });
  connection->socket.on_closed([this, id] {
    auto found = connections_.find(id);
    if (found != connections_.end()) finish(*found->second);
  });
  connections_[id] = std::move(connection);
}

void RelayListener::read_from(intptr_t connection_id) {
  auto found = connections_.find(connection_id);
  if (found == connections_.end() || found->second->finished) return;
  Connection& connection = *found->second;
  switch (connection.reader.read_from(connection.socket)) {
    case ReadResult::Received:
      handle_packets(connection);
      break;
    case ReadResult::Nothing:
      break;
    case ReadResult::Closed:
    case ReadResult::Error:
    case ReadResult::NoMemory:
      finish(connection);
      break;
  }
}

void RelayListener::handle_packets(Connection& connection) {
  while (auto packet = connection.reader.next()) {
    if (packet->command() == kCmdRelayIdentity) {
      // Only a whole identity names its sender: the first name of an address
      // stays, so a short forged one must not blank it.
      if (auto name = talvik::protocol::decode_relay_identity(packet->payload)) {
        peers_.remember(connection.address, name->substr(0, kIdentityNameWidth - 1));
      } else {
        talvik::log::warn("[%s:%u] identity of %zu bytes ignored", connection.address.c_str(),
                          connection.peer_port, packet->payload.size());
      }
    } else if (packet->command() == kCmdRelayText) {
      ReceivedText received{connection.address, peers_.name_of(connection.address),
                            talvik::protocol::load_text(packet->payload, 0, packet->payload.size())};
      talvik::log::info("[%s:%u] text from \"%s\": \"%s\"", connection.address.c_str(), connection.peer_port,
                        escape_for_log(received.name).c_str(), escape_for_log(received.text).c_str());
      if (hooks_.on_text) hooks_.on_text(received);
    }
  }
  if (connection.reader.fault() != talvik::protocol::StreamFault::None) {
    talvik::log::warn("[%s:%u] not a relay stream, dropped", connection.address.c_str(),
                      connection.peer_port);
    finish(connection);
  }
}

void RelayListener::finish(Connection& connection) {
  if (connection.finished) return;
  connection.finished = true;
  connection.socket.shutdown_both();
  if (hooks_.on_closed) hooks_.on_closed(connection.id);
}

void RelayListener::drop(intptr_t connection_id) {
  connections_.erase(connection_id);
}

}  // namespace talvik::dunmere
