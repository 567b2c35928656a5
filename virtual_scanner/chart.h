// The virtual scanner's built-in test chart and its sampling rule: exact
// integer functions, so that tests and other components can compute the
// pixels a scan must deliver.
//
// Positions are in thousandths of an inch (mil) from the top-left corner of
// the glass; samples are 8-bit, channel 0 = red, 1 = green, 2 = blue.
//
//   grid      x % 500 < 10 or y % 500 < 10          -> 0 in every channel
//   bars      y < 1000:  bar = (x / 1000 + sheet) % 8, colour = 7 - bar,
//                        channel c = 255 when bit (2 - c) of colour is set, else 0
//                        (white, yellow, magenta, red, cyan, green, blue, black)
//                        sheet: 0 on the glass, k for the k-th sheet of the feeder
//   ramp      1000 <= y < 3000: (x % 1024) / 4 in every channel
//   gradient  y >= 3000: red (x / 8) % 256, green (y / 8) % 256,
//                        blue ((x + y) / 16) % 256
//
// Pixel (i, j) of a scan at resolution R dpi whose area starts at left L and
// top T (mil) is the sample at
//   x = L + (i * 1000 + 500) / R,   y = T + (j * 1000 + 500) / R
// (integer division: the centre of the pixel, rounded down to a whole mil).
#pragma once

#include <cstdint>

namespace talvik::virtual_scanner {

constexpr uint32_t kGridPitchMil = 500;  // a grid line every half inch
constexpr uint32_t kGridLineMil = 10;    // lines are a hundredth of an inch wide
constexpr uint32_t kBarsEndMil = 1000;   // the colour bars fill the first inch
constexpr uint32_t kBarWidthMil = 1000;
constexpr uint32_t kRampEndMil = 3000;  // the gray ramp fills the next two inches
constexpr uint32_t kRampPeriodMil = 1024;

inline bool chart_grid(uint32_t x_mil, uint32_t y_mil) {
  return x_mil % kGridPitchMil < kGridLineMil || y_mil % kGridPitchMil < kGridLineMil;
}

inline uint8_t chart_bar(uint32_t x_mil, int channel, uint32_t sheet = 0) {
  const uint32_t colour = 7 - (x_mil / kBarWidthMil + sheet) % 8;
  return (colour >> (2 - channel)) & 1u ? 255 : 0;
}

inline uint8_t chart_ramp(uint32_t x_mil) {
  return static_cast<uint8_t>((x_mil % kRampPeriodMil) / 4);
}

inline uint8_t chart_gradient(uint32_t x_mil, uint32_t y_mil, int channel) {
  switch (channel) {
    case 0:
      return static_cast<uint8_t>(x_mil / 8);
    case 1:
      return static_cast<uint8_t>(y_mil / 8);
    default:
      return static_cast<uint8_t>((x_mil + y_mil) / 16);
  }
}

inline uint8_t chart_value(uint32_t x_mil, uint32_t y_mil, int channel, uint32_t sheet = 0) {
  if (chart_grid(x_mil, y_mil)) return 0;
  if (y_mil < kBarsEndMil) return chart_bar(x_mil, channel, sheet);
  if (y_mil < kRampEndMil) return chart_ramp(x_mil);
  return chart_gradient(x_mil, y_mil, channel);
}

// Position (mil) of the sample of pixel `index` of a scan at `resolution` dpi
// whose area starts at `origin_mil`.
inline uint32_t sample_position(uint32_t origin_mil, uint32_t index, uint32_t resolution) {
  return origin_mil + (index * 1000 + 500) / resolution;
}

// Gray from red, green and blue; the weights add up to 256.
inline uint8_t gray_of(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>((77u * red + 150u * green + 29u * blue + 128u) >> 8);
}

// Lineart: a gray sample (after the tone table) at or above this is white.
constexpr uint8_t kLineartThreshold = 128;

}  // namespace talvik::virtual_scanner
