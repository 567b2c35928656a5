/*
 * Writes scanned pages into a TIFF or PDF file, each format built only when its macro is defined.
 * TalvikScanOpenDocument opens a DocumentWriter, and the caller then works page by page:
 * begin_page() with the image's format, write_lines() on the returned ImageWriter, then that
 * page's finish(). A final finish() on the document ends the file. A TIFF page streams every line
 * into the file as it arrives, while a PDF page buffers the whole image in memory and draws it
 * onto the page only in finish(). Failures store a message in error_ and return false or null.
 */
#include "document_file.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef TALVIK_SCAN_TIFF
#include <tiffio.h>
#endif
#ifdef TALVIK_SCAN_PDF
#include <cairo-pdf.h>
#include <cairo.h>
#endif

namespace talvik::scan {
namespace {

// PDF sizes are in points; a page 2550 pixels wide at 300 dpi becomes 2550 x 72 / 300 = 612 points
// wide.
constexpr double kPointsPerInch = 72.0;

#ifdef TALVIK_SCAN_TIFF

// libtiff reports through process-wide handlers; the last error is kept for
// the message, warnings are dropped.
std::string g_tiff_error;

extern "C" void on_tiff_error(const char* module, const char* format, va_list args) {
  char text[512];
  // Messages longer than the buffer are truncated; each error overwrites the one before.
  std::vsnprintf(text, sizeof text, format, args);
  g_tiff_error = module ? std::string(module) + ": " + text : std::string(text);
}

extern "C" void on_tiff_warning(const char*, const char*, va_list) {}

std::string tiff_failure(const char* what) {
  std::string text = std::string("TIFF: ") + what;
  if (!g_tiff_error.empty()) text += ": " + g_tiff_error;
  // Cleared once used, so a later failure does not carry this libtiff message.
  g_tiff_error.clear();
  return text;
}

class TiffDocument;

// The lines of one page go straight into the file as they arrive.
class TiffPage : public ImageWriter {
 public:
  TiffPage(TIFF* tiff, const ImageFormat& image) : tiff_(tiff), image_(image), row_(image.bytes_per_line()) {}

  bool write_lines(std::span<const uint8_t> data, uint32_t count) override {
    const size_t line_bytes = row_.size();
    for (uint32_t i = 0; i < count; ++i) {
      // Each line is copied into row_ so the byte swap below can work without touching the
      // caller's data; lines lie back to back in `data`.
      std::memcpy(row_.data(), data.data() + i * line_bytes, line_bytes);
      // The scanner's 16-bit samples are little-endian; libtiff writes this machine's order.
      if (image_.bits == 16 && std::endian::native == std::endian::big) {
        for (size_t k = 0; k + 1 < line_bytes; k += 2) std::swap(row_[k], row_[k + 1]);
      }
      // Rows are numbered in arrival order; a negative result ends the write with libtiff's last
      // message.
      if (TIFFWriteScanline(tiff_, row_.data(), next_row_++, 0) < 0) {
        error_ = tiff_failure("writing the image failed");
        return false;
      }
    }
    return true;
  }

  bool finish() override {
    // Ends the current directory, so the fields set by the next begin_page() describe a new page.
    if (!TIFFWriteDirectory(tiff_)) {
      error_ = tiff_failure("writing the page failed");
      return false;
    }
    return true;
  }

 private:
  TIFF* tiff_;
  ImageFormat image_;
  std::vector<uint8_t> row_;
  uint32_t next_row_ = 0;
};

class TiffDocument : public DocumentWriter {
 public:
  explicit TiffDocument(TIFF* tiff) : tiff_(tiff) {}
  ~TiffDocument() override {
    // Still set only when finish() was never called.
    if (tiff_) TIFFClose(tiff_);
  }

  std::unique_ptr<ImageWriter> begin_page(const ImageFormat& image) override {
    const float dpi = image.resolution;
    // The && chain stops at the first field libtiff refuses. With no resolution (0 or less), the
    // three resolution tags are left out rather than failing the page.
    const bool ok = TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                    TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, image.pixels) &&
                    TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, image.lines) &&
                    TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, image.bits) &&
                    TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, image.channels) &&
                    TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                    // Lineart comes with 1 = white, which is what "min is black" means for one bit.
                    TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC,
                                 image.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
                    TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                    TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0)) &&
                    TIFFSetField(tiff_, TIFFTAG_PAGENUMBER, pages_, 0) &&
                    (dpi <= 0 || (TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, dpi) &&
                                  TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, dpi) &&
                                  TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)));
    if (!ok) {
      error_ = tiff_failure("cannot describe the page");
      return nullptr;
    }
    // Counted only after every field was accepted, so page numbers run 0, 1, 2 without gaps.
    ++pages_;
    return std::make_unique<TiffPage>(tiff_, image);
  }

  bool finish() override {
    TIFF* tiff = tiff_;
    // Cleared before closing so the destructor cannot close the file again; no call may follow
    // finish().
    tiff_ = nullptr;
    const bool flushed = TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    if (!flushed) error_ = tiff_failure("writing the file failed");
    return flushed;
  }

 private:
  TIFF* tiff_;
  uint16_t pages_ = 0;
};

std::unique_ptr<DocumentWriter> open_tiff(const std::filesystem::path& path, std::string& error) {
  // The handlers are process-wide, so they are installed once, on the first open.
  static const bool handlers = [] {
    TIFFSetErrorHandler(on_tiff_error);
    TIFFSetWarningHandler(on_tiff_warning);
    return true;
  }();
  (void)handlers;
  g_tiff_error.clear();
  // errno is reset so that a value present after a failed TIFFOpen comes from it; with none,
  // libtiff's own message is used.
  errno = 0;
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) {
    error = "cannot create " + path.string() + ": " + (errno ? std::strerror(errno) : tiff_failure("open"));
    return nullptr;
  }
  return std::make_unique<TiffDocument>(tiff);
}

#endif

#ifdef TALVIK_SCAN_PDF

std::string cairo_failure(const char* what, cairo_status_t status) {
  return std::string("PDF: ") + what + ": " + cairo_status_to_string(status);
}

// The lines of one page fill an image in memory, drawn on the page at its end.
class PdfPage : public ImageWriter {
 public:
  // The in-memory image is 32 bits a pixel (cairo RGB24), one row per scan line; a creation
  // failure shows up in status(), which begin_page() checks.
  PdfPage(cairo_surface_t* pdf, const ImageFormat& image)
      : pdf_(pdf),
        image_(image),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(image.pixels),
                                            static_cast<int>(image.lines))) {}
  ~PdfPage() override { cairo_surface_destroy(surface_); }

  cairo_status_t status() const { return cairo_surface_status(surface_); }

  bool write_lines(std::span<const uint8_t> data, uint32_t count) override {
    const size_t line_bytes = image_.bytes_per_line();
    const int stride = cairo_image_surface_get_stride(surface_);
    uint8_t* pixels = cairo_image_surface_get_data(surface_);
    // Lines past the page's height are dropped while the call still reports success.
    for (uint32_t i = 0; i < count && next_row_ < image_.lines; ++i, ++next_row_) {
      auto* out = reinterpret_cast<uint32_t*>(pixels + size_t{next_row_} * stride);
      convert(data.data() + i * line_bytes, out);
    }
    return true;
  }

  bool finish() override {
    cairo_surface_mark_dirty(surface_);
    // Pixels become points: at 300 dpi the scale is 0.24, so each pixel is drawn 0.24 points wide.
    const double scale = kPointsPerInch / image_.resolution;
    // The page size must be set before drawing on the page it applies to.
    cairo_pdf_surface_set_size(pdf_, image_.pixels * scale, image_.lines * scale);
    cairo_t* cr = cairo_create(pdf_);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    // An error from drawing is reported before one from the surface itself.
    const cairo_status_t status = drawn != CAIRO_STATUS_SUCCESS ? drawn : cairo_surface_status(pdf_);
    if (status != CAIRO_STATUS_SUCCESS) {
      error_ = cairo_failure("writing the page failed", status);
      return false;
    }
    return true;
  }

 private:
  // Sample k of a line as 8 bits.
  uint32_t sample(const uint8_t* line, size_t k) const {
    if (image_.bits == 16) {
      const uint32_t value = line[2 * k] | line[2 * k + 1] << 8;  // little-endian
      // Rounds to nearest: 32768 gives (32768 x 255 + 32767) / 65535 = 128, and 65535 gives 255.
      return (value * 255 + 32767) / 65535;
    }
    return line[k];
  }

  // A line into cairo's 0x00RRGGBB pixels; gray and lineart as equal channels,
  // which the PDF surface stores as a gray (or one-bit) image again.
  void convert(const uint8_t* line, uint32_t* out) const {
    for (uint32_t x = 0; x < image_.pixels; ++x) {
      uint32_t r, g, b;
      if (image_.bits == 1) {
        // Bits run from the high bit of each byte: pixel 10 is bit 5 of byte 1.
        r = g = b = (line[x / 8] >> (7 - x % 8)) & 1u ? 255 : 0;  // 1 = white
      } else if (image_.channels == 3) {
        r = sample(line, 3 * size_t{x}), g = sample(line, 3 * size_t{x} + 1),
        b = sample(line, 3 * size_t{x} + 2);
      } else {
        r = g = b = sample(line, x);
      }
      out[x] = r << 16 | g << 8 | b;
    }
  }

  cairo_surface_t* pdf_;
  ImageFormat image_;
  cairo_surface_t* surface_;
  uint32_t next_row_ = 0;
};

class PdfDocument : public DocumentWriter {
 public:
  explicit PdfDocument(cairo_surface_t* pdf) : pdf_(pdf) {}
  ~PdfDocument() override { cairo_surface_destroy(pdf_); }

  std::unique_ptr<ImageWriter> begin_page(const ImageFormat& image) override {
    // A zero resolution is refused because finish() divides by it to size the page.
    if (image.resolution == 0) {
      error_ = "PDF: the page needs the scan's resolution";
      return nullptr;
    }
    auto page = std::make_unique<PdfPage>(pdf_, image);
    if (page->status() != CAIRO_STATUS_SUCCESS) {
      error_ = cairo_failure("cannot hold the page", page->status());
      return nullptr;
    }
    return page;
  }

  bool finish() override {
    // Finishing the surface writes out the rest of the file; the status afterwards tells whether
    // that worked.
    cairo_surface_finish(pdf_);
    const cairo_status_t status = cairo_surface_status(pdf_);
    if (status != CAIRO_STATUS_SUCCESS) {
      error_ = cairo_failure("writing the file failed", status);
      return false;
    }
    return true;
  }

 private:
  cairo_surface_t* pdf_;
};

std::unique_ptr<DocumentWriter> open_pdf(const std::filesystem::path& path, std::string& error) {
  // The size is set page by page.
  cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), kPointsPerInch, kPointsPerInch);
  if (const cairo_status_t status = cairo_surface_status(pdf); status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(pdf);
    error = "cannot create " + path.string() + ": " + cairo_status_to_string(status);
    return nullptr;
  }
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_CREATOR, "scan");
  return std::make_unique<PdfDocument>(pdf);
}

#endif

}  // namespace
}  // namespace talvik::scan

// The module's one entry: a writer the caller owns, or null with `error` set.
extern "C" __attribute__((visibility("default"))) talvik::scan::DocumentWriter* TalvikScanOpenDocument(
    talvik::scan::OutputFormat format, const char* path, std::string* error) {
  using talvik::scan::OutputFormat;
#ifdef TALVIK_SCAN_TIFF
  if (format == OutputFormat::Tiff) return talvik::scan::open_tiff(path, *error).release();
#endif
#ifdef TALVIK_SCAN_PDF
  if (format == OutputFormat::Pdf) return talvik::scan::open_pdf(path, *error).release();
#endif
  (void)format;
  (void)path;
  *error = "this build writes no such file";
  // Reached for any format whose writer this build lacks.
  return nullptr;
}
