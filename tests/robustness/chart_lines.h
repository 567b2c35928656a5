// The lines a colour scan of the virtual scanner's built-in chart must
// deliver (8 bits per channel, no tone table), computed from chart.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvik::robust {

class ChartLines {
 public:
  ChartLines(uint32_t resolution, uint32_t left_mil, uint32_t top_mil, uint32_t pixels);
  // Red, green, blue of every pixel of line `line`: 3 x pixels bytes.
  void render(uint32_t line, std::vector<uint8_t>& out) const;
  uint32_t bytes_per_line() const { return 3 * static_cast<uint32_t>(x_.size()); }

 private:
  uint32_t resolution_;
  uint32_t top_;
  std::vector<uint32_t> x_;
};

// CRC-32 (IEEE), continued from `crc` (0 to start).
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace talvik::robust
