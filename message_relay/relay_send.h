// Sending one text to another PC's relay: one short TCP connection carrying
// RelayIdentity (the local computer name) then RelayText, then closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/relay.h"
#include "message_relay/name_lookup.h"

namespace talvik::dunmere {

// Relay commands inside the service packet framing (version 100).
constexpr uint16_t kCmdRelayIdentity = talvik::protocol::kRelayIdentity;
constexpr uint16_t kCmdRelayText = talvik::protocol::kRelayText;
constexpr size_t kIdentityPayloadSize = talvik::protocol::kRelayIdentitySize;
constexpr size_t kIdentityNameOffset = talvik::protocol::kRelayNameOffset;
constexpr size_t kIdentityNameWidth = 32;

// A destination that neither accepts nor refuses must not hold the sender (and
// the utility waiting on message 1084) for long.
constexpr int kConnectTimeoutMs = 8000;
// A receiver that stops reading must not hold it either: the bytes it does
// not take at once go out from the main loop, and are given up after this
// long without progress.
constexpr int kSendTimeoutMs = 10000;
constexpr size_t kSendQueueBound = 64 * 1024;

// How deliveries resolve a computer name that the system's resolver does not
// know: the discovery port and window ([Port] UDP, [TimeOut] UDP).
void set_name_lookup(const DiscoveryLookup& lookup);

// Connects and hands both packets to the network without waiting for the
// receiver; the socket wrapper's result code (1 delivered, 0 other failure,
// -1 .. -5 as the wrapper defines). The destination is an address or a
// computer name (resolve_destination); an empty one, or a name nobody knows,
// fails with 0 before a connection is tried. What the kernel does not take at once is sent from the
// main loop, and the connection closed after it.
int deliver_text(const std::string& destination, uint16_t port, const std::string& text,
                 int connect_timeout_ms = kConnectTimeoutMs);
// Deliveries still draining from the main loop.
size_t lingering_deliveries();

// The message box text for a failed delivery code.
std::string delivery_failure_text(int code);

// Send of the relay: deliver_text, logged; on failure the error box (caption
// "Talvik Dunmere") is shown. 1 when delivered, else 0.
int send_text(const std::string& destination, uint16_t port, const std::string& text);

}  // namespace talvik::dunmere
