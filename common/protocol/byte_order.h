// Little-endian field access and fixed-width text fields for the packet and
// record codecs. Every multi-byte integer on the wire is little-endian whatever
// the host; nothing here depends on the pointer size.
//
// Callers pass spans that cover the field: the helpers never read or write
// outside the span they are given (a span that is too short is a programming
// error of the codec, checked by the codecs' size validation before any access).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talvik::protocol {

inline uint16_t load_u16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint32_t load_u32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

inline void store_u16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void store_u32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Text of a fixed-width field: the bytes up to the first NUL, or the whole
// field when it holds none (the field is never read past its width).
std::string load_text(std::span<const uint8_t> bytes, size_t offset, size_t width);

// Writes `text` into a fixed-width field: at most width - 1 bytes, the rest of
// the field zero, so the field is always terminated.
void store_text(std::span<uint8_t> bytes, size_t offset, size_t width, std::string_view text);

// The text of a field, as load_text, re-stored into a field of another record
// (a string copy that stops at the terminator and keeps the target terminated).
void copy_text(std::span<uint8_t> to, size_t to_offset, size_t to_width, std::span<const uint8_t> from,
               size_t from_offset, size_t from_width);

}  // namespace talvik::protocol
