// The SANE bridge on the simulated LAN: Hallbeck on SCANHOST shares SANE's
// test backend (test:0) through Brovik32-sane.so copied over Brovik32.so,
// Scan/scan scans from DESK1, and every image must equal, pixel for pixel,
// what scanimage gives on SCANHOST for the same device and settings.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "sane_scanner/conversions.h"
#include "sane_scanner/device_lock.h"
#include "tests/scan/scan_fixture.h"
#include "virtual_scanner/jpeg_writer.h"

namespace scan_test {
namespace {

using talvik::sane_scanner::mil_to_fixed_mm;

struct Case {
  const char* name;
  ScanSpec wanted;
  const char* picture;
  std::vector<std::pair<std::string, std::string>> options;  // further SANE options
};

class SaneBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_built()) GTEST_SKIP() << "the sharing server (app/Hallbeck) is not built yet";
    lan_ = std::make_unique<lan::SimulatedLan>();
    host_ = &lan_->add_pc("SCANHOST");
    desk_ = &lan_->add_pc("DESK1");
    make_desk(*desk_, "SCANHOST");
    // A loaded machine may answer the search late; the search ends at the
    // host's answer, so a wider window costs nothing when it comes.
    desk_->write_ini("Orvella.ini", "TimeOut", "UDP", 3000);
    // SANE sees the test backend only: never the net backend, never a real device.
    sane_dir_ = host_->dir() / "sane.d";
    fs::create_directories(sane_dir_);
    std::ofstream(sane_dir_ / "dll.conf") << "test\n";
    std::ofstream(sane_dir_ / "test.conf") << "number_of_devices 1\n";
    fs::copy_file(BRIDGE_LIBRARY, host_->app_dir() / "scanners" / "Brovik32.so",
                  fs::copy_options::overwrite_existing);
    write_settings("Grid", {});
    host_->write_ini("Orvella.ini", "ShareScanner", "Share", 1);
    host_->write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
    host_->write_ini("Orvella.ini", "SSModel", "Model0",
                     talvik::sane_scanner::model_identifier("Noname", "frontend-tester"));
    server_ =
        host_->start("Hallbeck", {}, {"QT_QPA_PLATFORM=offscreen", "SANE_CONFIG_DIR=" + sane_dir_.string()});
    ASSERT_TRUE(lan::wait_until(
        [&] {
          std::string sockets;
          host_->run({"ss", "-ltun"}, &sockets);
          return sockets.find(":300 ") != std::string::npos && sockets.find(":301 ") != std::string::npos;
        },
        20s, 50ms))
        << server_->error_output();
  }

  void write_settings(const std::string& picture,
                      const std::vector<std::pair<std::string, std::string>>& options,
                      const std::string& source = {}) {
    std::ofstream ini(host_->app_dir() / "scanners" / "SaneScanner.ini");
    ini << device_section() << "Source=" << source << "\n[Options]\ntest-picture=" << picture << "\n";
    for (const auto& [key, value] : options) ini << key << "=" << value << "\n";
  }

  // The device's lock lies in this LAN's own folder, so that parallel tests
  // never see each other's test:0 as busy.
  std::string device_section() const {
    return "[Device]\nName=test:0\nLockFolder=" + host_->dir().string() +
           "\nReleaseAfter=" + std::to_string(release_after_) + "\n";
  }

  // scanimage on SCANHOST with the case's settings; the image it wrote.
  std::optional<Image> scanimage(const Case& c) {
    const ScanSpec& w = c.wanted;
    auto mm = [](int32_t fixed) {
      char text[32];
      std::snprintf(text, sizeof text, "%.10f", fixed / 65536.0);
      return std::string(text);
    };
    const fs::path out = host_->dir() / (std::string("scanimage-") + c.name + ".pnm");
    std::vector<std::string> argv = {"env",
                                     "SANE_CONFIG_DIR=" + sane_dir_.string(),
                                     "scanimage",
                                     "-d",
                                     "test:0",
                                     "--format=pnm",
                                     "--mode",
                                     w.mode == Mode::color ? "Color" : "Gray",
                                     "--depth",
                                     std::to_string(w.mode == Mode::lineart ? 1 : w.bits),
                                     "--resolution",
                                     std::to_string(w.resolution),
                                     "--test-picture",
                                     c.picture};
    for (const auto& [key, value] : c.options) argv.push_back("--" + key + "=" + value);
    // A hand scanner has a fixed width and no area options.
    const bool hand = !c.options.empty() && c.options[0].first == "hand-scanner";
    if (!hand)
      argv.insert(argv.end(), {"-l", mm(mil_to_fixed_mm(w.left)), "-t", mm(mil_to_fixed_mm(w.top)), "-x",
                               mm(mil_to_fixed_mm(w.right) - mil_to_fixed_mm(w.left)), "-y",
                               mm(mil_to_fixed_mm(w.bottom) - mil_to_fixed_mm(w.top))});
    argv.insert(argv.end(), {"-o", out.string()});
    std::string output;
    // scanimage with the test backend was once seen to hang under a loaded
    // machine (its reader process); a second try tells that from a fault.
    int status = host_->run(argv, &output, 30s);
    if (status == -1) {
      std::fprintf(stderr, "scanimage (%s) did not end within 30 s; trying once more\n", c.name);
      status = host_->run(argv, &output, 30s);
    }
    EXPECT_EQ(status, 0) << output;
    // scanimage puts a comment after the magic number; the reader takes none.
    std::string pnm = read_file(out);
    const size_t comment = pnm.find("\n#");
    if (comment != std::string::npos && comment < 4)
      pnm.erase(comment + 1, pnm.find('\n', comment + 1) - comment);
    std::ofstream(out, std::ios::binary) << pnm;
    return read_pnm(out);
  }

  ScanResult scan(const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", out.string()});
    return run_scan(*desk_, all);
  }

  std::optional<Image> scan_case(const Case& c) {
    write_settings(c.picture, c.options);
    const fs::path out = desk_->dir() / (std::string("bridge-") + c.name + ".png");
    ScanResult r = scan(spec_args(c.wanted), out);
    EXPECT_EQ(r.status, lan::exited(0)) << r.errors;
    return read_png(out);
  }

  std::unique_ptr<lan::SimulatedLan> lan_;
  lan::Pc* host_ = nullptr;
  lan::Pc* desk_ = nullptr;
  fs::path sane_dir_;
  int release_after_ = 600;  // seconds; the feeder's sheets count again when the device is reopened
  std::optional<lan::Process> server_;
};

const ScanSpec kSmall{.resolution = 75, .right = 3000, .bottom = 3500};

// One LAN for all of them: images, file mode, errors, feeder, odd devices.
TEST_F(SaneBridge, SharesTheTestBackend) {
  // First, while the device counts no scans yet: the feeder holds ten
  // sheets, so ten pages, then the feeder's empty state (a stop, 9).
  write_settings("Grid", {}, "Automatic Document Feeder");
  int pages = 0;
  ScanResult last;
  for (int sheet = 0; sheet < 12; ++sheet) {
    last = scan(spec_args(kSmall), desk_->dir() / ("page" + std::to_string(sheet) + ".png"));
    if (last.status != lan::exited(0)) break;
    ++pages;
  }
  EXPECT_EQ(pages, 10);
  EXPECT_EQ(last.status, lan::exited(11));  // the feeder is empty
  EXPECT_NE(last.errors.find("(status -8000)"), std::string::npos) << last.errors;
  EXPECT_NE(server_->error_output().rfind("scan did not start (9)"), std::string::npos);
  const Case cases[] = {
      {"colour8", {.resolution = 75, .right = 3000, .bottom = 3500}, "Color pattern", {}},
      {"colour16", {.bits = 16, .resolution = 50, .right = 3000, .bottom = 3500}, "Color pattern", {}},
      {"gray", {.mode = Mode::gray, .resolution = 100, .right = 3000, .bottom = 3000}, "Color pattern", {}},
      {"gray16",
       {.mode = Mode::gray, .bits = 16, .resolution = 75, .right = 2500, .bottom = 3000},
       "Grid",
       {}},
      {"lineart", {.mode = Mode::lineart, .resolution = 150, .right = 2000, .bottom = 2000}, "Grid", {}},
      {"grid_colour", {.resolution = 100, .right = 3000, .bottom = 3000}, "Grid", {}},
      {"partial",
       {.resolution = 100, .left = 1000, .top = 500, .right = 2990, .bottom = 2500},
       "Color pattern",
       {}},
      // Devices that do not know the length in advance, or send colour in
      // three passes, or read in small pieces without blocking.
      {"hand_scanner",
       {.mode = Mode::gray, .resolution = 50, .right = 3000, .bottom = 2000},
       "Grid",
       {{"hand-scanner", "yes"}}},
      {"three_pass",
       {.resolution = 50, .right = 3000, .bottom = 3000},
       "Color pattern",
       {{"three-pass", "yes"}}},
      {"fuzzy",
       {.resolution = 75, .right = 3000, .bottom = 3000},
       "Color pattern",
       {{"fuzzy-parameters", "yes"}}},
      {"non_blocking",
       {.resolution = 75, .right = 3000, .bottom = 3000},
       "Color pattern",
       {{"non-blocking", "yes"}, {"read-limit", "yes"}, {"read-limit-size", "777"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bridge = scan_case(c);
    auto reference = scanimage(c);
    ASSERT_TRUE(bridge) << server_->error_output();
    ASSERT_TRUE(reference);
    EXPECT_EQ(compare(*bridge, *reference), "");
  }

  // File mode: the scanner's JPEG of the same image.
  {
    SCOPED_TRACE("file");
    const Case c{"file", kSmall, "Color pattern", {}};
    write_settings(c.picture, {});
    std::vector<std::string> args = spec_args(kSmall);
    args.insert(args.begin(), "--file");
    ScanResult r = scan(args, desk_->dir() / "bridge.jpg");
    EXPECT_EQ(r.status, lan::exited(0)) << r.errors;
    auto reference = scanimage(c);
    ASSERT_TRUE(reference);
    // The bridge writes with the virtual scanner's encoder; the same encoder
    // given scanimage's image must give the same file, byte for byte.
    const fs::path expected = host_->dir() / "scanimage-file.jpg";
    auto row = [](void* context, uint32_t y, uint8_t* samples) {
      const Image& image = *static_cast<const Image*>(context);
      const size_t width = size_t{image.width} * image.channels;
      std::copy_n(image.samples.begin() + static_cast<std::ptrdiff_t>(y * width), width, samples);
      return true;
    };
    ASSERT_EQ(talvik::virtual_scanner::write_jpeg(expected, reference->width, reference->height,
                                                  reference->channels, row, &*reference),
              talvik::virtual_scanner::JpegResult::kOk);
    // The scan program sets the JFIF density to the scan's resolution; the
    // rest of the file is the encoder's, byte for byte.
    const std::string got = read_file(desk_->dir() / "bridge.jpg");
    const std::string want = read_file(expected);
    constexpr size_t kJfifEnd = 20;  // SOI and a 16-byte APP0 segment
    ASSERT_GT(got.size(), kJfifEnd);
    ASSERT_EQ(got.substr(0, 11), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11));
    EXPECT_EQ(got.substr(13, 5), std::string("\x01\x00\x4B\x00\x4B", 5)) << "dots per inch, 75 x 75";
    EXPECT_EQ(got.substr(kJfifEnd), want.substr(std::min(want.size(), kJfifEnd)));
  }

  // Faults of the device reach the desk; the server stays and serves again.
  // The server's reason (its log) tells a stop (the feeder's empty state,
  // 9) from a jam (8) and a failure (3); the desk's program gets the
  // scanner's own status for a stop and a jam, and a failure otherwise.
  const struct {
    const char* status;
    int reason;
    const char* text;
    const char* logged;  // the device's reason in the server's log
    int exit = 1;
  } faults[] = {
      {"SANE_STATUS_JAMMED", 8, "Paper jam. (status -206)", "Paper jam."},
      {"SANE_STATUS_COVER_OPEN", 3, "Scan failure. (status -1002)", "The scanner cover is open."},
      {"SANE_STATUS_IO_ERROR", 3, "Scan failure. (status -1002)", "The scanner does not answer."},
      {"SANE_STATUS_DEVICE_BUSY", 3, "Scan failure. (status -1002)", "The scanner is busy."},
      {"SANE_STATUS_NO_MEM", 3, "Scan failure. (status -1002)", "Out of memory."},
      {"SANE_STATUS_NO_DOCS", 9, "Cancel scan. (status -8000)", "The document feeder is empty.", 11},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.status);
    write_settings("Grid", {{"read-return-value", f.status}});
    const fs::path out = desk_->dir() / "fault.png";
    const size_t logged = server_->error_output().size();
    ScanResult r = scan(spec_args(kSmall), out);
    EXPECT_EQ(r.status, lan::exited(f.exit)) << r.errors;
    EXPECT_NE(r.errors.find(f.text), std::string::npos) << r.errors;
    EXPECT_NE(server_->error_output().find(
                  "scan did not start (" + std::to_string(f.reason) + "): " + f.logged, logged),
              std::string::npos)
        << server_->error_output().substr(logged);
    EXPECT_FALSE(fs::exists(out));
  }
  write_settings("Grid", {});
  EXPECT_EQ(scan(spec_args(kSmall), desk_->dir() / "after.png").status, lan::exited(0));
  EXPECT_TRUE(server_->running());

  // Another program takes the device once the server, idle, has handed it
  // back: the desk hears of a failure, the server's log says why, and when
  // the other program lets go the next scan works.
  {
    using talvik::sane_scanner::DeviceLock;
    release_after_ = 0;
    write_settings("Grid", {});
    ASSERT_EQ(scan(spec_args(kSmall), desk_->dir() / "before-held.png").status, lan::exited(0));
    DeviceLock other;
    ASSERT_TRUE(lan::wait_until(
        [&] { return other.acquire(host_->dir(), "test:0") == DeviceLock::Result::kHeld; }, 10s, 50ms))
        << "the idle server kept the device";
    const size_t logged = server_->error_output().size();
    const fs::path out = desk_->dir() / "held.png";
    ScanResult r = scan(spec_args(kSmall), out);
    EXPECT_EQ(r.status, lan::exited(1)) << r.errors;
    EXPECT_NE(r.errors.find("Scan failure."), std::string::npos) << r.errors;
    EXPECT_NE(server_->error_output().find("The scanner is busy.", logged), std::string::npos)
        << server_->error_output().substr(logged);
    EXPECT_FALSE(fs::exists(out));
    other.release();
    EXPECT_EQ(scan(spec_args(kSmall), desk_->dir() / "after-held.png").status, lan::exited(0));
    EXPECT_TRUE(server_->running());
  }

  // SANE readers that run as threads reset SIGTERM for the whole process; the
  // server still ends through its own handler, not killed by the signal.
  ASSERT_TRUE(server_->signal(SIGTERM));
  const auto ended = server_->wait(2s);
  ASSERT_TRUE(ended.has_value()) << "SIGTERM did not end the server";
  EXPECT_EQ(*ended, lan::exited(0)) << server_->error_output();
}

}  // namespace
}  // namespace scan_test
