// The scan program in local mode: a PC without network, where the client
// library hands every call to the virtual scanner of its own folder. The
// images must be exactly the virtual scanner's chart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "scan_fixture.h"

namespace scan_test {
namespace {

class LocalScan : public ::testing::Test {
 protected:
  lan::SimulatedLan lan_;
  // Declared after lan_, so lan_ is built first and can add the PC this reference points into.
  // Swapping the two fields would bind pc_ to an unbuilt LAN.
  lan::Pc& pc_ = lan_.add_pc("DESK0", lan::Network::none);

  fs::path out(const std::string& name) const { return pc_.dir() / name; }

  // Scans `wanted` into `file` and checks the image against the chart.
  void scan_and_compare(const ScanSpec& wanted, const std::string& file,
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> args = spec_args(wanted);
    args.insert(args.end(), extra.begin(), extra.end());
    // -o goes last, after spec and extra options, so every variant names its output the same way.
    args.insert(args.end(), {"-o", out(file).string()});
    ScanResult result = run_scan(pc_, args);
    ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
    // Any name not ending in .png, such as .pnm or .ppm, is decoded as PNM.
    auto image = file.ends_with(".png") ? read_png(out(file)) : read_pnm(out(file));
    ASSERT_TRUE(image) << file << " does not decode";
    // compare returns an empty string when the images match and a description of the first
    // difference otherwise.
    EXPECT_EQ(compare(*image, expected_image(wanted)), "");
  }
};

TEST_F(LocalScan, ColourPageIsTheChart) {
  ScanResult result = run_scan(pc_, {"--resolution", "300", "--mode", "color", "--area", "0,0,8500,11000",
                                     "-o", out("a.png").string()});
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  auto image = read_png(out("a.png"));
  ASSERT_TRUE(image);
  // Area units are thousandths of an inch, so 8500 × 300 / 1000 = 2550 columns and 11000 × 300 /
  // 1000 = 3300 rows.
  ASSERT_EQ(image->width, 2550u);
  ASSERT_EQ(image->height, 3300u);
  ASSERT_EQ(image->channels, 3);
  ASSERT_EQ(image->bits, 8);
  // Landmarks of the chart: the grid line at the corner, the white and
  // yellow bars of the first inch, the ramp, and the gradient below.
  EXPECT_EQ(image->at(0, 0, 0), 0);
  EXPECT_EQ(image->at(10, 10, 0) + image->at(10, 10, 1) + image->at(10, 10, 2), 3 * 255);
  EXPECT_EQ(image->at(460, 100, 0), 255);
  EXPECT_EQ(image->at(460, 100, 1), 255);
  EXPECT_EQ(image->at(460, 100, 2), 0);
  // The pixel centre in mils is (p × 1000 + 500) / 300. Column 120 gives 401, and the ramp value
  // is 401 % 1024 / 4 = 100.
  EXPECT_EQ(image->at(120, 400, 1), (((120 * 1000 + 500) / 300) % 1024) / 4);    // ramp at y = 1335 mil
  // Row 3010 gives 3010500 / 300 = 10035 mils, and 10035 / 8 = 1254, which wraps to 1254 % 256 =
  // 230.
  EXPECT_EQ(image->at(1000, 3010, 1), (((3010 * 1000 + 500) / 300) / 8) % 256);  // gradient green = y / 8
  EXPECT_EQ(compare(*image, expected_image({.resolution = 300, .right = 8500, .bottom = 11000})), "");
  // The summary names the scanner and the image, and no temporary file is left.
  EXPECT_NE(result.errors.find(kModel), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("2550 x 3300"), std::string::npos) << result.errors;
  // Checks that no file whose name contains ".part" is left behind in the PC's folder.
  EXPECT_TRUE(files_containing(pc_.dir(), ".part").empty());
}

// name becomes the test-name suffix through the lambda in the instantiation, so each name must be
// unique and valid as an identifier.
struct Variant {
  const char* name;
  ScanSpec wanted;
  const char* file;
  std::vector<std::string> extra;
};

// Fills entries values with f(k, entries). The functions below divide by n − 1, so they need at
// least two entries.
std::vector<uint32_t> table(size_t entries, uint32_t (*f)(uint32_t k, size_t n)) {
  std::vector<uint32_t> values(entries);
  for (size_t k = 0; k < entries; ++k) values[k] = f(static_cast<uint32_t>(k), entries);
  return values;
}
uint32_t inverse8(uint32_t k, size_t n) {
  // With n = 256, k = 0 gives 255 and k = 255 gives 0, a full inversion.
  return 255 - k * 255 / static_cast<uint32_t>(n - 1);
}
uint32_t half8(uint32_t k, size_t n) {
  // Halves the identity curve: k = 255 of 256 gives 255 / 2 = 127.
  return k * 255 / static_cast<uint32_t>(n - 1) / 2;
}
uint32_t identity8(uint32_t k, size_t n) {
  return k * 255 / static_cast<uint32_t>(n - 1);
}
uint32_t square16(uint32_t k, size_t n) {
  // Works in 64 bits because 65535 squared overflows 32. With n = 512, k = 511 gives v = 65535 and
  // the result 65535, while k = 0 gives 0.
  const uint64_t v = uint64_t{k} * 65535 / (n - 1);
  return static_cast<uint32_t>(v * v / 65535);
}

const ScanSpec kGray8{
    .mode = Mode::gray, .resolution = 150, .left = 1000, .top = 500, .right = 5000, .bottom = 6000};
const ScanSpec kLineart{.mode = Mode::lineart, .resolution = 200, .right = 4100, .bottom = 4000};
const ScanSpec kColour16{
    .bits = 16, .resolution = 100, .left = 250, .top = 2500, .right = 6000, .bottom = 5000};
const ScanSpec kGray16{.mode = Mode::gray, .bits = 16, .resolution = 120, .right = 3000, .bottom = 4000};
const ScanSpec kColour8{.resolution = 100, .left = 10, .top = 20, .right = 8500, .bottom = 11690};

// Takes the spec by value and returns a copy, so the shared constants keep no tone tables.
ScanSpec with_tone(ScanSpec wanted, std::vector<std::vector<uint32_t>> tone) {
  wanted.tone = std::move(tone);
  return wanted;
}

class LocalVariant : public LocalScan, public ::testing::WithParamInterface<Variant> {};

TEST_P(LocalVariant, MatchesTheChart) {
  const Variant& v = GetParam();
  std::vector<std::string> extra = v.extra;
  // The tone file is written from the same spec that expected_image reads, so the expected image
  // applies the same tables the program is given.
  if (!v.wanted.tone.empty()) {
    write_tone_file(out("tone.txt"), v.wanted);
    extra.insert(extra.end(), {"--tone", out("tone.txt").string()});
  }
  scan_and_compare(v.wanted, v.file, extra);
}

// The --lines values 1, 7 and 65535 change only the read size. They cover reads of a single line,
// reads that do not divide the height, and one read bigger than the image, while the expected
// image stays the same.
INSTANTIATE_TEST_SUITE_P(
    Scan, LocalVariant,
    ::testing::Values(
        Variant{"gray_png", kGray8, "g.png", {}}, Variant{"lineart_png", kLineart, "l.png", {}},
        Variant{"colour16_png", kColour16, "c16.png", {}}, Variant{"gray16_png", kGray16, "g16.png", {}},
        Variant{"colour_pnm", kColour8, "c.pnm", {}}, Variant{"gray_pnm", kGray8, "g.pnm", {}},
        Variant{"lineart_pbm", kLineart, "l.pnm", {}}, Variant{"colour16_pnm", kColour16, "c16.ppm", {}},
        Variant{"one_line_reads", kGray8, "g1.png", {"--lines", "1"}},
        Variant{"odd_reads", kColour8, "c7.png", {"--lines", "7"}},
        Variant{"one_read", kColour8, "cbig.png", {"--lines", "65535"}},
        Variant{"with_progress", kColour8, "cp.png", {"--progress"}},
        Variant{"tone_colour",
                with_tone(kColour8, {table(256, inverse8), table(256, half8), table(256, identity8)}),
                "tc.png",
                {}},
        Variant{"tone_gray16_512", with_tone(kGray16, {table(512, square16)}), "tg.png", {}},
        Variant{"tone_lineart_inverted", with_tone(kLineart, {table(256, inverse8)}), "tl.png", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalScan, DefaultAreaIsTheWholeBed) {
  ScanResult result = run_scan(pc_, {"--resolution", "50", "-o", out("bed.png").string()});
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  auto image = read_png(out("bed.png"));
  ASSERT_TRUE(image);
  // With no --area, the expected image spans the bed of 8500 × 11690 mils.
  EXPECT_EQ(compare(*image, expected_image({.resolution = 50, .right = 8500, .bottom = 11690})), "");
}

TEST_F(LocalScan, FileModeWritesTheScannersJpeg) {
  ScanResult result = run_scan(
      pc_, {"--file", "--resolution", "150", "--area", "0,0,4000,3000", "-o", out("page.jpg").string()});
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  auto size = jpeg_size(out("page.jpg"));
  ASSERT_TRUE(size) << "not a JPEG";
  // 4000 mils at 150 dpi is 600 pixels wide, and 3000 mils is 450 pixels high.
  EXPECT_EQ((*size)[0], 600u);
  EXPECT_EQ((*size)[1], 450u);
  EXPECT_TRUE(files_containing(pc_.dir(), ".part").empty());
}

// Both kinds of file record the scan's resolution: PNG pHYs in pixels per
// metre, the JPEG's JFIF density in dots per inch.
TEST_F(LocalScan, FilesCarryTheResolution) {
  ScanResult result =
      run_scan(pc_, {"--resolution", "150", "--area", "0,0,2000,1000", "-o", out("d.png").string()});
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  auto image = read_png(out("d.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->density_unit, 1);
  EXPECT_EQ(image->density_x, 5906u);  // 150 / 0.0254, rounded
  EXPECT_EQ(image->density_y, 5906u);

  result = run_scan(
      pc_, {"--file", "--resolution", "120", "--area", "0,0,2000,1000", "-o", out("d.jpg").string()});
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  auto density = jpeg_density(out("d.jpg"));
  ASSERT_TRUE(density);
  // JFIF density unit 1 means dots per inch, so the values here are the requested 120 dpi
  // unchanged.
  EXPECT_EQ(*density, (std::array<uint32_t, 3>{1, 120, 120}));
  // 2000 × 1000 mils at 120 dpi gives 240 × 120 pixels.
  EXPECT_EQ(jpeg_size(out("d.jpg")), (std::array<uint32_t, 2>{240, 120}));
}

TEST_F(LocalScan, ProgressReportsTheStartPhase) {
  ScanResult result = run_scan(pc_, {"--progress", "--resolution", "50", "-o", out("p.png").string()});
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  // The virtual scanner counts down 3, 2, 1 while it warms up; the end of the
  // countdown (phase -1) is no report of its own.
  EXPECT_NE(result.errors.find("scan: the scanner is starting, 3 s left\n"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("scan: the scanner is starting, 1 s left\n"), std::string::npos)
      << result.errors;
  EXPECT_EQ(result.errors.find("phase"), std::string::npos) << result.errors;
  EXPECT_EQ(result.errors.find("0 s left"), std::string::npos) << result.errors;

  // --quiet overrides --progress, so no start report may appear.
  result = run_scan(pc_, {"--progress", "--quiet", "--resolution", "50", "-o", out("q.png").string()});
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  EXPECT_EQ(result.errors.find("starting"), std::string::npos) << result.errors;
}

TEST_F(LocalScan, InterruptCancelsTheStartAndLeavesNoFile) {
  // 50 steps of 200 ms make the warm-up last about 10 s, so the SIGINT sent after the "48 s left"
  // report lands while the scan is still starting.
  set_scanner_setting(pc_, "Timing", "ProgressSteps", "50");
  set_scanner_setting(pc_, "Timing", "ProgressStepMs", "200");
  lan::Process scan = pc_.start("Scan/scan", {"--progress", "-o", out("i.png").string()});
  ASSERT_TRUE(scan.wait_for_error_output("the scanner is starting, 48 s left", 20s)) << scan.error_output();
  scan.signal(SIGINT);
  auto status = scan.wait(20s);
  ASSERT_TRUE(status) << "the scan went on after SIGINT";
  // 130 is 128 plus SIGINT's number 2, the usual exit status for a program ended by that signal.
  EXPECT_EQ(*status, lan::exited(130)) << scan.error_output();
  EXPECT_NE(scan.error_output().find("interrupted"), std::string::npos) << scan.error_output();
  EXPECT_FALSE(fs::exists(out("i.png")));
  EXPECT_TRUE(files_containing(pc_.dir(), ".part").empty());
}

struct Fault {
  const char* name;
  const char* key;
  const char* value;
  const char* text;  // what the user must read on stderr
  // Most faults exit with 1. A stop by the scanner uses 11.
  int exit = 1;
};

class LocalFault : public LocalScan, public ::testing::WithParamInterface<Fault> {};

TEST_P(LocalFault, ReachesTheUserAndLeavesNoImage) {
  const Fault& f = GetParam();
  // Each test gets a fresh PC, so exactly one fault key is set per case.
  set_scanner_setting(pc_, "Faults", f.key, f.value);
  ScanResult result = run_scan(pc_, {"--resolution", "100", "-o", out("f.png").string()});
  EXPECT_EQ(result.status, lan::exited(f.exit));
  EXPECT_NE(result.errors.find(f.text), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(out("f.png")));
  EXPECT_TRUE(files_containing(pc_.dir(), ".part").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scan, LocalFault,
    ::testing::Values(Fault{"paper_jam", "PaperJamAtStart", "1", "Paper jam."},
                      Fault{"stop", "StopAtStart", "1", "The scan was stopped.", 11},
                      Fault{"start_failure", "StartFails", "1", "The scanner failed to start."},
                      Fault{"stop_while_reading", "StopAfterLines", "300",
                            "reading lines failed: The scan was stopped."},
                      Fault{"open_failure", "OpenFails", "1", "The scanner does not answer."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalScan, StopDuringFileTransferLeavesNoFile) {
  // The stop comes after 100 lines in file mode, so the JPEG transfer is cut short and neither it
  // nor a .part file may remain.
  set_scanner_setting(pc_, "Faults", "StopAfterLines", "100");
  ScanResult result = run_scan(pc_, {"--file", "--resolution", "100", "-o", out("f.jpg").string()});
  EXPECT_EQ(result.status, lan::exited(1));
  EXPECT_NE(result.errors.find("The scan was stopped."), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(out("f.jpg")));
  EXPECT_TRUE(files_containing(pc_.dir(), ".part").empty());
}

// A PC without network whose scanner manager finds no scanner.
TEST_F(LocalScan, EmptyChainIsNoScanner) {
  // The scanner manager then reports no device, and the program exits with 10 and a message naming
  // the library it asked.
  set_scanner_setting(pc_, "Device0", "Present", "0");
  ScanResult result = run_scan(pc_, {"-o", out("n.png").string()});
  EXPECT_EQ(result.status, lan::exited(10));
  EXPECT_NE(result.errors.find("this PC has no network, and no scanner of its own: scanners/Brovik32.so "
                               "reports none"),
            std::string::npos)
      << result.errors;
}

// The bed the scanner reports bounds the area before the scan starts.
TEST_F(LocalScan, AreaBeyondTheBedIsRefusedBeforeTheScan) {
  // 9000 is wider than the 8500-mil bed. Exit 2 comes before any "starting the scan" text, so the
  // area is checked before the scan begins.
  ScanResult result = run_scan(pc_, {"--area", "0,0,9000,11000", "-o", out("big.png").string()});
  EXPECT_EQ(result.status, lan::exited(2)) << result.errors;
  EXPECT_NE(result.errors.find("--area 0,0,9000,11000 does not fit the bed of"), std::string::npos)
      << result.errors;
  EXPECT_EQ(result.errors.find("starting the scan"), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(out("big.png")));
}

TEST_F(LocalScan, UnwritableOutputFails) {
  // The parent folder does not exist, and the program exits with 4.
  ScanResult result = run_scan(pc_, {"--resolution", "50", "-o", (pc_.dir() / "missing" / "a.png").string()});
  EXPECT_EQ(result.status, lan::exited(4)) << result.errors;
}

// Everything written into a named pipe, kept in a file: the reader starts
// before the scan and ends when the writer closes.
class PipeReader {
 public:
  // The reader thread's open blocks until the scan opens the pipe for writing. It then copies
  // bytes until the writer closes.
  PipeReader(const fs::path& pipe, const fs::path& copy) : pipe_(pipe) {
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    thread_ = std::thread([pipe, copy] {
      std::ifstream in(pipe, std::ios::binary);
      std::ofstream out(copy, std::ios::binary);
      out << in.rdbuf();
    });
  }
  ~PipeReader() {
    // A scan that never opened the pipe would leave the reader waiting in open.
    const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    // The join must come last, so the copy file is complete when the test reads it.
    thread_.join();
  }

 private:
  fs::path pipe_;
  std::thread thread_;
};

TEST_F(LocalScan, APipeGetsTheImageStraightAndStaysAPipe) {
  const ScanSpec wanted{.resolution = 100, .right = 2000, .bottom = 1500};
  {
    // The inner block makes the destructor join the reader before lines.pnm is read below.
    PipeReader reader(out("lines"), out("lines.pnm"));
    std::vector<std::string> args = spec_args(wanted);
    // The name has no extension, and the copy is read back as PNM.
    args.insert(args.end(), {"-o", out("lines").string()});
    ScanResult result = run_scan(pc_, args);
    ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  }
  // The program writes into the pipe as it is, rather than replacing it with a regular file.
  EXPECT_TRUE(fs::is_fifo(out("lines")));
  auto image = read_pnm(out("lines.pnm"));
  ASSERT_TRUE(image) << "not a PNM";
  EXPECT_EQ(compare(*image, expected_image(wanted)), "");
  {
    // The scanner's JPEG is made whole first, then copied into the pipe.
    PipeReader reader(out("jpeg"), out("jpeg.jpg"));
    ScanResult result = run_scan(
        pc_, {"--file", "--resolution", "150", "--area", "0,0,4000,3000", "-o", out("jpeg").string()});
    ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  }
  EXPECT_TRUE(fs::is_fifo(out("jpeg")));
  auto size = jpeg_size(out("jpeg.jpg"));
  ASSERT_TRUE(size) << "not a JPEG";
  EXPECT_EQ((*size)[0], 600u);
  EXPECT_TRUE(files_containing(pc_.dir(), ".part").empty());
}

TEST_F(LocalScan, WithoutTheLibraryNothingIsScanned) {
  // Removing the library makes the program exit with 3 and name the missing file.
  fs::remove(pc_.app_dir() / "scanners" / "TBrovik32.so");
  ScanResult result = run_scan(pc_, {"-o", out("x.png").string()});
  EXPECT_EQ(result.status, lan::exited(3));
  EXPECT_NE(result.errors.find("TBrovik32.so"), std::string::npos) << result.errors;
}

}  // namespace
}  // namespace scan_test
