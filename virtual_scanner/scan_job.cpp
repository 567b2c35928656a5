/*
 * create checks the resolution, the area and the depth against the device, then derives the
 * geometry, and only then builds the job. The constructor fixes the page's sample columns once and
 * turns the request's tone table into per-channel lookup tables, so the table pointer is not read
 * again. render_line renders the page row at the line's sample height. It then either delivers
 * that row as it is, or maps it through the tables per channel, as gray, or as thresholded
 * lineart. limit_lines can only shrink the line count that render_line callers rely on.
 */
#include "virtual_scanner/scan_job.h"

#include <algorithm>
#include <cstring>

#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/size_rules.h"
#include "virtual_scanner/chart.h"

namespace talvik::virtual_scanner {

namespace sm = scanner_manager;

namespace {

// Image sizes are reported in u16 fields.
constexpr uint64_t kMaxDimension = 65535;
// Largest tone table size code: 256 x 256 entries.
constexpr uint16_t kMaxToneSizeCode = 256;

// At 1 bit the tables keep 8-bit values so lineart can compare them with 128. For example, 12 bits
// gives 4095.
uint32_t max_sample(uint32_t bits) {
  return bits == 1 ? 255u : (1u << bits) - 1u;
}

// The area may reach the largest of the three sizes. Empty or inverted areas fail, and an edge
// equal to the limit is allowed.
bool check_area(const ScanRequest& r, const Device& d, std::string& error) {
  const uint32_t width = std::max({d.max_width, d.second_width, d.third_width});
  const uint32_t length = std::max({d.max_length, d.second_length, d.third_length});
  if (r.left >= r.right || r.top >= r.bottom || r.right > width || r.bottom > length) {
    error = "Scan area out of range.";
    return false;
  }
  return true;
}

// depth_supported accepts 1 bit, so colour lineart is refused here. A tone size code above 256, or
// a nonzero code with no table, is also refused.
bool check_depth(const ScanRequest& r, const Device& d, std::string& error) {
  const bool colour = r.data_type == sm::kDataTypeColour;
  if (!depth_supported(r.bits, d.depth_flags) || (colour && r.bits == 1)) {
    error = "Bit depth not supported.";
    return false;
  }
  if (r.tone_size_code > kMaxToneSizeCode || (r.tone_size_code != 0 && r.tone_table == nullptr)) {
    error = "Illegal tone table.";
    return false;
  }
  return true;
}

}  // namespace

// Every even depth from 8 up to `bits` needs its flag. For 12 bits, flags 0x0A80 (bits 11, 9, 7)
// pass and 0x0880 fails. Odd depths and depths below 8 fail.
bool depth_supported(uint16_t bits, uint16_t depth_flags) {
  if (bits == 1) return true;
  if (bits < 8 || bits > 16 || bits % 2 != 0) return false;
  for (uint16_t b = 8; b <= bits; b += 2) {
    const uint16_t flag = static_cast<uint16_t>(1u << (b - 1));  // 8 -> bit 7, 10 -> bit 9, ...
    if ((depth_flags & flag) == 0) return false;
  }
  return true;
}

std::unique_ptr<ScanJob> ScanJob::create(const ScanRequest& request, const Device& device,
                                         std::unique_ptr<Page> page, std::string& error) {
  if (request.resolution == 0) {
    error = "Illegal resolution.";
    return nullptr;
  }
  if (!check_area(request, device, error) || !check_depth(request, device, error)) return nullptr;
  Geometry g;
  // The product can pass the range of int, so it is widened first. For example, 0 to 8500 mil at
  // 300 dpi gives 8500 x 300 / 1000 = 2550 pixels.
  g.pixels = static_cast<uint32_t>((request.right - request.left) * uint64_t{request.resolution} / 1000);
  g.lines = static_cast<uint32_t>((request.bottom - request.top) * uint64_t{request.resolution} / 1000);
  // A small area at low resolution rounds to zero, for example 3 mil at 300 dpi, and is refused.
  // The upper limit keeps sizes within u16 fields.
  if (g.pixels == 0 || g.lines == 0 || g.pixels > kMaxDimension || g.lines > kMaxDimension) {
    error = "Image size out of range.";
    return nullptr;
  }
  g.channels = request.data_type == sm::kDataTypeColour ? 3 : 1;
  g.bits = request.bits;
  g.bytes_per_line =
      sm::bytes_per_line(g.pixels, static_cast<uint16_t>(g.bits), static_cast<uint16_t>(g.channels));
  return std::unique_ptr<ScanJob>(new ScanJob(request, g, std::move(page)));
}

ScanJob::ScanJob(const ScanRequest& request, const Geometry& geometry, std::unique_ptr<Page> page)
    : geometry_(geometry), top_(request.top), resolution_(request.resolution), page_(std::move(page)) {
  // Pixel centres from the left edge: at 300 dpi, pixel 0 samples (0 + 500) / 300 = 1 mil and
  // pixel 1 samples 1500 / 300 = 5 mil.
  std::vector<uint32_t> x(geometry_.pixels);
  for (uint32_t i = 0; i < geometry_.pixels; ++i) x[i] = sample_position(request.left, i, resolution_);
  page_->set_columns(std::move(x));
  rgb_.resize(3 * static_cast<size_t>(geometry_.pixels));
  // Runs last, since the tables need geometry_.bits and geometry_.channels.
  build_tables(request);
}

void ScanJob::build_tables(const ScanRequest& request) {
  const uint32_t entries = sm::tone_entries(request.tone_size_code);
  const uint32_t maximum = max_sample(geometry_.bits);
  const bool wide_entries = geometry_.bits > 8;
  for (uint32_t c = 0; c < geometry_.channels; ++c) {
    lut_[c].resize(256);
    for (uint32_t v = 0; v < 256; ++v) {
      // Without a table the value is scaled: at 12 bits, 255 gives 4095 and 128 gives 128 x 4095 /
      // 255 = 2055.
      uint32_t value = v * maximum / 255;
      if (entries != 0) {
        // Each channel's table follows the previous one. With 16 entries, v = 128 picks entry 128
        // x 15 / 255 = 7 and v = 255 picks entry 15.
        const size_t index = static_cast<size_t>(c) * entries + v * (entries - 1) / 255;
        const uint8_t* table = request.tone_table;
        value = wide_entries ? load_sample16(table, index) : table[index];
        value = std::min(value, maximum);
      }
      lut_[c][v] = static_cast<uint16_t>(value);
      // identity_ survives only if every entry of every built table maps v to v at 8 bits. Gray
      // jobs build only lut_[0].
      if (value != v || geometry_.bits != 8) identity_ = false;
    }
  }
}

void ScanJob::limit_lines(uint32_t lines) {
  geometry_.lines = std::min(geometry_.lines, lines);
}

void ScanJob::render_line(uint32_t line, uint8_t* out) {
  const uint32_t y = sample_position(top_, line, resolution_);
  // The chart row is already 8-bit red, green, blue, so it is written straight to `out`, skipping
  // rgb_ and the tables.
  if (identity_ && geometry_.colour()) {
    page_->render_row(y, out);  // the page's own format
    return;
  }
  page_->render_row(y, rgb_.data());
  if (geometry_.bits == 1) {
    write_lineart(rgb_.data(), out);
  } else {
    write_samples(rgb_.data(), out);
  }
}

void ScanJob::write_samples(const uint8_t* rgb, uint8_t* out) const {
  const uint32_t n = geometry_.pixels;
  const bool wide = geometry_.bits > 8;
  if (geometry_.colour()) {
    // The row interleaves red, green and blue, so k % 3 picks the channel's table.
    for (uint32_t k = 0; k < 3 * n; ++k) {
      const uint16_t value = lut_[k % 3][rgb[k]];
      if (wide) {
        store_sample16(out, k, value);
      } else {
        out[k] = static_cast<uint8_t>(value);
      }
    }
    return;
  }
  for (uint32_t i = 0; i < n; ++i, rgb += 3) {
    const uint16_t value = lut_[0][gray_of(rgb[0], rgb[1], rgb[2])];
    if (wide) {
      store_sample16(out, i, value);
    } else {
      out[i] = static_cast<uint8_t>(value);
    }
  }
}

void ScanJob::write_lineart(const uint8_t* rgb, uint8_t* out) const {
  // Bits are only ORed in, so the line starts as zeros. Pixels fill each byte from the high bit:
  // pixel 0 is 0x80 of byte 0 and pixel 9 is 0x40 of byte 1.
  std::memset(out, 0, geometry_.bytes_per_line);
  for (uint32_t i = 0; i < geometry_.pixels; ++i, rgb += 3) {
    if (lut_[0][gray_of(rgb[0], rgb[1], rgb[2])] >= kLineartThreshold) {
      out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    }
  }
}

}  // namespace talvik::virtual_scanner
