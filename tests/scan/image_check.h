// Reading the scan program's output files back, and the image the virtual
// scanner must have delivered for given scan settings (from its chart).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scan_test {

// A decoded image: samples as stored (0/1 for 1-bit, 0..255, 0..65535),
// interleaved by channel, rows top to bottom.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;
  int bits = 0;
  std::vector<uint16_t> samples;
  // PNG pHYs: pixels per metre and unit (1 = metre); 0 when absent.
  uint32_t density_x = 0, density_y = 0;
  int density_unit = 0;

  uint16_t at(uint32_t x, uint32_t y, int channel = 0) const {
    return samples[(size_t{y} * width + x) * channels + channel];
  }
};

// Null when the file is missing or not a PNG / binary PNM (P4, P5, P6).
std::optional<Image> read_png(const std::filesystem::path& file);
std::optional<Image> read_pnm(const std::filesystem::path& file);
// Width and height of a JPEG file; null when it does not decode.
std::optional<std::array<uint32_t, 2>> jpeg_size(const std::filesystem::path& file);
// The pages of a TIFF file (1, 8 or 16 bits, gray or RGB, as the scan program
// writes them); empty when it does not decode or the build has no libtiff.
std::vector<Image> read_tiff_pages(const std::filesystem::path& file);
// JFIF density of a JPEG file: unit (1 = dots per inch), x, y.
std::optional<std::array<uint32_t, 3>> jpeg_density(const std::filesystem::path& file);

enum class Mode { color, gray, lineart };

struct ScanSpec {
  Mode mode = Mode::color;
  int bits = 8;  // per channel; lineart is 1
  uint32_t resolution = 300;
  uint32_t left = 0, top = 0, right = 8500, bottom = 11690;  // thousandths of an inch
  // Tone table: one list per channel (three for colour), entry values of the
  // scan's depth; empty = none.
  std::vector<std::vector<uint32_t>> tone = {};
  uint32_t sheet = 0;  // 0: the glass; k: the feeder's k-th sheet
};

// The image the virtual scanner's built-in chart gives for `wanted`.
Image expected_image(const ScanSpec& wanted);

// Empty when equal; otherwise a description of the first difference.
std::string compare(const Image& actual, const Image& expected);

// Writes `wanted.tone` as the scan program's tone file (numbers, channel after channel).
void write_tone_file(const std::filesystem::path& file, const ScanSpec& wanted);

std::string read_file(const std::filesystem::path& file);

}  // namespace scan_test
