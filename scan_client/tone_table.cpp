/*
 * Parses a tone table file into the bytes and size code that a scan block carries. load_tone_table
 * reads the numbers, at most one more than the largest table holds, and rejects any value above
 * the limit for the bit depth. It then checks that the count splits evenly into `channels` tables
 * whose length size_code_for accepts. Last, it packs each value into one byte, or two with the low
 * byte first.
 */
#include "tone_table.h"

#include <fstream>

#include "common/scanner_manager/size_rules.h"

namespace talvik::scan {
namespace {

namespace sm = talvik::scanner_manager;

constexpr uint32_t kEntriesPerCode = 256;
constexpr uint16_t kLargestPlainCode = sm::kFullToneTableCode - 1;
// The largest table: the full table for each of three channels.
constexpr size_t kMaxValues = size_t{sm::kMaxToneEntries} * 3;

// Accepts exactly kMaxToneEntries, or a positive multiple of 256 whose quotient is at most
// kLargestPlainCode. For example, 300 fails because 300 % 256 is not 0.
std::optional<uint16_t> size_code_for(size_t entries) {
  if (entries == sm::kMaxToneEntries) return sm::kFullToneTableCode;
  if (entries == 0 || entries % kEntriesPerCode != 0 || entries / kEntriesPerCode > kLargestPlainCode) {
    return std::nullopt;
  }
  return sm::tone_size_code(static_cast<uint32_t>(entries));
}

}  // namespace

std::optional<ToneTable> load_tone_table(const std::filesystem::path& file, uint16_t channels, uint16_t bits,
                                         std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read tone table " + file.string();
    return std::nullopt;
  }
  const bool wide = bits > 8;
  const unsigned long limit = wide ? 65535 : 255;
  std::vector<uint32_t> values;
  unsigned long value = 0;
  // The size check stops reading one value past kMaxValues. A longer file therefore ends the loop
  // before end of file and is rejected below.
  while (values.size() <= kMaxValues && in >> value) {
    if (value > limit) {
      error = "tone table value " + std::to_string(value) + " exceeds " + std::to_string(limit);
      return std::nullopt;
    }
    values.push_back(static_cast<uint32_t>(value));
  }
  // A token that is not a number also stops `>>` without setting eof.
  if (!in.eof()) {
    error = "tone table " + file.string() + " is not a list of numbers (or too long)";
    return std::nullopt;
  }
  // 768 values with 3 channels give 256 per channel and pass. 770 values fail the modulus test
  // before size_code_for runs.
  auto code = values.size() % channels == 0 ? size_code_for(values.size() / channels) : std::nullopt;
  if (!code) {
    error = "tone table needs 256 x n (n <= 127) or 65536 entries per channel, " + std::to_string(channels) +
            " channel(s); it has " + std::to_string(values.size()) + " values";
    return std::nullopt;
  }
  ToneTable table;
  table.size_code = *code;
  // 4660 (0x1234) is stored as 0x34 then 0x12 when `wide`, and as 0x34 alone otherwise.
  for (uint32_t v : values) {
    table.bytes.push_back(static_cast<uint8_t>(v));
    if (wide) table.bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return table;
}

}  // namespace talvik::scan
