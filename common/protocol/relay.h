// Packets of the message relay: the service packet framing with the relay's
// version (100). A sender writes RelayIdentity then RelayText on one short
// connection; receivers ignore the version and any other command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"

namespace talvik::protocol {

inline constexpr uint16_t kRelayIdentity = 1;
inline constexpr uint16_t kRelayText = 21;

// RelayIdentity: a 134-byte discovery record with only the name at 102 (the
// first 102 payload bytes zero); 143 bytes on the wire.
inline constexpr size_t kRelayIdentitySize = 134;
inline constexpr size_t kRelayNameOffset = 102;

Bytes build_relay_identity(std::string_view computer_name);
// The sender's name; nullopt unless the payload is 134 bytes.
std::optional<std::string> decode_relay_identity(ByteView payload);

// RelayText: the text bytes without a terminator; N = text length (0 allowed).
Bytes build_relay_text(std::string_view text);
// The text up to its first NUL, if the payload holds one.
std::string decode_relay_text(ByteView payload);

}  // namespace talvik::protocol
