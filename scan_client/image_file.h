// Writing the scanned image: PNG (libpng) or PNM, row by row as the lines
// arrive, into a temporary file that takes the output's name only when the
// image is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/scanner_manager/size_rules.h"
#include "options.h"

namespace talvik::scan {

// Geometry of the scanner's lines: channels 1 or 3; bits 1, 8 or 16 per
// channel; 1-bit lines packed eight pixels a byte (high bit first, 1 = white);
// 16-bit samples little-endian.
struct ImageFormat {
  uint32_t pixels = 0;
  uint32_t lines = 0;
  uint16_t channels = 1;
  uint16_t bits = 8;
  uint16_t resolution = 0;  // dpi, recorded in the file when not 0
  uint32_t bytes_per_line() const {
    return scanner_manager::bytes_per_line(pixels, static_cast<uint16_t>(bits),
                                           static_cast<uint16_t>(channels));
  }
};

// Records `dpi` as the density of the JPEG file `file` (its JFIF header,
// added when it has none); false with errno when it cannot be rewritten. A
// file that is no JPEG is left as it is.
bool set_jpeg_density(const std::filesystem::path& file, uint16_t dpi);

// False for an output that exists and is neither a regular file nor a
// directory: a device or a pipe, which can be written but not replaced.
bool writes_to_a_file(const std::filesystem::path& output);

// A file created under a temporary name beside `target` and renamed to it by
// commit(); removed when dropped uncommitted. A device or a pipe cannot be
// renamed over: a stream of lines (Into::Stream) goes straight into it, and a
// file that must be whole first (Into::File, the scanner's JPEG) is made in
// the temporary folder and copied into it by commit().
class PendingFile {
 public:
  enum class Into { Stream, File };
  PendingFile(std::filesystem::path target, Into into);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& temporary() const { return temporary_; }
  // Puts the temporary file in the target's place; false (with errno) on failure.
  bool commit();

 private:
  enum class Kind { Renamed, Direct, Copied };
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  Kind kind_ = Kind::Renamed;
  bool committed_ = false;
};

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // Writes `count` whole lines in the scanner's format.
  virtual bool write_lines(std::span<const uint8_t> data, uint32_t count) = 0;
  // Flushes and closes; the file is then complete.
  virtual bool finish() = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Opens a writer for `path`; null with `error` set when the file cannot be created.
std::unique_ptr<ImageWriter> open_image_writer(OutputFormat format, const std::filesystem::path& path,
                                               const ImageFormat& image, std::string& error);

}  // namespace talvik::scan
