// A small reader and writer of the AVI files the searching dialog animates:
// one video stream of 8-bit palette frames, uncompressed or RLE8 (what an
// animation control plays). Frames decode to 0xAARRGGBB pixels, top row first.
// The reader checks every length against the file and the limits below, so a
// damaged file gives nullopt, never a read beyond the data.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace talvik::orvella::avi {

// Limits for an animation that fits a dialog; a larger file is refused.
inline constexpr uint32_t kMaxSide = 1024;
inline constexpr size_t kMaxFrames = 4096;
inline constexpr uintmax_t kMaxFileBytes = 32u << 20;

inline constexpr uint32_t kCompressionNone = 0;  // BI_RGB
inline constexpr uint32_t kCompressionRle8 = 1;  // BI_RLE8

using Palette = std::array<uint32_t, 256>;  // 0x00RRGGBB

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // width * height, 0xFFRRGGBB
};

class Animation {
 public:
  static std::optional<Animation> parse(std::vector<uint8_t> file);
  static std::optional<Animation> open(const std::filesystem::path& path);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t frame_interval_us() const { return interval_us_; }
  size_t frame_count() const { return frames_.size(); }
  uint32_t compression() const { return compression_; }
  // nullopt when the frame's data is damaged.
  std::optional<Image> frame(size_t index) const;

 private:
  struct Span {
    size_t offset;
    size_t size;
  };
  bool read_header(size_t offset, size_t size);
  bool read_format(size_t offset, size_t size);
  std::vector<uint8_t> file_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t interval_us_ = 0;
  uint32_t compression_ = kCompressionNone;
  bool have_format_ = false;
  Palette palette_{};
  std::vector<Span> frames_;
};

// Frames of palette indices, width * height each, top row first.
struct Frames {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t interval_us = 100000;
  Palette palette{};
  std::vector<std::vector<uint8_t>> frames;
};

std::vector<uint8_t> encode_rle8(std::span<const uint8_t> indices, uint32_t width, uint32_t height);
std::vector<uint8_t> write(const Frames& frames, uint32_t compression);

}  // namespace talvik::orvella::avi
