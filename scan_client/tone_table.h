// Tone table files: whitespace-separated decimal numbers, the table of each
// channel in turn (red, green, blue for colour), 256 x n entries per channel
// (n from 1 to 127) or 65536. Values are 0..255 for 8-bit scans (and lineart),
// 0..65535 for 16-bit ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvik::scan {

struct ToneTable {
  uint16_t size_code = 0;      // the block's code: entries / 256, 128 for 65536
  std::vector<uint8_t> bytes;  // one byte an entry, or two (little-endian) above 8 bits
};

// Reads a table for `channels` channels of `bits` bits; nullopt with `error` set
// when the file is unreadable or does not fit.
std::optional<ToneTable> load_tone_table(const std::filesystem::path& file, uint16_t channels, uint16_t bits,
                                         std::string& error);

}  // namespace talvik::scan
