// In-process parts of the scan program: what the progress reports say at
// given points of a transfer, and the density written into a JPEG.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>

#include "scan_client/image_file.h"
#include "scan_client/progress.h"
#include "tests/scan/image_check.h"

namespace {

using talvik::scan::ProgressStyle;

struct ProgressCase {
  ProgressStyle style;
  uint64_t done, total, bytes;
  double seconds;
  const char* text;
};

TEST(ScanProgress, ReportsPercentRateAndTimeLeft) {
  const ProgressCase cases[] = {
      {ProgressStyle::Lines, 500, 1000, 10'000'000, 5.0, "scan: reading lines 50% (2.0 MB/s, 0:05 left)"},
      {ProgressStyle::Lines, 1000, 1000, 30'000'000, 10.0, "scan: reading lines 100% (3.0 MB/s, 0:00 left)"},
      {ProgressStyle::Lines, 0, 1000, 0, 1.0, "scan: reading lines 0%"},
      {ProgressStyle::Lines, 10, 100, 0, 90.0, "scan: reading lines 10% (13:30 left)"},
      {ProgressStyle::Bar, 250, 1000, 5'000'000, 5.0,
       "scan: reading lines [######..................]  25%  1.0 MB/s    0:15 left"},
      {ProgressStyle::Bar, 1000, 1000, 5'000'000, 5.0,
       "scan: reading lines [########################] 100%  1.0 MB/s    0:00 left"},
      {ProgressStyle::None, 500, 1000, 10'000'000, 5.0, ""},
      {ProgressStyle::Lines, 5, 0, 0, 1.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(talvik::scan::progress_text(c.style, "reading lines", c.done, c.total, c.bytes, c.seconds),
              c.text);
  }
}

// A JPEG of 8 x 8 gray pixels, with or without a JFIF header.
void write_small_jpeg(const std::filesystem::path& file, bool jfif) {
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(out);
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  info.write_JFIF_header = jfif ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  JSAMPLE row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
  JSAMPROW rows[1] = {row};
  while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(out);
}

TEST(ScanFiles, JpegDensityIsSetWithOrWithoutAHeader) {
  const auto file =
      std::filesystem::temp_directory_path() / ("scan-density-" + std::to_string(getpid()) + ".jpg");
  for (bool jfif : {true, false}) {
    SCOPED_TRACE(jfif ? "JFIF header" : "no JFIF header");
    write_small_jpeg(file, jfif);
    ASSERT_TRUE(talvik::scan::set_jpeg_density(file, 600));
    EXPECT_EQ(scan_test::jpeg_density(file), (std::array<uint32_t, 3>{1, 600, 600}));
    EXPECT_EQ(scan_test::jpeg_size(file), (std::array<uint32_t, 2>{8, 8}));
  }
  std::filesystem::remove(file);
}

}  // namespace
