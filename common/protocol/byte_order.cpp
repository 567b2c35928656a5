/*
 * Handles fixed-width, NUL-terminated text fields inside byte spans; copy_text loads a field and
 * stores it again, so the copy stops at the source's NUL and is cut to fit the target.
 */
#include "common/protocol/byte_order.h"

#include <algorithm>
#include <cstring>

namespace talvik::protocol {

std::string load_text(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  const auto field = bytes.subspan(offset, width);
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

void store_text(std::span<uint8_t> bytes, size_t offset, size_t width, std::string_view text) {
  const auto field = bytes.subspan(offset, width);
  std::fill(field.begin(), field.end(), uint8_t{0});
  // With width 0 there is no room even for the terminator, and width - 1 would wrap.
  if (width == 0) return;
  // An embedded NUL ends the text, as it would for any reader of the field.
  const size_t length = std::min({text.size(), width - 1, text.find('\0')});
  std::memcpy(field.data(), text.data(), length);
}

void copy_text(std::span<uint8_t> to, size_t to_offset, size_t to_width, std::span<const uint8_t> from,
               size_t from_offset, size_t from_width) {
  store_text(to, to_offset, to_width, load_text(from, from_offset, from_width));
}

}  // namespace talvik::protocol
