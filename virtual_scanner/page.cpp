#include "virtual_scanner/page.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <limits>

#include "virtual_scanner/chart.h"

namespace talvik::virtual_scanner {
namespace {

// The chart with per-column tables: the two upper bands do not change along
// a column, so their rows are built once per scan and copied.
class ChartPage final : public Page {
 public:
  void set_columns(std::vector<uint32_t> x_mil) override {
    x_ = std::move(x_mil);
    const size_t n = x_.size();
    grid_column_.assign(n, 0);
    bars_.assign(3 * n, 0);
    ramp_.assign(3 * n, 0);
    red_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t x = x_[i];
      grid_column_[i] = x % kGridPitchMil < kGridLineMil;
      red_[i] = grid_column_[i] ? 0 : chart_gradient(x, 0, 0);
      for (int c = 0; c < 3; ++c) {
        bars_[3 * i + c] = grid_column_[i] ? 0 : chart_bar(x, c);
        ramp_[3 * i + c] = grid_column_[i] ? 0 : chart_ramp(x);
      }
    }
  }

  void render_row(uint32_t y, uint8_t* rgb) override {
    const size_t n = x_.size();
    if (y % kGridPitchMil < kGridLineMil) {
      std::memset(rgb, 0, 3 * n);
    } else if (y < kBarsEndMil) {
      std::memcpy(rgb, bars_.data(), 3 * n);
    } else if (y < kRampEndMil) {
      std::memcpy(rgb, ramp_.data(), 3 * n);
    } else {
      render_gradient(y, rgb);
    }
  }

 private:
  void render_gradient(uint32_t y, uint8_t* rgb) const {
    const uint8_t green = chart_gradient(0, y, 1);
    for (size_t i = 0; i < x_.size(); ++i, rgb += 3) {
      const bool grid = grid_column_[i];
      rgb[0] = red_[i];
      rgb[1] = grid ? 0 : green;
      rgb[2] = grid ? 0 : static_cast<uint8_t>((x_[i] + y) / 16);
    }
  }

  std::vector<uint32_t> x_;
  std::vector<uint8_t> grid_column_;
  std::vector<uint8_t> bars_;
  std::vector<uint8_t> ramp_;
  std::vector<uint8_t> red_;
};

// An image file on the glass: the sample at (x, y) mil is the image pixel
// (x * dpi / 1000, y * dpi / 1000), white beyond the image.
class ImagePage final : public Page {
 public:
  ImagePage(std::shared_ptr<const Image> image, uint32_t resolution)
      : image_(std::move(image)), resolution_(resolution) {}

  void set_columns(std::vector<uint32_t> x_mil) override {
    source_column_.resize(x_mil.size());
    for (size_t i = 0; i < x_mil.size(); ++i) {
      const uint64_t column = static_cast<uint64_t>(x_mil[i]) * resolution_ / 1000;
      source_column_[i] = column < image_->width ? static_cast<int64_t>(column) : -1;
    }
  }

  void render_row(uint32_t y, uint8_t* rgb) override {
    const uint64_t row = static_cast<uint64_t>(y) * resolution_ / 1000;
    if (row >= image_->height) {
      std::memset(rgb, kWhite, 3 * source_column_.size());
      return;
    }
    const uint8_t* source = image_->rgb.data() + row * image_->width * 3;
    for (const int64_t column : source_column_) {
      if (column < 0) {
        std::memset(rgb, kWhite, 3);
      } else {
        std::memcpy(rgb, source + 3 * column, 3);
      }
      rgb += 3;
    }
  }

 private:
  static constexpr uint8_t kWhite = 255;
  std::shared_ptr<const Image> image_;
  uint32_t resolution_;
  std::vector<int64_t> source_column_;
};

// Skips white space and '#' comments of a PNM header, then reads a number.
bool read_header_number(std::istream& in, uint32_t& value) {
  int c = in.peek();
  while (c == '#' || std::isspace(c)) {
    if (c == '#') {
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    } else {
      in.get();
    }
    c = in.peek();
  }
  return static_cast<bool>(in >> value);
}

}  // namespace

std::unique_ptr<Page> make_chart_page() {
  return std::make_unique<ChartPage>();
}

std::unique_ptr<Page> make_image_page(std::shared_ptr<const Image> image, uint32_t resolution) {
  return std::make_unique<ImagePage>(std::move(image), resolution);
}

std::shared_ptr<const Image> read_pnm(const std::filesystem::path& file) {
  // Large enough for a legal-size page at 1200 dpi, small enough that a bad
  // header cannot ask for gigabytes.
  constexpr uint64_t kMaxPixels = 200'000'000 / 3;
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  if (!in.read(magic, 2) || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) return nullptr;
  const int channels = magic[1] == '6' ? 3 : 1;
  uint32_t width = 0, height = 0, max_value = 0;
  if (!read_header_number(in, width) || !read_header_number(in, height) ||
      !read_header_number(in, max_value)) {
    return nullptr;
  }
  if (width == 0 || height == 0 || max_value == 0 || max_value > 255 ||
      static_cast<uint64_t>(width) * height > kMaxPixels) {
    return nullptr;
  }
  in.get();  // the single white space before the samples
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  std::vector<uint8_t> samples(static_cast<size_t>(width) * height * channels);
  if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size()))) {
    return nullptr;
  }
  image->rgb.resize(static_cast<size_t>(width) * height * 3);
  for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
    for (int c = 0; c < 3; ++c) {
      const uint32_t sample = samples[p * channels + (channels == 3 ? c : 0)];
      image->rgb[3 * p + c] = static_cast<uint8_t>(sample * 255 / max_value);
    }
  }
  return image;
}

}  // namespace talvik::virtual_scanner
