// Image data of the virtual scanner: geometry, sample values against chart.h,
// tone tables, lineart, line reads and the JPEG of function 14.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <fstream>
#include <numeric>

#include "tests/virtual_scanner/scanner_library.h"
#include "virtual_scanner/chart.h"
#include "virtual_scanner/page.h"

namespace talvik::virtual_scanner::testing {
namespace {

// 16-bit samples are delivered little-endian.
uint16_t le16(const uint8_t* samples, size_t index) {
  // The low byte comes first: bytes 0x34 then 0x12 give 0x1234. The second byte is shifted after
  // promotion to int, so the OR cannot overflow before the cast.
  return static_cast<uint16_t>(samples[2 * index] | samples[2 * index + 1] << 8);
}

// Holds the pixels per line, lines and bytes per line that a start with `params` must report.
// Areas are in mils and are converted at the given dpi.
struct GeometryCase {
  ScanParams params;
  uint16_t pixels, lines;
  uint32_t bytes_per_line;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, SizesFollowResolutionAreaAndDepth) {
  // Static, so one library instance serves every instantiated case; each case still calls open
  // before scanning.
  static ScannerLibrary scanner;
  scanner.open();
  const auto& c = GetParam();
  // scan fills this block with the start reply, so the reported geometry can be checked after the
  // image is read.
  Block started(0);
  const auto image = scanner.scan(c.params, &started);
  EXPECT_EQ(started.get(sm::ScanBlock::kPixelsPerLine), c.pixels);
  EXPECT_EQ(started.get(sm::ScanBlock::kLines), c.lines);
  EXPECT_EQ(started.get(sm::ScanBlock::kBits), c.params.bits);
  // The image carries no padding beyond each line's own byte rounding: size is exactly bytes per
  // line times lines.
  EXPECT_EQ(image.size(), size_t{c.bytes_per_line} * c.lines);
}

// Arguments run data type, bits, dpi, then left, top, right and bottom in mils.
ScanParams params(uint16_t type, uint16_t bits, uint16_t dpi, uint16_t l, uint16_t t, uint16_t r,
                  uint16_t b) {
  ScanParams p;
  p.data_type = type, p.bits = bits, p.resolution = dpi, p.left = l, p.top = t, p.right = r, p.bottom = b;
  return p;
}

// Worked rows: 1000 mils at 100 dpi give 100 pixels; colour at 8 bits gives 3 bytes each, so 300.
// 333 mils at 300 dpi is 99.9, which truncates to 99. At 1 bit, 100 pixels round up to 13 bytes.
// 8500 mils at 72 dpi is 612 pixels, which is 76.5 bytes, so 77. 690 mils at 1200 dpi give 828
// lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(GeometryCase{params(14, 8, 100, 0, 0, 1000, 500), 100, 50, 300},
                      GeometryCase{params(14, 16, 150, 100, 200, 1100, 1200), 150, 150, 900},
                      GeometryCase{params(1, 8, 300, 0, 0, 333, 999), 99, 299, 99},
                      GeometryCase{params(1, 16, 75, 0, 0, 1000, 1000), 75, 75, 150},
                      GeometryCase{params(1, 1, 100, 0, 0, 1000, 130), 100, 13, 13},
                      GeometryCase{params(1, 1, 72, 0, 0, 8500, 100), 612, 7, 77},
                      GeometryCase{params(14, 8, 1200, 8000, 11000, 8500, 11690), 600, 828, 1800}));

// Settings text for the library, plus parameters that start must reject.
struct RefusedCase {
  const char* settings;
  ScanParams params;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, StartFailsWithoutScan) {
  // The settings string is handed to the library before open, so device entries such as DepthFlags
  // apply to this start.
  ScannerLibrary scanner(GetParam().settings);
  scanner.open();
  // Only the status of start is checked; no lines are read.
  EXPECT_EQ(scanner.start(GetParam().params).status(), sm::kStatusFailed);
}

// Limits traced: 8501 exceeds the 8500-mil width and 14001 the 14000-mil length. 9 mils at 100 dpi
// is 0.9 pixel, which truncates to none. 9600 dpi across 8500 mils is 81600 pixels per line.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(RefusedCase{"", params(14, 1, 100, 0, 0, 1000, 1000)},  // colour lineart
                      RefusedCase{"", params(1, 4, 100, 0, 0, 1000, 1000)},   // 4 bits
                      RefusedCase{"[Device0]\nDepthFlags=0x0080\n", params(1, 16, 100, 0, 0, 1000, 1000)},
                      RefusedCase{"[Device0]\nDepthFlags=0x0000\n", params(14, 8, 100, 0, 0, 1000, 1000)},
                      RefusedCase{"", params(14, 8, 0, 0, 0, 1000, 1000)},       // no resolution
                      RefusedCase{"", params(14, 8, 100, 500, 0, 500, 1000)},    // empty area
                      RefusedCase{"", params(14, 8, 100, 0, 0, 8501, 1000)},     // too wide
                      RefusedCase{"", params(14, 8, 100, 0, 0, 1000, 14001)},    // too long
                      RefusedCase{"", params(14, 8, 100, 0, 0, 9, 1000)},        // no pixel
                      RefusedCase{"", params(14, 8, 9600, 0, 0, 8500, 1000)}));  // 81600 pixels

// The whole image at 100 dpi equals chart.h, sample for sample.
TEST(Chart, ColourGrayAndSixteenBitMatchTheFormula) {
  ScannerLibrary scanner;
  scanner.open();
  // A 8500 by 4000 mil area at 100 dpi gives 850 pixels by 400 lines, matching the loop bounds
  // below.
  const ScanParams colour = params(14, 8, 100, 0, 0, 8500, 4000);
  const auto rgb = scanner.scan(colour);
  auto gray_params = colour;
  gray_params.data_type = 1;
  const auto gray = scanner.scan(gray_params);
  auto deep_params = colour;
  deep_params.bits = 16;
  const auto deep = scanner.scan(deep_params);
  size_t mismatches = 0;
  for (uint32_t j = 0; j < 400; ++j) {
    // Converts sample index j into the mil position the chart formula is evaluated at.
    const uint32_t y = sample_position(0, j, 100);
    for (uint32_t i = 0; i < 850; ++i) {
      const uint32_t x = sample_position(0, i, 100);
      uint8_t v[3];
      for (int c = 0; c < 3; ++c) {
        v[c] = chart_value(x, y, c);
        // Colour samples are interleaved RGB, so pixel (i, j) channel c sits at (j * 850 + i) * 3
        // + c. The 16-bit image uses the same sample index.
        const size_t k = (j * 850 + i) * 3 + c;
        mismatches += rgb[k] != v[c];
        // A 16-bit sample is the 8-bit value times 257: 255 gives 65535 and 1 gives 257.
        mismatches += le16(deep.data(), k) != v[c] * 257;
      }
      // Gray has one sample per pixel, derived from the same three channel values.
      mismatches += gray[j * 850 + i] != gray_of(v[0], v[1], v[2]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The chart's rows as the page renders them, for widths that end anywhere in
// its 16-pixel steps and rows at every remainder of y / 16 and up to the
// 8-bit wrap of the gradient (y beyond 4096 mil).
TEST(Chart, PageRowsAreTheFormulaForEveryWidthAndRow) {
  size_t mismatches = 0, checked = 0;
  for (const uint32_t resolution : {75u, 600u, 1200u}) {
    for (const uint32_t left : {0u, 37u}) {
      // Widths sit on, one below and one above the 16-pixel step boundaries, plus a long odd
      // width.
      for (const uint32_t width : {1u, 15u, 16u, 17u, 47u, 48u, 49u, 1003u}) {
        std::vector<uint32_t> x(width);
        for (uint32_t i = 0; i < width; ++i) x[i] = sample_position(left, i, resolution);
        // A fresh page for each width, so columns set for one width never carry into the next.
        auto page = make_chart_page();
        page->set_columns(x);
        std::vector<uint8_t> row(3 * width);
        // A step of 7 is coprime with 16, so y visits every remainder of y / 16. Going up to 9000
        // passes the 4096-mil wrap.
        for (uint32_t y = 0; y < 9000; y += 7) {
          page->render_row(y, row.data());
          for (uint32_t i = 0; i < width; ++i) {
            // Rendered rows are interleaved RGB, like the scanned image.
            for (int c = 0; c < 3; ++c) mismatches += row[3 * i + c] != chart_value(x[i], y, c);
          }
          checked += 3 * width;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << checked << " samples";
}

TEST(Chart, KnownPositions) {
  EXPECT_EQ(chart_value(5, 700, 0), 0) << "vertical grid line";
  EXPECT_EQ(chart_value(700, 1003, 1), 0) << "horizontal grid line";
  EXPECT_EQ(chart_value(700, 700, 0), 255) << "first bar is white";
  EXPECT_EQ(chart_value(1700, 700, 2), 0) << "second bar is yellow";
  EXPECT_EQ(chart_value(1700, 700, 1), 255);
  EXPECT_EQ(chart_value(7700, 700, 0), 0) << "eighth bar is black";
  // 1100 % 1024 is 76, and 76 / 4 is 19.
  EXPECT_EQ(chart_value(1100, 1200, 1), (1100 % 1024) / 4) << "ramp";
  EXPECT_EQ(chart_value(2040, 3600, 0), 255);
  // 3600 / 8 is 450, which wraps to 194.
  EXPECT_EQ(chart_value(2040, 3600, 1), 3600 / 8 % 256);
  // (2040 + 3600) / 16 is 352, which wraps to 96.
  EXPECT_EQ(chart_value(2040, 3600, 2), (2040 + 3600) / 16 % 256);
}

TEST(Chart, OffsetAreaSamplesFromItsCorner) {
  ScannerLibrary scanner;
  scanner.open();
  // A 100-mil square at 300 dpi gives 30 by 30 pixels, sampled from the offset corner rather than
  // the page origin.
  const auto image = scanner.scan(params(14, 8, 300, 1234, 3456, 1334, 3556));
  for (uint32_t j : {0u, 13u, 29u}) {
    for (uint32_t i : {0u, 7u, 29u}) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(image[(j * 30 + i) * 3 + c],
                  chart_value(sample_position(1234, i, 300), sample_position(3456, j, 300), c));
      }
    }
  }
}

// The table is three consecutive 256-entry tables, for red, green and blue.
TEST(ToneTable, EightBitColourUsesOneTablePerChannel) {
  ScannerLibrary scanner;
  scanner.open();
  std::vector<uint8_t> table(3 * 256);
  for (int v = 0; v < 256; ++v) {
    table[v] = static_cast<uint8_t>(255 - v);      // red inverted
    table[256 + v] = static_cast<uint8_t>(v / 2);  // green halved
    table[512 + v] = 77;                           // blue constant
  }
  ScanParams p = params(14, 8, 100, 0, 2900, 8500, 3600);
  const auto plain = scanner.scan(p);
  // Tone size code 1 goes with the 8-bit table built above.
  p.tone_size_code = 1, p.tone_table = table.data();
  const auto toned = scanner.scan(p);
  ASSERT_EQ(plain.size(), toned.size());
  // Steps one pixel (three samples) at a time, checking each channel against its own table.
  for (size_t k = 0; k < plain.size(); k += 3) {
    ASSERT_EQ(toned[k], 255 - plain[k]) << k;
    ASSERT_EQ(toned[k + 1], plain[k + 1] / 2) << k;
    ASSERT_EQ(toned[k + 2], 77) << k;
  }
}

TEST(ToneTable, SixteenBitGrayWith65536Entries) {
  ScannerLibrary scanner;
  scanner.open();
  std::vector<uint16_t> table(65536);
  // Maps v to 65535 - v / 2, so the output depends on the full 16-bit index and not just its high
  // byte.
  for (uint32_t v = 0; v < 65536; ++v) table[v] = static_cast<uint16_t>(65535 - v / 2);
  ScanParams p = params(1, 16, 100, 0, 1000, 8500, 1500);
  const auto plain = scanner.scan(p);
  // Size code 128 goes with the 65536-entry 16-bit table.
  p.tone_size_code = 128, p.tone_table = table.data();
  const auto toned = scanner.scan(p);
  for (size_t k = 0; k < plain.size(); k += 2) {
    // Example: gray 100 is 25700, and the table maps it to 65535 - 12850 = 52685.
    const uint16_t before = le16(plain.data(), k / 2);  // v x 257, also the table index
    ASSERT_EQ(le16(toned.data(), k / 2), 65535 - before / 2) << k;
  }
}

// The block is built by hand so that kModeFlags stays unset while a tone size code and table are
// given. A table of zeros would blank the image if it were applied.
TEST(ToneTable, IgnoredWithoutModeFlag) {
  ScannerLibrary scanner;
  scanner.open();
  std::vector<uint8_t> table(256, 0);
  ScanParams p = params(1, 8, 100, 0, 1000, 1000, 1100);
  const auto plain = scanner.scan(p);
  Block block(sm::kStartScan);
  auto b = block.as<sm::ScanBlock>();
  b.set(b.kDataType, sm::kDataTypeSingle), b.set(b.kBits, 8), b.set(b.kResolution, 100);
  // 0 to 1000 by 1000 to 1100 mils at 100 dpi is 100 pixels by 10 lines, so one read of 10 lines
  // takes the whole image.
  b.set_area(0, 1000, 1000, 1100);
  b.set(b.kToneSizeCode, 1), b.set_pointer(b.kToneTable, table.data());
  ASSERT_EQ(scanner.call(block), sm::kStatusOk);
  std::vector<uint8_t> image(plain.size());
  scanner.read(image.data(), 10);
  EXPECT_EQ(image, plain);
}

TEST(Lineart, ThresholdOfGrayPackedHighBitFirst) {
  ScannerLibrary scanner;
  scanner.open();
  // 1024 mils at 100 dpi is 102 pixels, and 100 mils is 10 lines.
  ScanParams p = params(1, 8, 100, 0, 1000, 1024, 1100);  // the gray ramp
  const auto gray = scanner.scan(p);
  p.bits = 1;
  const auto bits = scanner.scan(p);
  // 102 pixels need 12.75 bytes, rounded up to 13 per line.
  ASSERT_EQ(bits.size(), 13u * 10);
  for (uint32_t j = 0; j < 10; ++j) {
    for (uint32_t i = 0; i < 102; ++i) {
      // Pixel i lives in byte i / 8 at bit 7 - i % 8; for example, pixel 9 is byte 1, mask 0x40. A
      // set bit means white.
      const bool white = (bits[j * 13 + i / 8] >> (7 - i % 8)) & 1;
      ASSERT_EQ(white, gray[j * 102 + i] >= kLineartThreshold) << i << "," << j;
    }
    // 96 pixels fill 12 bytes, and the remaining 6 use bits 7 to 2 of byte 12, leaving bits 1 and
    // 0 as padding.
    EXPECT_EQ(bits[j * 13 + 12] & 0x03, 0) << "padding bits stay zero";
  }
  std::vector<uint8_t> invert(256);
  for (int v = 0; v < 256; ++v) invert[v] = static_cast<uint8_t>(255 - v);
  // The tone table is applied to gray before thresholding, so the inverted image thresholds 255
  // minus gray.
  p.tone_size_code = 1, p.tone_table = invert.data();
  const auto inverted = scanner.scan(p);
  // Only the first line is compared.
  for (uint32_t i = 0; i < 102; ++i) {
    const bool white = (inverted[i / 8] >> (7 - i % 8)) & 1;
    ASSERT_EQ(white, 255 - gray[i] >= kLineartThreshold) << i;
  }
}

TEST(ReadLines, SeveralReadsEqualOneRead) {
  ScannerLibrary scanner;
  scanner.open();
  // 1000 by 700 mils at 200 dpi give 200 pixels by 140 lines of 16-bit colour.
  const ScanParams p = params(14, 16, 200, 300, 300, 1300, 1000);
  const auto whole = scanner.scan(p);
  const Block started = scanner.start(p);
  const uint32_t lines = started.get(sm::ScanBlock::kLines);
  // 200 pixels times 3 channels times 2 bytes is 1200 bytes per line.
  const uint32_t stride = 200 * 3 * 2;
  using R = sm::ReadLinesBlock;
  std::vector<uint8_t> pieces(whole.size());
  uint32_t done = 0;
  // Cumulative totals are 1, 8, 8 (a request for 0 delivers nothing), 41, then min(1000, 99),
  // which ends at 140.
  for (uint16_t want : {1, 7, 0, 33, 1000}) {
    const Block r = scanner.read(pieces.data() + size_t{done} * stride, want);
    ASSERT_EQ(r.status(), sm::kStatusOk);
    const uint32_t got = std::min<uint32_t>(want, lines - done);
    EXPECT_EQ(r.get(R::kDelivered), got);
    // The line count shares the wanted-count offset, so the reply overwrites the request.
    EXPECT_EQ(r.get(R::kLineCount), got) << "count written where the server reads it";
    done += got;
    EXPECT_EQ(r.get(R::kMore), done < lines ? 1u : 0u);
  }
  EXPECT_EQ(done, lines);
  EXPECT_EQ(pieces, whole);
  // Once every line is delivered, a further read reports nothing delivered and nothing more.
  const Block after = scanner.read(pieces.data(), 5);
  EXPECT_EQ(after.get(R::kDelivered), 0u);
  EXPECT_EQ(after.get(R::kMore), 0u);
  EXPECT_EQ(scanner.call(sm::kEndScan), sm::kStatusOk);
  // After end scan, read is refused outright rather than delivering zero lines.
  EXPECT_EQ(scanner.read(pieces.data(), 5).status(), sm::kStatusFailed);
}

// Decoded JPEG geometry and its samples, interleaved by component row after row.
struct Decoded {
  uint32_t width = 0, height = 0;
  int components = 0;
  std::vector<uint8_t> samples;
};

// Returns an empty Decoded when the file cannot be opened. With the standard error manager, a
// libjpeg decode error ends the process instead of returning.
Decoded decode_jpeg(const std::filesystem::path& file) {
  Decoded out;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return out;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, in);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  out.width = info.output_width, out.height = info.output_height, out.components = info.output_components;
  out.samples.resize(size_t{out.width} * out.height * out.components);
  // Each pass decodes one scanline into its own row of the output buffer; output_scanline advances
  // after every call.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.samples.data() + size_t{info.output_scanline} * out.width * out.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(in);
  return out;
}

// Global because the progress callback is a bare function pointer and has no context argument.
std::vector<int32_t> g_percentages;
int32_t record_percentage(int32_t percent) {
  g_percentages.push_back(percent);
  return 0;
}

TEST(ImageToFile, WritesAJpegOfTheScan) {
  ScannerLibrary scanner;
  scanner.open();
  // 2000 by 4000 mils at 100 dpi give 200 by 400 colour pixels.
  const ScanParams p = params(14, 8, 100, 0, 0, 2000, 4000);
  const auto lines = scanner.scan(p);
  // Function 14 needs a started scan, as the failure case in the next test shows, so a fresh start
  // follows the full scan.
  ASSERT_EQ(scanner.start(p).status(), sm::kStatusOk);
  const std::string path = (scanner.folder() / "page.jpg").string();
  // The profile path points nowhere, and the call is still expected to succeed.
  const std::string profile = "/nowhere/QV1a5RK.ICM";
  g_percentages.clear();
  Block block(sm::kImageToFile);
  auto b = block.as<sm::ImageToFileBlock>();
  b.set_pointer(b.kPath, path.c_str());
  b.set_pointer(b.kColourProfile, profile.c_str());
  b.set_function(b.kProgress, &record_percentage);
  ASSERT_EQ(scanner.call(block), sm::kStatusOk);
  const Decoded jpeg = decode_jpeg(path);
  EXPECT_EQ(jpeg.width, 200u);
  EXPECT_EQ(jpeg.height, 400u);
  ASSERT_EQ(jpeg.components, 3);
  ASSERT_EQ(jpeg.samples.size(), lines.size());
  double error = 0;
  // Sums the absolute sample differences; a mean under 6 allows for JPEG loss.
  for (size_t k = 0; k < lines.size(); ++k) error += std::abs(int{jpeg.samples[k]} - int{lines[k]});
  EXPECT_LT(error / lines.size(), 6.0) << "the JPEG shows the same image";
  ASSERT_FALSE(g_percentages.empty());
  EXPECT_EQ(g_percentages.back(), 100);
  // Percentages must never go down and must end at exactly 100.
  EXPECT_TRUE(std::is_sorted(g_percentages.begin(), g_percentages.end()));
}

TEST(ImageToFile, GrayLineartAndFailures) {
  // The fault setting stops delivery after 20 lines.
  ScannerLibrary scanner("[Faults]\nStopAfterLines=20\n");
  scanner.open();
  const std::string path = (scanner.folder() / "gray.jpg").string();
  using F = sm::ImageToFileBlock;
  Block b(sm::kImageToFile);
  b.set_pointer(F::kPath, path.c_str());
  EXPECT_EQ(scanner.call(b), sm::kStatusFailed) << "no scan started";
  // 150 mils at 100 dpi is 15 lines of lineart, under the 20-line stop, so the file is completed.
  // It decodes as one gray component.
  ASSERT_EQ(scanner.start(params(1, 1, 100, 0, 0, 1000, 150)).status(), sm::kStatusOk);
  ASSERT_EQ(scanner.call(b), sm::kStatusOk) << "15 lines stop before 20";
  const Decoded jpeg = decode_jpeg(path);
  EXPECT_EQ(jpeg.components, 1);
  EXPECT_EQ(jpeg.width, 100u);
  ASSERT_EQ(scanner.start(params(1, 8, 100, 0, 0, 1000, 1000)).status(), sm::kStatusOk);
  // 1000 mils is 100 lines, so the stop at 20 cancels the write.
  EXPECT_EQ(scanner.call(b), sm::kStatusCancelled) << "stopped after 20 lines";
  EXPECT_FALSE(std::filesystem::exists(path)) << "an unfinished file is removed";
  ASSERT_EQ(scanner.start(params(1, 8, 100, 0, 0, 1000, 100)).status(), sm::kStatusOk);
  // The parent folder does not exist, so the file cannot be created.
  const std::string bad = (scanner.folder() / "missing" / "x.jpg").string();
  Block unwritable(sm::kImageToFile);
  EXPECT_EQ(scanner.call(unwritable.set_pointer(F::kPath, bad.c_str())), sm::kStatusFailed);
}

TEST(ImagePage, PnmFileOnTheGlass) {
  ScannerLibrary scanner("[Page]\nImage=page.ppm\nImageResolution=100\n");
  const uint32_t width = 20, height = 10;
  std::vector<uint8_t> pixels(width * height * 3);
  // k * 13 wraps modulo 256, giving neighbouring samples different values.
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(k * 13);
  {
    std::ofstream out(scanner.folder() / "page.ppm", std::ios::binary);
    out << "P6\n# test page\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  }
  scanner.open();
  // The scanned area is larger than the 20 by 10 image, so pixels outside it must read as 255.
  const auto image = scanner.scan(params(14, 8, 100, 0, 0, 300, 200));  // 30 x 20 pixels
  for (uint32_t j = 0; j < 20; ++j) {
    for (uint32_t i = 0; i < 30; ++i) {
      for (int c = 0; c < 3; ++c) {
        const uint8_t expected = i < width && j < height ? pixels[(j * width + i) * 3 + c] : 255;
        ASSERT_EQ(image[(j * 30 + i) * 3 + c], expected) << i << "," << j;
      }
    }
  }
  // The new settings take effect at the next start, and the missing image makes that start fail.
  scanner.write_settings("[Page]\nImage=absent.ppm\n");
  EXPECT_EQ(scanner.start(params(14, 8, 100, 0, 0, 300, 200)).status(), sm::kStatusFailed);
}

}  // namespace
}  // namespace talvik::virtual_scanner::testing
