/*
 * Reads the scan program's output files (PNG, binary PNM, TIFF, and JPEG size and density) into
 * one Image form: samples widened to 16 bits, interleaved by channel, rows top down. It also
 * builds the image the virtual scanner's chart should deliver for a ScanSpec, and compare reports
 * the first place where two images differ. libpng and libjpeg report errors by longjmp, so each
 * decoder runs inside a helper that sets the jump point, and the caller destroys the library
 * structs whether decoding succeeded or not. TIFF reading exists only in builds that define
 * TALVIK_SCAN_TIFF.
 */
#include "image_check.h"

#include <jpeglib.h>
#include <png.h>
#ifdef TALVIK_SCAN_TIFF
#include <tiffio.h>
#endif

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "virtual_scanner/chart.h"

namespace scan_test {
namespace vs = talvik::virtual_scanner;

namespace {

// Deleter for FilePtr, so an opened file is closed on every return path, including after a decoder
// has failed.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Unpacks one stored row into samples.
void unpack_row(const uint8_t* row, const Image& image, std::vector<uint16_t>& out) {
  // count is the number of samples in one row. 1-bit samples are packed most significant bit
  // first, so sample 10 is bit 5 of byte 1.
  const size_t count = size_t{image.width} * image.channels;
  for (size_t k = 0; k < count; ++k) {
    if (image.bits == 1) {
      out.push_back((row[k / 8] >> (7 - k % 8)) & 1);
    } else if (image.bits == 16) {
      out.push_back(static_cast<uint16_t>(row[2 * k] << 8 | row[2 * k + 1]));  // big-endian in both formats
    } else {
      out.push_back(row[k]);
    }
  }
}

bool read_png_rows(FILE* file, png_structp png, png_infop info, Image& image) {
  // libpng's error handler jumps back here on a corrupt or truncated file. The false result still
  // lets read_png destroy the structs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  // The density fields are set only when a pHYs chunk exists; otherwise they stay 0.
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
    image.density_x = x;
    image.density_y = y;
    image.density_unit = unit;
  }
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bits = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  // Only plain gray and RGB images are accepted, so palette and alpha images give null. No
  // transforms are set, which leaves 16-bit rows big-endian, as unpack_row expects.
  if (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_GRAY) return false;
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return false;
  image.channels = type == PNG_COLOR_TYPE_RGB ? 3 : 1;
  std::vector<uint8_t> row(png_get_rowbytes(png, info));
  image.samples.reserve(size_t{image.width} * image.height * image.channels);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    unpack_row(row.data(), image, image.samples);
  }
  // Also reads the chunks after the image data, so a damaged trailer fails the read too.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<Image> read_png(const std::filesystem::path& file) {
  FilePtr in(std::fopen(file.c_str(), "rb"));
  if (!in) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  Image image;
  // If either struct could not be created, ok is false and no decoding is attempted.
  bool ok = info && read_png_rows(in.get(), png, info, image);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return image;
}

std::optional<Image> read_pnm(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  Image image;
  unsigned maxval = 1;
  // P4 has no maxval field, so maxval keeps its 1 for that format.
  if (!(in >> magic >> image.width >> image.height)) return std::nullopt;
  if (magic != "P4" && !(in >> maxval)) return std::nullopt;
  in.get();  // the single white space before the data
  image.channels = magic == "P6" ? 3 : 1;
  // A maxval above 255 means two bytes per sample: 65535 gives 16 bits, and 255 gives 8.
  image.bits = magic == "P4" ? 1 : maxval > 255 ? 16 : 8;
  // The magic is checked only after the header reads, so any other magic still ends in null.
  if (magic != "P4" && magic != "P5" && magic != "P6") return std::nullopt;
  const size_t row_bytes =
      image.bits == 1 ? (image.width + 7) / 8 : size_t{image.width} * image.channels * image.bits / 8;
  std::vector<uint8_t> row(row_bytes);
  for (uint32_t y = 0; y < image.height; ++y) {
    if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row_bytes)))
      return std::nullopt;
    // P4 stores 1 = black; turn it into the scanner's 1 = white.
    if (image.bits == 1) {
      for (uint8_t& byte : row) byte = static_cast<uint8_t>(~byte);
    }
    unpack_row(row.data(), image, image.samples);
  }
  if (in.peek() != EOF) return std::nullopt;  // nothing may follow the image
  return image;
}

namespace {
// manager comes first so that the err pointer libjpeg holds can be cast back to the whole struct,
// which gives jpeg_fail its jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
// Replaces libjpeg's default error exit, so a decoding error returns to the setjmp point instead
// of ending the process.
void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

bool decode_jpeg(FILE* file, jpeg_decompress_struct& info, std::array<uint32_t, 2>& size) {
  // A libjpeg error lands here with false; the caller then runs jpeg_destroy_decompress.
  if (setjmp(reinterpret_cast<JpegError*>(info.err)->jump)) return false;
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // Every scanline is decoded into one scratch row and thrown away. Only a full decode shows that
  // the file is readable, and the size is taken after it.
  std::vector<JSAMPLE> row(size_t{info.output_width} * info.output_components);
  JSAMPROW rows[1] = {row.data()};
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
  jpeg_finish_decompress(&info);
  size = {info.output_width, info.output_height};
  return true;
}
}  // namespace

std::optional<std::array<uint32_t, 2>> jpeg_size(const std::filesystem::path& file) {
  FilePtr in(std::fopen(file.c_str(), "rb"));
  if (!in) return std::nullopt;
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  std::array<uint32_t, 2> size{};
  bool ok = decode_jpeg(in.get(), info, size);
  jpeg_destroy_decompress(&info);
  if (!ok) return std::nullopt;
  return size;
}

// Reads only the header, so a file whose pixel data is damaged still reports its density. The
// result is null when the header fails or has no JFIF marker.
std::optional<std::array<uint32_t, 3>> jpeg_density(const std::filesystem::path& file) {
  FilePtr in(std::fopen(file.c_str(), "rb"));
  if (!in) return std::nullopt;
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  std::optional<std::array<uint32_t, 3>> density;
  if (!setjmp(error.jump)) {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in.get());
    jpeg_read_header(&info, TRUE);
    if (info.saw_JFIF_marker) density = {{info.density_unit, info.X_density, info.Y_density}};
  }
  jpeg_destroy_decompress(&info);
  return density;
}

namespace {

// Page sample (8 bits) to delivered value, per channel: scaled to the depth,
// or looked up in the tone table at v x (entries - 1) / 255 and clipped.
uint32_t delivered(const ScanSpec& wanted, int channel, uint32_t v, int bits) {
  // top is the largest value at the depth: 255 for 8 bits, 65535 for 16. Without a tone table, 128
  // at 16 bits becomes 128 × 65535 / 255 = 32896. With a 4096-entry table, 128 looks up entry 128
  // × 4095 / 255 = 2055.
  const uint32_t top = (1u << bits) - 1;
  if (wanted.tone.empty()) return v * top / 255;
  const auto& table = wanted.tone[channel];
  return std::min<uint32_t>(table[v * (table.size() - 1) / 255], top);
}

}  // namespace

Image expected_image(const ScanSpec& wanted) {
  Image image;
  // Thousandths of an inch times dpi, truncated: 8500 at 300 dpi gives 2550 columns, and 11690
  // gives 3507 rows.
  image.width = (wanted.right - wanted.left) * wanted.resolution / 1000;
  image.height = (wanted.bottom - wanted.top) * wanted.resolution / 1000;
  image.channels = wanted.mode == Mode::color ? 3 : 1;
  image.bits = wanted.mode == Mode::lineart ? 1 : wanted.bits;
  image.samples.reserve(size_t{image.width} * image.height * image.channels);
  for (uint32_t j = 0; j < image.height; ++j) {
    const uint32_t y = vs::sample_position(wanted.top, j, wanted.resolution);
    for (uint32_t i = 0; i < image.width; ++i) {
      const uint32_t x = vs::sample_position(wanted.left, i, wanted.resolution);
      uint8_t rgb[3];
      // The chart is always read in RGB; gray and lineart are derived from it with gray_of.
      for (int c = 0; c < 3; ++c) rgb[c] = vs::chart_value(x, y, c, wanted.sheet);
      if (wanted.mode == Mode::color) {
        for (int c = 0; c < 3; ++c)
          image.samples.push_back(static_cast<uint16_t>(delivered(wanted, c, rgb[c], wanted.bits)));
      } else if (wanted.mode == Mode::gray) {
        image.samples.push_back(
            static_cast<uint16_t>(delivered(wanted, 0, vs::gray_of(rgb[0], rgb[1], rgb[2]), wanted.bits)));
      } else {
        // Lineart passes channel 0 of the tone table at 8 bits, then thresholds: 1 (white) when
        // the value reaches kLineartThreshold.
        const uint32_t gray = delivered(wanted, 0, vs::gray_of(rgb[0], rgb[1], rgb[2]), 8);
        image.samples.push_back(gray >= vs::kLineartThreshold ? 1 : 0);
      }
    }
  }
  return image;
}

std::vector<Image> read_tiff_pages(const std::filesystem::path& file) {
  std::vector<Image> pages;
#ifdef TALVIK_SCAN_TIFF
  // Walks the directories in order. The first page that is not contiguous gray or RGB, or whose
  // rows fail to read, ends the walk, and the pages collected before it are kept.
  TIFF* tiff = TIFFOpen(file.c_str(), "r");
  if (!tiff) return pages;
  do {
    Image image;
    uint16_t bits = 0, channels = 0, planar = PLANARCONFIG_CONTIG;
    // Width and height are not defaulted, so a missing tag leaves them 0 and the page has no
    // samples.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG || (channels != 1 && channels != 3)) break;
    image.bits = bits;
    image.channels = channels;
    std::vector<uint8_t> row(TIFFScanlineSize(tiff));
    const size_t count = size_t{image.width} * channels;
    bool ok = true;
    for (uint32_t y = 0; y < image.height && ok; ++y) {
      // TIFFReadScanline returns -1 on error, which stops the row and sample loops.
      ok = TIFFReadScanline(tiff, row.data(), y, 0) >= 0;
      for (size_t k = 0; k < count && ok; ++k) {
        if (bits == 1) {
          image.samples.push_back((row[k / 8] >> (7 - k % 8)) & 1);
        } else if (bits == 16) {
          uint16_t value;  // libtiff gives this machine's order
          std::memcpy(&value, row.data() + 2 * k, 2);
          image.samples.push_back(value);
        } else {
          image.samples.push_back(row[k]);
        }
      }
    }
    if (!ok) break;
    pages.push_back(std::move(image));
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
#else
  (void)file;
#endif
  return pages;
}

std::string compare(const Image& actual, const Image& expected) {
  std::ostringstream out;
  if (actual.width != expected.width || actual.height != expected.height ||
      actual.channels != expected.channels || actual.bits != expected.bits) {
    out << "format " << actual.width << "x" << actual.height << "x" << actual.channels << " " << actual.bits
        << "-bit, expected " << expected.width << "x" << expected.height << "x" << expected.channels << " "
        << expected.bits << "-bit";
    return out.str();
  }
  for (size_t k = 0; k < expected.samples.size(); ++k) {
    if (actual.samples[k] == expected.samples[k]) continue;
    // Maps a sample index back to a position: with 3 channels and width 10, k = 35 is pixel 11, so
    // it reports (1, 1) channel 2.
    const size_t pixel = k / expected.channels;
    out << "pixel (" << pixel % expected.width << ", " << pixel / expected.width << ") channel "
        << k % expected.channels << " is " << actual.samples[k] << ", expected " << expected.samples[k];
    return out.str();
  }
  return {};
}

// Writes one value per line, channel after channel, with nothing between the tables. An empty tone
// list writes an empty file.
void write_tone_file(const std::filesystem::path& file, const ScanSpec& wanted) {
  std::ofstream out(file);
  for (const auto& table : wanted.tone) {
    for (uint32_t value : table) out << value << '\n';
  }
}

// Returns the file's bytes unchanged; a file that cannot be read yields an empty string.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace scan_test
