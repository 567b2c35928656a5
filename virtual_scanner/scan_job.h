// One scan of the virtual scanner: checks the request against the device,
// works out the geometry and produces image lines in the delivered format.
//
// Geometry (integer division throughout):
//   pixels per line = (right - left) x resolution / 1000
//   lines           = (bottom - top) x resolution / 1000
//   bytes per line  = scanner_manager::bytes_per_line(pixels, bits, channels)
// Samples: data type 14 gives red, green, blue per pixel, anything else one
// gray channel; 1 bit (gray only) is packed lineart; 2 to 8 bits take one
// byte, 9 to 16 bits two bytes, little-endian.
// Values: the page's 8-bit sample v becomes v x (2^bits - 1) / 255, or, with
// a tone table of E entries per channel, entry v x (E - 1) / 255 of the
// channel's table (one byte per entry up to 8 bits, else two, little-endian;
// clipped to 2^bits - 1). Gray is chart.h's gray_of() of the three channels
// before the table; lineart applies the table to the gray (8-bit entries)
// and sets the bit when the result is at least 128.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "virtual_scanner/page.h"
#include "virtual_scanner/settings.h"

namespace talvik::virtual_scanner {

struct ScanRequest {
  uint16_t data_type = 14;
  uint16_t bits = 8;
  uint16_t resolution = 0;
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t tone_size_code = 0;          // 0 = no table
  const uint8_t* tone_table = nullptr;  // read only while the job is created
};

struct Geometry {
  uint32_t pixels = 0;
  uint32_t lines = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;
  uint32_t bytes_per_line = 0;
  bool colour() const { return channels == 3; }
};

// Whether `bits` per channel is offered by a device's depth flags (function
// 1's kDepthFlags): 8 needs bit 7, 10 bits 9 and 7, 12 bits 11, 9, 7, 14 bits 13,
// 11, 9, 7, 16 bits 15, 13, 11, 9, 7; 1 bit is always offered; other depths never.
bool depth_supported(uint16_t bits, uint16_t depth_flags);

// Sample `index` of a line (or tone table) of 16-bit little-endian samples.
inline uint16_t load_sample16(const uint8_t* samples, size_t index) {
  return static_cast<uint16_t>(samples[2 * index] | samples[2 * index + 1] << 8);
}
inline void store_sample16(uint8_t* samples, size_t index, uint16_t value) {
  samples[2 * index] = static_cast<uint8_t>(value);
  samples[2 * index + 1] = static_cast<uint8_t>(value >> 8);
}

class ScanJob {
 public:
  // Null with `error` set when the device cannot scan the request.
  static std::unique_ptr<ScanJob> create(const ScanRequest& request, const Device& device,
                                         std::unique_ptr<Page> page, std::string& error);

  const Geometry& geometry() const { return geometry_; }
  // Reports (and later delivers) only the first `lines` lines.
  void limit_lines(uint32_t lines);
  // Writes line `line` (below geometry().lines) as geometry().bytes_per_line bytes.
  void render_line(uint32_t line, uint8_t* out);

 private:
  ScanJob(const ScanRequest& request, const Geometry& geometry, std::unique_ptr<Page> page);
  void build_tables(const ScanRequest& request);
  void write_samples(const uint8_t* rgb, uint8_t* out) const;
  void write_lineart(const uint8_t* rgb, uint8_t* out) const;

  Geometry geometry_;
  uint16_t top_;
  uint16_t resolution_;
  std::unique_ptr<Page> page_;
  std::array<std::vector<uint16_t>, 3> lut_;  // per channel: page sample -> delivered value
  bool identity_ = true;                      // lut_ is v -> v at 8 bits
  std::vector<uint8_t> rgb_;                  // one rendered row
};

}  // namespace talvik::virtual_scanner
