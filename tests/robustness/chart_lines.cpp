/*
 * Computes the RGB bytes that each line of a colour scan of the built-in chart should hold, and a
 * CRC-32 that can be continued across buffers. The constructor turns each pixel column into a
 * chart x position once. render then samples the chart at that line's y position for every stored
 * x.
 */
#include "chart_lines.h"

#include <array>

#include "virtual_scanner/chart.h"

namespace talvik::robust {

using namespace talvik::virtual_scanner;

ChartLines::ChartLines(uint32_t resolution, uint32_t left_mil, uint32_t top_mil, uint32_t pixels)
    : resolution_(resolution), top_(top_mil), x_(pixels) {
  for (uint32_t i = 0; i < pixels; ++i) x_[i] = sample_position(left_mil, i, resolution);
}

void ChartLines::render(uint32_t line, std::vector<uint8_t>& out) const {
  out.resize(bytes_per_line());
  const uint32_t y = sample_position(top_, line, resolution_);
  uint8_t* at = out.data();
  for (const uint32_t x : x_) {
    for (int channel = 0; channel < 3; ++channel) *at++ = chart_value(x, y, channel);
  }
}

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry and on exit lets a returned value be passed back as `crc` to continue the
  // checksum over more data.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace talvik::robust
