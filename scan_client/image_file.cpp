/*
 * Writes scanned images to disk: PNM and PNG writers fed line by line, a PendingFile that holds
 * output under another name until commit(), and a rewrite of a JPEG's density header.
 * open_image_writer() opens the file with stdio, gives the FILE to a writer and writes the header
 * (PNM) or libpng's info (PNG) before returning the writer. The caller then passes blocks of whole
 * lines to write_lines() and ends with finish(). After any false return, the writer's error_ holds
 * the text.
 */
#include "image_file.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/scanner_manager/size_rules.h"

namespace talvik::scan {
namespace {

// Turns dpi into PNG's pixels per metre in PngWriter::start().
constexpr double kMetresPerInch = 0.0254;

// JFIF APP0: marker, length 16, "JFIF\0", version 1.01, units, densities, no thumbnail.
constexpr size_t kJfifSize = 18;
constexpr size_t kJfifUnits = 11;  // from the marker: 1 = dots per inch
constexpr uint8_t kDotsPerInch = 1;

// Checks the APP0 marker and "JFIF" with its terminating zero (5 bytes compared), but not the
// length field.
bool is_jfif(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes.size() >= at + kJfifSize && bytes[at] == 0xFF && bytes[at + 1] == 0xE0 &&
         std::memcmp(&bytes[at + 4], "JFIF", 5) == 0;
}

}  // namespace

bool set_jpeg_density(const std::filesystem::path& file, uint16_t dpi) {
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // The whole file is read because inserting a header shifts every byte after the SOI marker.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Not a JPEG: the scanner's file stays as it came.
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return true;
  // A JFIF segment is looked for only directly after SOI; without one, the 18-byte header goes in
  // at offset 2.
  if (!is_jfif(bytes, 2)) {
    const uint8_t header[kJfifSize] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    bytes.insert(bytes.begin() + 2, header, header + kJfifSize);
  }
  // Offset 13 is the units byte; X density follows at 14–15 and Y at 16–17, big-endian: 300 dpi
  // (0x012C) writes 0x01, 0x2C into each pair.
  const size_t units = 2 + kJfifUnits;
  bytes[units] = kDotsPerInch;
  for (size_t axis = 0; axis < 2; ++axis) {
    bytes[units + 1 + 2 * axis] = static_cast<uint8_t>(dpi >> 8);
    bytes[units + 2 + 2 * axis] = static_cast<uint8_t>(dpi & 0xFF);
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
      !out.flush()) {
    // A stream can fail without setting errno; EIO keeps the header's promise of false with errno.
    if (errno == 0) errno = EIO;
    return false;
  }
  return true;
}

// A status error or a missing path counts as a file, so a new output is made under a temporary
// name and renamed.
bool writes_to_a_file(const std::filesystem::path& output) {
  std::error_code error;
  const auto status = std::filesystem::status(output, error);
  if (error || !std::filesystem::exists(status)) return true;
  return std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status);
}

// For target "out.png" and pid 1234 the Renamed temporary is "out.png.part-1234". The Copied one
// is "scan.part-1234" in the system temporary folder.
PendingFile::PendingFile(std::filesystem::path target, Into into) : target_(std::move(target)) {
  const std::string suffix = ".part-" + std::to_string(getpid());
  if (writes_to_a_file(target_)) {
    temporary_ = target_;
    temporary_ += suffix;
  } else if (into == Into::Stream) {
    kind_ = Kind::Direct;
    temporary_ = target_;
  } else {
    kind_ = Kind::Copied;
    std::error_code error;
    temporary_ = std::filesystem::temp_directory_path(error) / ("scan" + suffix);
  }
}

// A Direct temporary is the device or pipe itself, so it is never unlinked.
PendingFile::~PendingFile() {
  if (!committed_ && kind_ != Kind::Direct) ::unlink(temporary_.c_str());
}

bool PendingFile::commit() {
  switch (kind_) {
    case Kind::Renamed:
      // After a successful rename the temporary no longer exists.
      if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
      break;
    case Kind::Direct:
      break;
    case Kind::Copied: {
      // Copies through the streams, then unlinks the temporary only once the copy is flushed.
      std::ifstream in(temporary_, std::ios::binary);
      std::ofstream out(target_, std::ios::binary);
      if (!in || !out || !(out << in.rdbuf()) || !out.flush()) {
        if (errno == 0) errno = EIO;
        return false;
      }
      ::unlink(temporary_.c_str());
      break;
    }
  }
  // Stops the destructor from unlinking.
  committed_ = true;
  return true;
}

namespace {

struct FileCloser {
  void operator()(FILE* file) const {
    if (file) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Output buffer of a PNM file: one system call per MiB instead of per 4 KiB.
constexpr size_t kStdioBufferBytes = 1 << 20;
// Blocks from this size on bypass the buffer.
constexpr size_t kDirectWriteBytes = 64 << 10;

std::string errno_text(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// PNM: P6 for colour, P5 for gray, P4 for lineart; 16-bit samples big-endian
// with maxval 65535, and P4 with 1 = black.
class PnmWriter : public ImageWriter {
 public:
  // setvbuf must come before any I/O on the stream; write_header() runs only after construction.
  PnmWriter(FilePtr file, const ImageFormat& image)
      : stdio_buffer_(std::make_unique_for_overwrite<char[]>(kStdioBufferBytes)),
        file_(std::move(file)),
        image_(image) {
    std::setvbuf(file_.get(), stdio_buffer_.get(), _IOFBF, kStdioBufferBytes);
    row_.resize(image.bytes_per_line());
  }

  bool write_header() {
    if (image_.bits == 1) {
      // For example, 8-bit RGB of 2480×3508 gives "P6\n2480 3508\n255\n"; P4 has no maxval line.
      std::fprintf(file_.get(), "P4\n%u %u\n", image_.pixels, image_.lines);
    } else {
      std::fprintf(file_.get(), "P%c\n%u %u\n%u\n", image_.channels == 3 ? '6' : '5', image_.pixels,
                   image_.lines, image_.bits == 16 ? 65535u : 255u);
    }
    return check();
  }

  bool write_lines(std::span<const uint8_t> data, uint32_t count) override {
    const size_t line_bytes = row_.size();
    // 8-bit lines need no conversion, so the caller's block is written unchanged.
    if (image_.bits == 8) {  // stored as delivered: the whole block at once
      const size_t bytes = count * line_bytes;
      // Lines of 7440 bytes: 8 of them (59520) still go through stdio, while 9 (66960) reach 64
      // KiB and are written directly.
      if (bytes < kDirectWriteBytes) {
        std::fwrite(data.data(), 1, bytes, file_.get());
        return check();
      }
      // stdio would first copy most of a large block into its buffer: one
      // more pass over every byte of the image.
      if (std::fflush(file_.get()) != 0) return check();
      return write_all(data.data(), bytes);
    }
    // data is const, so each line is copied into row_ to be converted in place.
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(row_.data(), data.data() + i * line_bytes, line_bytes);
      convert(row_);
      std::fwrite(row_.data(), 1, line_bytes, file_.get());
    }
    return check();
  }

  bool finish() override {
    // release() hands the FILE to fclose; if fflush fails first, the FILE stays owned and
    // FileCloser closes it later.
    if (std::fflush(file_.get()) != 0 || std::fclose(file_.release()) != 0) {
      error_ = std::string("writing the image failed: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  // 1-bit: the scanner's 1 = white becomes PNM's 1 = black. 16-bit: each little-endian pair 0x34
  // 0x12 becomes 0x12 0x34.
  void convert(std::vector<uint8_t>& row) const {
    if (image_.bits == 1) {
      for (uint8_t& byte : row) byte = static_cast<uint8_t>(~byte);
    } else if (image_.bits == 16) {
      for (size_t i = 0; i + 1 < row.size(); i += 2) std::swap(row[i], row[i + 1]);
    }
  }

  // Loops over partial writes and retries on EINTR; a write that returns 0 is reported as ENOSPC.
  bool write_all(const uint8_t* data, size_t bytes) {
    const int fd = fileno(file_.get());
    while (bytes > 0) {
      const ssize_t written = ::write(fd, data, bytes);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        error_ = std::string("writing the image failed: ") + std::strerror(written < 0 ? errno : ENOSPC);
        return false;
      }
      data += written;
      bytes -= static_cast<size_t>(written);
    }
    return true;
  }

  // ferror is sticky, so a failed fwrite of any earlier call is reported here too.
  bool check() {
    if (!std::ferror(file_.get())) return true;
    error_ = std::string("writing the image failed: ") + std::strerror(errno);
    return false;
  }

  // Outlives file_, which is declared after it; not cleared, so that a
  // buffer that large blocks bypass costs no memory.
  std::unique_ptr<char[]> stdio_buffer_;
  FilePtr file_;
  ImageFormat image_;
  std::vector<uint8_t> row_;
};

// PNG through libpng. Its errors arrive by longjmp, so every libpng call sits
// in a function with its own setjmp.
class PngWriter : public ImageWriter {
 public:
  PngWriter(FilePtr file, const ImageFormat& image) : file_(std::move(file)), image_(image) {}

  ~PngWriter() override {
    if (png_) png_destroy_write_struct(&png_, &info_);
  }

  bool start() {
    // Passing this as the error pointer lets on_error store the message in this writer.
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::on_error, &PngWriter::on_warning);
    if (!png_) return fail("libpng could not start");
    info_ = png_create_info_struct(png_);
    if (!info_) return fail("libpng could not start");
    // libpng's errors longjmp back here; error_ is already set by on_error.
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_.get());
    png_set_IHDR(png_, info_, image_.pixels, image_.lines, image_.bits,
                 image_.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image_.resolution != 0) {
      // 300 dpi: 300 / 0.0254 = 11811.02, plus 0.5 and truncated gives 11811 per metre.
      const auto per_metre = static_cast<png_uint_32>(image_.resolution / kMetresPerInch + 0.5);
      png_set_pHYs(png_, info_, per_metre, per_metre, PNG_RESOLUTION_METER);
    }
    png_write_info(png_, info_);
    // The scanner's 16-bit samples are little-endian; PNG stores them big-endian.
    if (image_.bits == 16) png_set_swap(png_);
    return true;
  }

  bool write_lines(std::span<const uint8_t> data, uint32_t count) override {
    // Each call needs its own setjmp: the jump buffer set in start() belongs to a returned frame.
    if (setjmp(png_jmpbuf(png_))) return false;
    const size_t line_bytes = image_.bytes_per_line();
    for (uint32_t i = 0; i < count; ++i) png_write_row(png_, data.data() + i * line_bytes);
    return true;
  }

  bool finish() override {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, info_);
    // The stream is closed only after png_write_end has written the file's end.
    if (std::fflush(file_.get()) != 0 || std::fclose(file_.release()) != 0) {
      return fail(std::string("writing the image failed: ") + std::strerror(errno));
    }
    return true;
  }

 private:
  // Records the message and jumps back to the setjmp of the libpng call in progress.
  static void on_error(png_structp png, png_const_charp message) {
    static_cast<PngWriter*>(png_get_error_ptr(png))->error_ = std::string("PNG: ") + message;
    png_longjmp(png, 1);
  }
  // Warnings are dropped; they neither fail the write nor set error_.
  static void on_warning(png_structp, png_const_charp) {}

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  FilePtr file_;
  ImageFormat image_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageWriter> open_image_writer(OutputFormat format, const std::filesystem::path& path,
                                               const ImageFormat& image, std::string& error) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = errno_text("cannot create", path);
    return nullptr;
  }
  if (format == OutputFormat::Pnm) {
    auto writer = std::make_unique<PnmWriter>(std::move(file), image);
    if (writer->write_header()) return writer;
    error = writer->error();
    return nullptr;
  }
  // Any format other than Pnm gets a PNG writer.
  auto writer = std::make_unique<PngWriter>(std::move(file), image);
  if (writer->start()) return writer;
  error = writer->error();
  return nullptr;
}

}  // namespace talvik::scan
