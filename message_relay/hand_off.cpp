/*
 * Converts a hand-off between its two texts and its fixed-size block. Encoding stores the
 * destination at offset 0 and the message at kMessageOffset in a zeroed block. Decoding accepts
 * only blocks of exactly kHandOffSize.
 */
#include "message_relay/hand_off.h"

#include "common/protocol/byte_order.h"

namespace dunmere {

std::array<uint8_t, kHandOffSize> encode_hand_off(const HandOff& hand_off) {
  std::array<uint8_t, kHandOffSize> block{};
  talvik::protocol::store_text(block, 0, kDestinationWidth, hand_off.destination);
  talvik::protocol::store_text(block, kMessageOffset, kMessageWidth, hand_off.message);
  return block;
}

std::optional<HandOff> decode_hand_off(std::span<const uint8_t> block) {
  if (block.size() != kHandOffSize) return std::nullopt;
  return HandOff{talvik::protocol::load_text(block, 0, kDestinationWidth),
                 talvik::protocol::load_text(block, kMessageOffset, kMessageWidth)};
}

}  // namespace dunmere
