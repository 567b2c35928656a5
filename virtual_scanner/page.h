// The page on the glass: the built-in chart (chart.h) or an image file, read
// one row at a time at the sample positions of a scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace talvik::virtual_scanner {

class Page {
 public:
  virtual ~Page() = default;
  // Fixes the x positions (mil) of the samples of every row rendered next.
  virtual void set_columns(std::vector<uint32_t> x_mil) = 0;
  // Writes red, green, blue (8 bits each) of every column at height y_mil.
  virtual void render_row(uint32_t y_mil, uint8_t* rgb) = 0;
};

// The chart; `sheet` k > 0 is the k-th sheet of the feeder (chart.h).
std::unique_ptr<Page> make_chart_page(uint32_t sheet = 0);

// An RGB image laid on the glass from its top-left corner at `resolution`
// dpi; outside the image the glass is white.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom
};
std::unique_ptr<Page> make_image_page(std::shared_ptr<const Image> image, uint32_t resolution);

// Reads a binary PNM file (P5 gray or P6 colour, maximum value up to 255;
// gray becomes three equal channels). Empty optional on any error.
std::shared_ptr<const Image> read_pnm(const std::filesystem::path& file);

}  // namespace talvik::virtual_scanner
