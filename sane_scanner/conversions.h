// Pure rules of the SANE bridge: identifiers, units, statuses and the line
// format, kept apart from libsane calls so that they can be tested alone.
//
// Identifier of a model: FNV-1a (32 bits) of vendor, a zero byte and model,
// folded into 0x1000..0xEFFF (0x1000 + hash % 0xE000). The same vendor and
// model always give the same identifier, on every PC and every build; the
// value is a nonzero u16 and never -1 (no device).
#pragma once

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace talvik::sane_scanner {

constexpr int32_t kFirstIdentifier = 0x1000;
constexpr int32_t kIdentifierSpan = 0xE000;

constexpr int32_t model_identifier(std::string_view vendor, std::string_view model) {
  uint32_t hash = 2166136261u;
  auto mix = [&hash](unsigned char c) { hash = (hash ^ c) * 16777619u; };
  for (char c : vendor) mix(static_cast<unsigned char>(c));
  mix(0);
  for (char c : model) mix(static_cast<unsigned char>(c));
  return kFirstIdentifier + static_cast<int32_t>(hash % kIdentifierSpan);
}

// Thousandths of an inch to millimetres as SANE_Fixed (16.16), truncated the
// way SANE_FIX truncates the decimal millimetres a front end types.
constexpr SANE_Fixed mil_to_fixed_mm(uint32_t mil) {
  return static_cast<SANE_Fixed>(uint64_t{mil} * 254 * 65536 / 10000);
}
constexpr uint32_t fixed_mm_to_mil(SANE_Fixed mm) {
  return mm <= 0 ? 0 : static_cast<uint32_t>(uint64_t(mm) * 10000 / (254 * 65536));
}
// Thousandths of an inch to device pixels at `dpi`.
constexpr SANE_Word mil_to_pixels(uint32_t mil, uint32_t dpi) {
  return static_cast<SANE_Word>(uint64_t{mil} * dpi / 1000);
}

// The manager status nearest to a SANE status (good and EOF are not failures).
int32_t manager_status(SANE_Status status);
// A short text (at most 38 characters) for GetErrorMsg.
const char* status_text(SANE_Status status);

// Turns `bytes` of SANE samples into the block's format in place: 16-bit
// samples from the machine's order to little-endian, lineart from SANE's
// 1 = black to the block's 1 = white.
void to_block_samples(uint8_t* data, size_t bytes, int bits);

// Tone tables of the block (`entries` per channel, one byte an entry up to 8
// bits, two little-endian above; three tables for colour): sample v of
// channel c becomes entry v x (entries - 1) / max of table c, clipped to max.
class ToneMap {
 public:
  ToneMap() = default;
  ToneMap(const uint8_t* table, uint32_t entries, int bits, int channels);
  bool active() const { return !lut_.empty(); }
  // Maps one line of block samples (little-endian at 16 bits) in place.
  void apply(uint8_t* line, uint32_t pixels) const;

 private:
  int bits_ = 8;
  int channels_ = 1;
  std::vector<uint16_t> lut_;  // channels x (max + 1) values
};

}  // namespace talvik::sane_scanner
