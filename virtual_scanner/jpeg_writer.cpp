#include "virtual_scanner/jpeg_writer.h"

// clang-format off
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
// clang-format on

#include <memory>
#include <system_error>
#include <vector>

namespace talvik::virtual_scanner {
namespace {

// Good enough to compare with the line data, small enough to send quickly.
constexpr int kQuality = 90;

// libjpeg reports fatal errors through error_exit, which must not return;
// we jump back to write_jpeg, which owns no objects created after the jump point.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(manager->jump, 1);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Compresses all rows; false when libjpeg failed or the source stopped.
JpegResult compress(std::FILE* out, uint32_t width, uint32_t height, int components, JpegRowSource source,
                    void* context, std::vector<uint8_t>& row) {
  jpeg_compress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return JpegResult::kCannotWrite;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (uint32_t y = 0; y < height; ++y) {
    if (!source(context, y, row.data())) {
      jpeg_destroy_compress(&info);
      return JpegResult::kStopped;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return JpegResult::kOk;
}

}  // namespace

JpegResult write_jpeg(const std::filesystem::path& file, uint32_t width, uint32_t height, int components,
                      JpegRowSource source, void* context) {
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  JpegResult result = JpegResult::kCannotWrite;
  {
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
    if (!out) return JpegResult::kCannotWrite;
    result = compress(out.get(), width, height, components, source, context, row);
    if (result == JpegResult::kOk && (std::fflush(out.get()) != 0 || std::ferror(out.get()))) {
      result = JpegResult::kCannotWrite;
    }
  }
  if (result != JpegResult::kOk) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return result;
}

}  // namespace talvik::virtual_scanner
