// The scan program in remote mode on the simulated LAN: SCANHOST shares its
// virtual scanner through Hallbeck, DESK1 scans through discovery, login and
// line or file transfer. A remote scan must give exactly what a local scan of
// the same virtual scanner gives (LOCAL: a PC without network).
#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace scan_test {
namespace {

class RemoteScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_built()) GTEST_SKIP() << "the sharing server (app/Hallbeck) is not built yet";
  }

  void start_lan(const std::string& password = {}, const std::string& remote_password = {}) {
    lan_ = std::make_unique<lan::SimulatedLan>();
    host_ = &lan_->add_pc("SCANHOST");
    desk_ = &lan_->add_pc("DESK1");
    local_ = &lan_->add_pc("LOCAL", lan::Network::none);
    make_desk(*desk_, "SCANHOST", remote_password);
    server_ = start_scanner_host(*host_, password);
  }

  // Scans with `args` on `pc` into `file` (in the PC's folder); the path.
  fs::path scan_on(lan::Pc& pc, std::vector<std::string> args, const std::string& file) {
    fs::path path = pc.dir() / file;
    args.insert(args.end(), {"-o", path.string()});
    ScanResult result = run_scan(pc, args);
    EXPECT_EQ(result.status, lan::exited(0)) << pc.name() << ": " << result.errors;
    last_errors_ = result.errors;
    return path;
  }

  std::unique_ptr<lan::SimulatedLan> lan_;
  lan::Pc* host_ = nullptr;
  lan::Pc* desk_ = nullptr;
  lan::Pc* local_ = nullptr;
  std::optional<lan::Process> server_;
  std::string last_errors_;
};

// A tone table of `entries` values spanning the depth (8 bits below 1024
// entries, else 16), rising or falling.
std::vector<uint32_t> ramp(uint32_t entries, bool falling) {
  const uint32_t top = entries > 1024 ? 65535 : 255;
  std::vector<uint32_t> values(entries);
  for (uint32_t k = 0; k < entries; ++k) {
    const uint32_t v = static_cast<uint32_t>(uint64_t{k} * top / (entries - 1));
    values[k] = falling ? top - v : v;
  }
  return values;
}

struct LineCase {
  const char* name;
  ScanSpec wanted;
  std::vector<std::string> extra;
};

const LineCase kLineCases[] = {
    {"colour_default_reads", {.resolution = 150}, {}},
    {"colour_one_line_reads", {.resolution = 75, .top = 1000, .bottom = 5000}, {"--lines", "1"}},
    {"colour_odd_reads", {.resolution = 100}, {"--lines", "37"}},
    {"colour_one_read", {.resolution = 60}, {"--lines", "65535"}},
    {"gray",
     {.mode = Mode::gray, .resolution = 200, .left = 500, .right = 7000, .bottom = 6000},
     {"--lines", "64"}},
    {"lineart", {.mode = Mode::lineart, .resolution = 300, .right = 4100, .bottom = 5000}, {}},
    {"colour16", {.bits = 16, .resolution = 100}, {"--lines", "250"}},
    {"gray16", {.mode = Mode::gray, .bits = 16, .resolution = 150, .bottom = 6000}, {}},
    {"colour_progress", {.resolution = 100}, {"--progress"}},
    {"colour_tone", {.resolution = 100, .tone = {ramp(512, false), ramp(512, true), ramp(512, false)}}, {}},
    {"gray16_tone", {.mode = Mode::gray, .bits = 16, .resolution = 100, .tone = {ramp(65536, true)}}, {}},
};

// Each LAN costs a few seconds, so one LAN serves all line-mode cases.
TEST_F(RemoteScan, LineModeIsPixelIdenticalToLocal) {
  start_lan();
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    auto args_on = [&](lan::Pc& pc) {
      std::vector<std::string> args = spec_args(c.wanted);
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      if (!c.wanted.tone.empty()) {
        write_tone_file(pc.dir() / "tone.txt", c.wanted);
        args.insert(args.end(), {"--tone", (pc.dir() / "tone.txt").string()});
      }
      return args;
    };
    auto remote = read_png(scan_on(*desk_, args_on(*desk_), std::string("remote-") + c.name + ".png"));
    auto local = read_png(scan_on(*local_, args_on(*local_), std::string("local-") + c.name + ".png"));
    ASSERT_TRUE(remote && local);
    EXPECT_EQ(compare(*remote, *local), "");
    EXPECT_EQ(compare(*remote, expected_image(c.wanted)), "");
  }
}

TEST_F(RemoteScan, A4ColourPageThroughTheServer) {
  start_lan();
  const ScanSpec a4{.resolution = 300, .right = 8500, .bottom = 11690};
  auto image = read_png(scan_on(*desk_, spec_args(a4), "a4.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2550u);
  EXPECT_EQ(image->height, 3507u);
  EXPECT_EQ(compare(*image, expected_image(a4)), "");
  EXPECT_NE(last_errors_.find(kModel), std::string::npos) << last_errors_;
}

TEST_F(RemoteScan, FileModeBytesAreTheScannersFile) {
  start_lan();
  for (const char* mode : {"color", "gray"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"--file", "--mode", mode,           "--resolution",
                                     "150",    "--area", "0,0,8500,6000"};
    std::string remote = read_file(scan_on(*desk_, args, std::string("remote-") + mode + ".jpg"));
    std::string local = read_file(scan_on(*local_, args, std::string("local-") + mode + ".jpg"));
    ASSERT_FALSE(local.empty());
    EXPECT_TRUE(remote == local) << "remote " << remote.size() << " bytes, local " << local.size();
    auto size = jpeg_size(desk_->dir() / (std::string("remote-") + mode + ".jpg"));
    ASSERT_TRUE(size);
    EXPECT_EQ((*size)[0], 1275u);
    EXPECT_EQ((*size)[1], 900u);
  }
}

TEST_F(RemoteScan, RightPasswordLogsIn) {
  start_lan("Sesame", "Sesame");
  scan_on(*desk_, {"--resolution", "50"}, "ok.png");
  EXPECT_TRUE(read_png(desk_->dir() / "ok.png"));
}

TEST_F(RemoteScan, WrongPasswordIsRefused) {
  start_lan("Sesame", "sesame");
  ScanResult result = run_scan(*desk_, {"--resolution", "50", "-o", (desk_->dir() / "no.png").string()});
  EXPECT_NE(result.status, lan::exited(0));
  EXPECT_NE(result.errors.find("Password in error."), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(desk_->dir() / "no.png"));
}

TEST_F(RemoteScan, ScannerHeldByAnotherPcIsBusy) {
  start_lan();
  lan::Pc& other = lan_->add_pc("DESK2");
  make_desk(other, "SCANHOST");
  fs::copy_file(HOLD_SCANNER_PROGRAM, other.app_dir() / "Scan" / "hold_scanner");
  lan::Process holder = other.start("Scan/hold_scanner");
  ASSERT_TRUE(holder.wait_for_output("holding", 30s)) << holder.error_output();

  ScanResult result = run_scan(*desk_, {"--resolution", "50", "-o", (desk_->dir() / "busy.png").string()});
  EXPECT_NE(result.status, lan::exited(0));
  // The library names the holder from what it knows before the login: the
  // holding PC when it has it, else "the user on" its default server.
  EXPECT_NE(result.errors.find("The scanner is currently being used by"), std::string::npos) << result.errors;
  EXPECT_TRUE(result.errors.find("used by DESK2") != std::string::npos ||
              result.errors.find("used by the user on SCANHOST") != std::string::npos)
      << result.errors;
  EXPECT_FALSE(fs::exists(desk_->dir() / "busy.png"));

  // Once DESK2 lets go, DESK1 gets the scanner.
  holder.kill();
  scan_on(*desk_, {"--resolution", "50"}, "after.png");
}

struct ServerFault {
  const char* key;
  const char* value;
  const char* text;  // what the user on the desk must read
  int exit = 1;
};

// Faults of the scanner on SCANHOST, each in turn on one LAN: the desk's
// user reads the server's reason (or the library's scan failure) and gets
// no image.
TEST_F(RemoteScan, ScannerFaultsOnTheServerReachTheDesk) {
  start_lan();
  const ServerFault faults[] = {
      {"PaperJamAtStart", "1", "Paper jam. (status -206)"},
      {"StartFails", "1", "starting the scan failed: Scan failure."},
      {"StopAtStart", "1", "starting the scan failed: Cancel scan. (status -8000)", 11},
      {"TooFewLines", "1", "starting the scan failed: Scan failure."},
      {"StopAfterLines", "100", "reading lines failed: Cancel scan. (status -8000)"},
  };
  for (const ServerFault& f : faults) {
    SCOPED_TRACE(f.key);
    set_scanner_setting(*host_, "Faults", f.key, f.value);
    ScanResult result = run_scan(*desk_, {"--resolution", "50", "-o", (desk_->dir() / "f.png").string()});
    EXPECT_EQ(result.status, lan::exited(f.exit));
    EXPECT_NE(result.errors.find(f.text), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::exists(desk_->dir() / "f.png"));
    clear_scanner_setting(*host_, "Faults", f.key);
  }
  // The scanner serves again once the faults are gone.
  scan_on(*desk_, {"--resolution", "50"}, "after.png");
}

}  // namespace
}  // namespace scan_test
