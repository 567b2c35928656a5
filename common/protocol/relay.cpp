/*
 * Frames the two relay packets with kRelayProtocolVersion. The identity packet puts the computer
 * name at offset 102 of a 134-byte payload, and the text packet carries the raw text bytes.
 */
#include "common/protocol/relay.h"

#include "common/protocol/byte_order.h"

namespace talvik::protocol {

Bytes build_relay_identity(std::string_view computer_name) {
  Bytes payload(kRelayIdentitySize);
  store_text(payload, kRelayNameOffset, kComputerNameWidth, computer_name);
  return build_packet(kRelayProtocolVersion, kRelayIdentity, payload);
}

std::optional<std::string> decode_relay_identity(ByteView payload) {
  if (payload.size() != kRelayIdentitySize) return std::nullopt;
  return load_text(payload, kRelayNameOffset, kComputerNameWidth);
}

Bytes build_relay_text(std::string_view text) {
  // The characters are viewed as bytes and no terminator is added, so an empty text gives an empty
  // payload.
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return build_packet(kRelayProtocolVersion, kRelayText, bytes);
}

std::string decode_relay_text(ByteView payload) {
  // The text field spans the whole payload, and reading stops at the first NUL if there is one.
  return load_text(payload, 0, payload.size());
}

}  // namespace talvik::protocol
