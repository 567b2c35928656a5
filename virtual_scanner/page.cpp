#include "virtual_scanner/page.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
  explicit ChartPage(uint32_t sheet) : sheet_(sheet) {}

  void set_columns(std::vector<uint32_t> x_mil) override {
    x_ = std::move(x_mil);
    const size_t n = x_.size();
    bars_.assign(3 * n, 0);
    ramp_.assign(3 * n, 0);
    fixed_.assign(3 * n, 0);
    fraction_.assign(3 * n, 0);
    varying_.assign(3 * n, 0);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t x = x_[i];
      const bool grid = x % kGridPitchMil < kGridLineMil;
      for (int c = 0; c < 3; ++c) {
        bars_[3 * i + c] = grid ? 0 : chart_bar(x, c, sheet_);
        ramp_[3 * i + c] = grid ? 0 : chart_ramp(x);
      }
      if (grid) continue;
      fixed_[3 * i] = chart_gradient(x, 0, 0);
      fixed_[3 * i + 2] = static_cast<uint8_t>(x / 16);
      fraction_[3 * i + 2] = static_cast<uint8_t>(x % 16);
      varying_[3 * i + 1] = 0xFF;
      varying_[3 * i + 2] = 0xFF;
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
  // The gradient band, byte by byte: red is fixed per column; green is the
  // row's; blue (x + y) / 16 is x / 16 + y / 16 plus one where the two
  // remainders reach 16. Grid columns stay black.
  void render_gradient(uint32_t y, uint8_t* rgb) const {
    const uint8_t green = chart_gradient(0, y, 1);
    const auto row_sixteenths = static_cast<uint8_t>(y / 16);
    const auto carry_above = static_cast<uint8_t>(15 - y % 16);  // a remainder above this carries
    const uint8_t step[3] = {0, green, row_sixteenths};
    const size_t bytes = fixed_.size();
    size_t k = 0;
#ifdef __SSE2__
    // 48 bytes (16 pixels) a step, so that the channel pattern repeats.
    alignas(16) uint8_t pattern[48];
    for (size_t j = 0; j < 48; ++j) pattern[j] = step[j % 3];
    const __m128i limit = _mm_set1_epi8(static_cast<char>(carry_above));
    for (; k + 48 <= bytes; k += 48) {
      for (size_t j = 0; j < 48; j += 16) {
        const auto at = [&](const std::vector<uint8_t>& v) {
          return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + k + j));
        };
        const __m128i carry = _mm_cmpgt_epi8(at(fraction_), limit);  // 0xFF = -1 where it carries
        const __m128i add = _mm_and_si128(
            _mm_sub_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(pattern + j)), carry), at(varying_));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + k + j), _mm_add_epi8(at(fixed_), add));
      }
    }
#endif
    for (; k < bytes; ++k) {
      const auto add = static_cast<uint8_t>(step[k % 3] + (fraction_[k] > carry_above ? 1 : 0));
      rgb[k] = static_cast<uint8_t>(fixed_[k] + (add & varying_[k]));
    }
  }

  uint32_t sheet_;
  std::vector<uint32_t> x_;
  std::vector<uint8_t> bars_;
  std::vector<uint8_t> ramp_;
  // The gradient band as three rows of bytes in the image's RGB order: the
  // part fixed per column, the sixteenths of x left over (blue only), and
  // 0xFF where a row adds its own value (green and blue off the grid).
  std::vector<uint8_t> fixed_;
  std::vector<uint8_t> fraction_;
  std::vector<uint8_t> varying_;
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

std::unique_ptr<Page> make_chart_page(uint32_t sheet) {
  return std::make_unique<ChartPage>(sheet);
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
