// Size rules of the scanner manager interface: how many bytes a tone table
// and an image line take, and the device code an open call expects. They
// hold for every pointer width. Header-only.
#pragma once

#include <cstdint>

namespace talvik::scanner_manager {

// The one tone table size code that does not scale by 256.
constexpr uint16_t kFullToneTableCode = 128;
constexpr uint32_t kMaxToneEntries = 65536;

// Tone table size code to entries per channel: 0 = no table, 128 = 65536,
// else code x 256.
constexpr uint32_t tone_entries(uint16_t size_code) {
  if (size_code == kFullToneTableCode) return kMaxToneEntries;
  return static_cast<uint32_t>(size_code) * 256;
}

// The size code for `entries` per channel (a count of 32768 to 33023 gives
// 128, which the manager reads as 65536 entries).
constexpr uint16_t tone_size_code(uint32_t entries) {
  const uint32_t code = entries / 256;
  return static_cast<uint16_t>(code == 256 ? kFullToneTableCode : code);
}

// Bytes of a tone table of `entries` per channel: one byte an entry up to 8
// bits per channel and two (little-endian) above, three consecutive tables
// for colour. 64-bit: the entry count may come from the network.
constexpr uint64_t tone_table_bytes(uint32_t entries, uint16_t bits, bool colour) {
  return uint64_t{entries} * (bits > 8 ? 2 : 1) * (colour ? 3 : 1);
}

// Bytes of one image line: 1-bit lineart is packed eight pixels to a byte
// (first pixel in the high bit, 1 = white); deeper samples take (bits + 7) / 8
// bytes each, 16-bit ones little-endian.
constexpr uint32_t bytes_per_line(uint32_t pixels, uint16_t bits, uint16_t channels) {
  if (bits == 1) return (pixels + 7) / 8 * channels;
  return pixels * channels * ((bits + 7u) / 8u);
}

// The device code that function 0 expects, derived from the low byte of the
// chain entry's device identifier: 0x4000 + 37 x low byte. Never zero,
// different for each low byte.
constexpr uint16_t device_code(int32_t device_identifier) {
  constexpr uint16_t kBase = 0x4000;
  constexpr uint16_t kFactor = 37;
  return static_cast<uint16_t>(kBase + kFactor * (static_cast<uint32_t>(device_identifier) & 0xFFu));
}

}  // namespace talvik::scanner_manager
