// Writes RefreshIcon.avi, the searching dialog's animation: a scanner whose
// light bar sweeps the glass while dots travel to the network globe. RLE8, as
// the animation control plays it.
#include <cstdio>
#include <fstream>

#include "sharing_utility/avi.h"

namespace {

constexpr uint32_t kWidth = 80;
constexpr uint32_t kHeight = 50;
constexpr int kFrameCount = 16;
constexpr uint32_t kFrameIntervalUs = 90000;

enum Colour : uint8_t { background, outline, body, lid, glass, light, globe, white, dot };

struct Canvas {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, background);
  void set(int x, int y, uint8_t c) {
    if (x >= 0 && y >= 0 && x < static_cast<int>(kWidth) && y < static_cast<int>(kHeight))
      pixels[y * kWidth + x] = c;
  }
  void rect(int x0, int y0, int x1, int y1, uint8_t fill, uint8_t edge) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) set(x, y, (x == x0 || x == x1 || y == y0 || y == y1) ? edge : fill);
    }
  }
  void disc(int cx, int cy, int r, uint8_t fill, uint8_t edge) {
    for (int y = -r; y <= r; ++y) {
      for (int x = -r; x <= r; ++x) {
        const int d = x * x + y * y;
        if (d <= r * r) set(cx + x, cy + y, d > (r - 1) * (r - 1) ? edge : fill);
      }
    }
  }
};

std::vector<uint8_t> draw(int frame) {
  Canvas c;
  // Scanner: body, lid, glass with the moving light bar.
  c.rect(4, 28, 38, 44, body, outline);
  c.rect(4, 23, 38, 28, lid, outline);
  c.rect(8, 34, 30, 37, glass, glass);
  const int bar = 8 + (frame * 22) / kFrameCount;
  c.rect(bar, 33, bar + 1, 38, light, light);
  // Globe with a meridian and the equator.
  c.disc(64, 16, 11, globe, outline);
  for (int y = 6; y <= 26; ++y) c.set(64, y, white);
  for (int x = 54; x <= 74; ++x) c.set(x, 16, white);
  // Three dots on their way from the scanner to the globe.
  for (int k = 0; k < 3; ++k) {
    const int t = (frame + k * kFrameCount / 3) % kFrameCount;
    const int x = 40 + (t * 14) / kFrameCount;
    const int y = 24 - (t * 8) / kFrameCount;
    c.disc(x, y, 2, dot, dot);
  }
  return c.pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_refresh_avi OUTPUT\n");
    return 2;
  }
  talvik::orvella::avi::Frames frames;
  frames.width = kWidth;
  frames.height = kHeight;
  frames.interval_us = kFrameIntervalUs;
  frames.palette[background] = 0xEFEFEF;
  frames.palette[outline] = 0x3C4249;
  frames.palette[body] = 0xC8CCD2;
  frames.palette[lid] = 0x7B838C;
  frames.palette[glass] = 0x5CC0F5;
  frames.palette[light] = 0xFFFFA0;
  frames.palette[globe] = 0x2F9C9C;
  frames.palette[white] = 0xE0FFFF;
  frames.palette[dot] = 0x2D6CDF;
  for (int i = 0; i < kFrameCount; ++i) frames.frames.push_back(draw(i));
  const auto bytes = talvik::orvella::avi::write(frames, talvik::orvella::avi::kCompressionRle8);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
