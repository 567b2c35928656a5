// Every payload and record decoder checked against an independent reading of
// its layout, and the packets of a stream handled as the server and the
// client library handle them (the matching decoder for each command, in the
// state the receiver is in).
#pragma once

#include <cstdint>

#include "common/protocol/commands.h"
#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"

namespace fuzz {

using talvik::protocol::ByteView;

// Runs each payload, record and hand-off decoder on `bytes`.
void check_all_decoders(ByteView bytes);

// The hand-off record through the utility's codec and the relay's own.
void check_hand_off(ByteView bytes);

// What the server keeps between the packets of one connection.
struct ServerModel {
  int state = talvik::protocol::kStateIdle;
};

// What the client keeps between packets: its state, the outstanding
// ReadLines and the scan's bytes per line, which bound the next ImageBlock.
struct ClientModel {
  int state = talvik::protocol::kStateIdle;
  uint32_t lines_requested = 0;
  uint32_t bytes_per_line = 0;
};

void handle_as_server(const talvik::protocol::Packet& packet, ServerModel& server);
void handle_as_client(const talvik::protocol::Packet& packet, ClientModel& client);

}  // namespace fuzz
