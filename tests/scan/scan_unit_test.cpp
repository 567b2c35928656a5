// In-process parts of the scan program: what the progress reports say at
// given points of a transfer, the density written into a JPEG, and how the
// command line chooses source, pages and output files.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "scan_client/image_file.h"
#include "scan_client/options.h"
#include "scan_client/progress.h"
#include "tests/scan/image_check.h"

namespace {

using talvik::scan::ProgressStyle;

// One row: lines done out of total, bytes moved, seconds elapsed and the exact text expected; an
// empty text means no report.
struct ProgressCase {
  ProgressStyle style;
  uint64_t done, total, bytes;
  double seconds;
  const char* text;
};

TEST(ScanProgress, ReportsPercentRateAndTimeLeft) {
  // Rates use 1,000,000-byte units: 10,000,000 bytes in 5 s is 2.0 MB/s. Time left scales elapsed
  // time by the part still to do: 10 of 100 lines in 90 s leaves 810 s, shown as 13:30. With no
  // bytes the rate is dropped, and with nothing done only the percentage is left; a total of 0
  // gives no text. The bar has 24 cells, 25% filling 6.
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
    // Labels a failure with the expected text.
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
  // The input color space must be set before jpeg_set_defaults, which picks its defaults from it.
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  // Set after jpeg_set_defaults, which would otherwise put back its own header choice for a
  // grayscale image.
  info.write_JFIF_header = jfif ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  // The same row is written for every scanline, giving eight identical rows.
  JSAMPLE row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
  JSAMPROW rows[1] = {row};
  while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(out);
}

TEST(ScanFiles, JpegDensityIsSetWithOrWithoutAHeader) {
  // The process id keeps test processes running at once from sharing the file.
  const auto file =
      std::filesystem::temp_directory_path() / ("scan-density-" + std::to_string(getpid()) + ".jpg");
  for (bool jfif : {true, false}) {
    SCOPED_TRACE(jfif ? "JFIF header" : "no JFIF header");
    write_small_jpeg(file, jfif);
    // Units 1 (dots per inch in JFIF) and 600 both ways must result whether or not the file had a
    // JFIF header, and the size must stay 8 x 8.
    ASSERT_TRUE(talvik::scan::set_jpeg_density(file, 600));
    EXPECT_EQ(scan_test::jpeg_density(file), (std::array<uint32_t, 3>{1, 600, 600}));
    EXPECT_EQ(scan_test::jpeg_size(file), (std::array<uint32_t, 2>{8, 8}));
  }
  std::filesystem::remove(file);
}

// When error is set only the usage text is checked; otherwise source and page_7 are what the
// parsed options must give.
struct DocumentOptions {
  std::vector<const char*> args;
  const char* error;  // part of the usage error; null: accepted
  talvik::scan::Source source = talvik::scan::Source::Flatbed;
  const char* page_7 = nullptr;  // the 7th page's file
};

TEST(ScanOptions, SourcePagesAndOutputFilesFitTogether) {
  using talvik::scan::Source;
  // Without both formats, accepted cases naming a PDF or TIFF file must fail with a usage error
  // instead.
  const bool documents = talvik::scan::format_available(talvik::scan::OutputFormat::Tiff) &&
                         talvik::scan::format_available(talvik::scan::OutputFormat::Pdf);
  const DocumentOptions cases[] = {
      {{"--batch", "-o", "doc.tiff"}, nullptr, Source::Feeder, "doc.tiff"},
      {{"--batch", "--source", "adf", "-o", "doc.pdf"}, nullptr, Source::Feeder, "doc.pdf"},
      {{"--batch", "-o", "dir/page-%03d.png"}, nullptr, Source::Feeder, "dir/page-007.png"},
      {{"--source", "tma", "-o", "100%%-%d.pnm"}, nullptr, Source::Transparency, "100%-7.pnm"},
      {{"--source", "feeder", "-o", "one.png"}, nullptr, Source::Feeder, "one.png"},
      {{"-o", "one.TIF"}, nullptr, Source::Flatbed, "one.TIF"},
      {{"--batch", "-o", "doc.png"}, "-o page-%03d.png"},
      {{"--batch", "--file", "-o", "doc.pdf"}, "-o page-%03d.jpg"},
      {{"--batch", "--source", "flatbed", "-o", "doc.pdf"}, "--batch scans from the document feeder"},
      {{"--source", "glass", "-o", "a.png"}, "--source is flatbed, feeder (adf) or transparency (tma)"},
      {{"-o", "a%x.png"}, "one %d or %0Nd"},
      {{"-o", "a-%d-%d.png"}, "one %d or %0Nd"},
      {{"-o", "a-%010d.png"}, "one %d or %0Nd"},
      {{"-o", "a%-%d/b.png"}, "one %d or %0Nd"},
      {{"-o", "a.gif"}, ".png, .pnm, .tiff or .pdf"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"scan"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.back());
    const auto parsed = talvik::scan::parse_options(static_cast<int>(argv.size()), argv.data());
    const auto* usage = std::get_if<talvik::scan::UsageError>(&parsed);
    if (c.error) {
      ASSERT_TRUE(usage);
      EXPECT_NE(usage->text.find(c.error), std::string::npos) << usage->text;
      continue;
    }
    std::string output = argv.back();
    // Lowercased so one.TIF counts as TIFF.
    for (char& ch : output) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!documents && (output.ends_with(".pdf") || output.ends_with(".tiff") || output.ends_with(".tif"))) {
      ASSERT_TRUE(usage);  // this build says the format is missing
      EXPECT_NE(usage->text.find("not available in this build"), std::string::npos) << usage->text;
      continue;
    }
    ASSERT_FALSE(usage) << usage->text;
    const auto& options = std::get<talvik::scan::Command>(parsed).options;
    EXPECT_EQ(options.source, c.source);
    // With page 7, %03d gives page-007.png, %% with %d gives 100%-7.pnm, and a name with no
    // pattern, such as doc.tiff, is the same for every page.
    EXPECT_EQ(talvik::scan::page_file(options, 7).string(), c.page_7);
  }
}

}  // namespace
