// The local scanner binding, the settings the server writes, its window
// messages, and the image content it serves.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "common/named_event.h"
#include "common/scanner_manager/command_block.h"
#include "common/system.h"
#include "common/window_link.h"
#include "harness.h"
#include "probe_client.h"
#include "virtual_scanner/chart.h"

namespace talvik::hallbeck::test {
namespace {

namespace fs = std::filesystem;

// Stands in for the server's idle timer and ignores every request, so a ScannerServer can be built
// and queried directly in a test with no loop driving it.
class NullTimer : public IdleTimer {
 public:
  void request(uint16_t) override {}
};

// The server is built before the read runs, so the key read back is the one its start wrote; the
// result joins that value with the readiness, e.g. "2 ready" for the default folder.
std::string supported_after_start(const AppFolder& folder) {
  NullTimer timer;
  ScannerServer server(folder.paths(), timer);
  return folder.read("Orvella.ini", "Common", "OrvellaSupportedScanner") +
         (server.ready() ? " ready" : " not ready");
}

// Each block makes its own folder, so a setting written in one case never reaches the next.
TEST(LocalScannerBinding, SupportedScannerKey) {
  {
    AppFolder folder;
    EXPECT_EQ(supported_after_start(folder), "2 ready");
  }
  {
    AppFolder folder;
    // With the first supported model changed to 7, the server starts not ready and writes 1 for
    // the key.
    folder.write("Orvella.ini", "SSModel", "Model0", "7");
    EXPECT_EQ(supported_after_start(folder), "1 not ready");
  }
  {
    AppFolder folder;
    // A device marked not present makes the server write 0 and stay not ready.
    folder.scanner_setting("Device0", "Present", "0");
    EXPECT_EQ(supported_after_start(folder), "0 not ready");
  }
  {
    AppFolder folder;  // the higher of two supported slots is shared
    folder.scanner_setting("Device2", "Identifier", "0x1A5");
    folder.scanner_setting("Device5", "Identifier", "0x2B6");
    folder.scanner_setting("Device5", "Model", "Second");
    // Two supported models are listed; the second is written in decimal and equals the identifier
    // given to Device5, so slots 2 and 5 both match and slot 5 is expected.
    folder.write("Orvella.ini", "SSModel", "ScannerCount", "2");
    folder.write("Orvella.ini", "SSModel", "Model1", std::to_string(0x2B6));
    NullTimer timer;
    ScannerServer server(folder.paths(), timer);
    EXPECT_EQ(server.scanner().current_slot(), 5);
  }
}

// Forty models are written but only thirty are read: the list ends at Model29, whose value is 29 +
// 1 = 30.
TEST(LocalScannerBinding, ReadsAtMostThirtyModels) {
  AppFolder folder;
  folder.write("Orvella.ini", "SSModel", "ScannerCount", "40");
  for (int i = 0; i < 40; ++i)
    folder.write("Orvella.ini", "SSModel", "Model" + std::to_string(i), std::to_string(i + 1));
  NullTimer timer;
  ScannerServer server(folder.paths(), timer);
  const auto& models = server.scanner().supported_models();
  ASSERT_EQ(models.size(), 30u);
  EXPECT_EQ(models.back(), 30);
}

// The named event exists only while a server has the scanner manager loaded: a second server in
// the same process finds it held and stays not ready, and unloading the first removes the event.
TEST(LocalScannerBinding, HoldsTheManagerEventWhileLoaded) {
  AppFolder folder;
  NullTimer timer;
  {
    ScannerServer server(folder.paths(), timer);
    EXPECT_TRUE(NamedEvent::exists("TalvikScannerManagerIsRunning"));
    // Another holder keeps a second server from loading.
    ScannerServer second(folder.paths(), timer);
    EXPECT_FALSE(second.ready());
    // Unloading goes through the first server's scanner while `second` is still alive; it is
    // `second`, not yet destroyed, that must not bring the event back.
    server.scanner().unload();
    EXPECT_FALSE(NamedEvent::exists("TalvikScannerManagerIsRunning"));
  }
}

// The profile path is the CMSPath folder joined with a file name chosen by the argument; with no
// CMSPath the folder is /usr/share/color/icc/.
TEST(LocalScannerBinding, ColourProfilePath) {
  AppFolder folder;
  NullTimer timer;
  ScannerServer server(folder.paths(), timer);
  auto& scanner = server.scanner();
  EXPECT_EQ(scanner.colour_profile_path(0), "/usr/share/color/icc/QV1a5RK.ICM");
  // Written after the server started: the path changes on the next call, so the setting is read
  // again on each call rather than at start.
  folder.write("Kernel.ini", "Path", "CMSPath", "/opt/profiles/");
  EXPECT_EQ(scanner.colour_profile_path(0), "/opt/profiles/QV1a5RK.ICM");
  // Without a trailing slash a separator is still put in, so both forms give one slash.
  folder.write("Kernel.ini", "Path", "CMSPath", "/opt/profiles");
  EXPECT_EQ(scanner.colour_profile_path(1), "/opt/profiles/QV1a5TK.ICM");
  EXPECT_EQ(scanner.colour_profile_path(2), "/opt/profiles/QVGENRK.ICM");
  // An argument beyond 0, 1 and 2 gives the same name as argument 0.
  EXPECT_EQ(scanner.colour_profile_path(7), "/opt/profiles/QV1a5RK.ICM");
}

// Every value of the properties record comes from its own field of the
// scanner's answers; distinct values show any value taken from the wrong one.
TEST(LocalScannerBinding, PropertiesTakeEachValueFromItsField) {
  // Every key gets a value unlike all the others, so a field filled from the wrong key fails its
  // own comparison.
  AppFolder folder;
  for (const auto& [key, value] :
       std::vector<std::pair<const char*, const char*>>{{"CapabilityValue", "0x0102"},
                                                        {"OpticalResolution", "600"},
                                                        {"DepthFlags", "0x2A80"},
                                                        {"InfoValue", "0x00070008"},
                                                        {"DefaultDataType", "1"},
                                                        {"DefaultBits", "12"},
                                                        {"MaxWidth", "8000"},
                                                        {"MaxLength", "9000"},
                                                        {"SecondWidth", "7000"},
                                                        {"SecondLength", "7500"},
                                                        {"ThirdWidth", "6000"},
                                                        {"ThirdLength", "6500"},
                                                        {"DriverVersion", "0x0305"},
                                                        {"FeederCaps", "6"},
                                                        {"ModeBits", "2"},
                                                        {"Adapter", "1"}}) {
    folder.scanner_setting("Device0", key, value);
  }
  NullTimer timer;
  ScannerServer server(folder.paths(), timer);
  ASSERT_TRUE(server.ready());
  protocol::PropertiesRecord p;
  server.scanner().fill_properties(p);
  // Expected values by field: the slot is 0; fields with no key of their own (default scan flags,
  // extra capabilities, feeder property) stay 0; max pixels per line and max lines repeat MaxWidth
  // and MaxLength; device info keeps only the low half of 0x00070008, i.e. 8; FeederCaps 6 gives
  // has_feeder 1.
  const std::vector<std::pair<uint32_t, uint32_t>> fields = {{p.slot_index(), 0},
                                                             {p.capability_value(), 0x0102},
                                                             {p.max_width(), 8000},
                                                             {p.max_length(), 9000},
                                                             {p.second_area_width(), 7000},
                                                             {p.second_area_length(), 7500},
                                                             {p.optical_resolution(), 600},
                                                             {p.default_scan_flags(), 0},
                                                             {p.default_bits(), 12},
                                                             {p.depth_flags(), 0x2A80},
                                                             {p.extra_capabilities(), 0},
                                                             {p.default_data_type(), 1},
                                                             {p.max_pixels_per_line(), 8000},
                                                             {p.max_lines(), 9000},
                                                             {p.option_value(), 1},
                                                             {p.device_info(), 0x0008},
                                                             {p.feeder_property(), 0},
                                                             {p.has_feeder(), 1},
                                                             {p.has_adapter(), 1},
                                                             {p.mode_bits(), 2},
                                                             {p.third_area_width(), 6000},
                                                             {p.third_area_length(), 6500},
                                                             {p.driver_version(), 0x0305}};
  // The index in the message gives the pair's place in the list above.
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].first, fields[i].second) << "field " << i;
  EXPECT_TRUE(p.available());
}

// A fresh folder is made so the name is the default one, the same the server in the calling test
// reports.
std::string model_name() {
  AppFolder folder;
  return folder.read("scanners/VirtualScanner.ini", "Device0", "Model");
}

// Posted messages take effect when the server's loop gets to them.
bool run_until_answer(ProbeScript& script, const std::string& command, const std::string& expected) {
  // Up to 100 tries 20 ms apart, about two seconds; false if the answer never matches.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (script.run(command) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Members are built in declaration order, so the folder exists before the server thread starts on
// it, and the server is destroyed first.
class WindowMessages : public testing::Test {
 protected:
  // Each call gives a separate script with its own ProbeClient on the server's TCP port.
  ProbeScript client() { return ProbeScript("127.0.0.1", server.tcp_port()); }
  AppFolder folder;
  ServerThread server{folder};
};

// Posting 1104 after the settings file changed makes the server take up its Password and Share
// values.
TEST_F(WindowMessages, ReadSharingSettings) {
  // A posted message is handled when the server's loop gets to it: wait
  // for its effect rather than for another request to come after it.
  auto password_becomes = [&](const std::string& expected) {
    // Up to 250 tries 20 ms apart, about five seconds, before giving up.
    for (int attempt = 0; attempt < 250; ++attempt) {
      if (server.call([&] { return server.server().password(); }) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  folder.write("Orvella.ini", "ShareScanner", "Password", "pw");
  ASSERT_TRUE(post_to_window("Talvik Orvella Server", 1104));
  EXPECT_TRUE(password_becomes("pw"));
  // With the default Share value sharing is on once the message was handled.
  EXPECT_TRUE(server.call([&] { return server.server().sharing(); }));
  folder.write("Orvella.ini", "ShareScanner", "Share", "0");
  ASSERT_TRUE(post_to_window("Talvik Orvella Server", 1104));
  EXPECT_TRUE(password_becomes("")) << "Share 0 empties the password";
  EXPECT_FALSE(server.call([&] { return server.server().sharing(); }));
}

// The release posted by a test acts later, so the event is polled for up to about two seconds.
bool manager_event_gone() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!NamedEvent::exists("TalvikScannerManagerIsRunning")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Posting 1103 with 0 releases the scanner manager and with 1 loads it again; while released,
// queries answer as if no scanner were there.
TEST_F(WindowMessages, ReleaseAndReloadTheScannerManager) {
  auto a = client();
  ASSERT_TRUE(post_to_window("Talvik Orvella Server", 1103, 0));
  ASSERT_TRUE(manager_event_gone());
  {
    // Another program takes the scanner manager meanwhile.
    NamedEvent other;
    // Creating the event succeeds only because the server dropped it.
    ASSERT_TRUE(other.create("TalvikScannerManagerIsRunning"));
    EXPECT_EQ(a.run("identify"), "identity unavailable");
    EXPECT_EQ(a.run("login 0 - PCA"), "login refused 0");
  }
  // Posted after `other` left its scope and gave up the event, so the server can take it again;
  // identify is retried until the reload has been handled.
  ASSERT_TRUE(post_to_window("Talvik Orvella Server", 1103, 1));
  EXPECT_TRUE(run_until_answer(
      a, "identify",
      "identity slot=0 id=421 fw=258 code=" + std::to_string(scanner_manager::device_code(0x1A5)) +
          " model=" + model_name()));
  EXPECT_TRUE(NamedEvent::exists("TalvikScannerManagerIsRunning"));
}

// After message 1085 the logged-in client gets ConnectionClosed without asking, and the manager
// event goes away.
TEST_F(WindowMessages, CloseWithoutAskingTellsEveryClient) {
  auto a = client();
  ASSERT_EQ(a.run("login 0 - PCA"), "login accepted");
  ASSERT_TRUE(post_to_window("Talvik Orvella Server", 1085));
  EXPECT_EQ(a.run("expect 5000"), "packet ConnectionClosed");
  EXPECT_TRUE(manager_event_gone());
}

// Pixels of a chart scan as the virtual scanner renders them.
std::vector<uint8_t> expected_chart(uint32_t res, uint32_t left, uint32_t top, uint32_t pixels,
                                    uint32_t lines, bool colour) {
  namespace vs = virtual_scanner;
  // For each line j and pixel i the sample position follows from the area origin, the index and
  // the resolution; colour adds three channel values per pixel, grey one gray_of value, so the
  // size is lines × pixels × 3 or lines × pixels, e.g. 200 × 125 × 3 = 75000.
  std::vector<uint8_t> out;
  for (uint32_t j = 0; j < lines; ++j) {
    const uint32_t y = vs::sample_position(top, j, res);
    for (uint32_t i = 0; i < pixels; ++i) {
      const uint32_t x = vs::sample_position(left, i, res);
      if (colour) {
        for (int c = 0; c < 3; ++c) out.push_back(vs::chart_value(x, y, c));
      } else {
        out.push_back(
            vs::gray_of(vs::chart_value(x, y, 0), vs::chart_value(x, y, 1), vs::chart_value(x, y, 2)));
      }
    }
  }
  return out;
}

// A file that cannot be opened gives an empty vector, which fails any comparison with real
// content.
std::vector<uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The area sizes match the answers: (3000 − 500) × 50 / 1000 = 125 pixels, 375 bytes at 3 per
// pixel, and 4000 × 50 / 1000 = 200 lines.
TEST(ImageContent, LinesAreTheChartTheScannerSees) {
  AppFolder folder;
  ServerThread server(folder);
  ProbeScript a("127.0.0.1", server.tcp_port());
  const fs::path out = folder.path() / "lines.raw";
  ASSERT_EQ(a.run("begin res=50 left=500 top=0 right=3000 bottom=4000"),
            "started bpp=24 colour=1 bpl=375 ppl=125 lines=200");
  // 200 lines in blocks of 33: six full blocks take 198, a seventh the last 2; 200 × 375 = 75000
  // bytes.
  EXPECT_EQ(a.run("image 33 " + out.string()), "image lines=200 bytes=75000 blocks=7");
  EXPECT_EQ(read_file(out), expected_chart(50, 500, 0, 125, 200, true));
  ASSERT_EQ(a.run("begin res=40 type=0 right=2000 bottom=4000"),
            "started bpp=8 colour=0 bpl=80 ppl=80 lines=160");
  // A count above the 160 lines gives one block of 160 × 80 = 12800 bytes.
  EXPECT_EQ(a.run("image 1000 " + out.string()), "image lines=160 bytes=12800 blocks=1");
  EXPECT_EQ(read_file(out), expected_chart(40, 0, 0, 80, 160, false));
  // The server reads ahead with the last count asked; a client that changes
  // its count (fewer, none, more, the rest) still gets every line once, in order.
  ASSERT_EQ(a.run("begin res=50 left=500 top=0 right=3000 bottom=4000"),
            "started bpp=24 colour=1 bpl=375 ppl=125 lines=200");
  // The counts change between requests, yet the file must still equal the whole chart, every line
  // once and in order.
  EXPECT_EQ(a.run("image 33,5,0,70,1,33 " + out.string()), "image lines=200 bytes=75000 blocks=10");
  EXPECT_EQ(read_file(out), expected_chart(50, 500, 0, 125, 200, true));
}

// What the virtual scanner writes for a scan, asked directly of a private
// copy of the library (a separate instance from the server's).
std::vector<uint8_t> direct_jpeg(const AppFolder& folder, uint16_t res, uint16_t right, uint16_t bottom) {
  // The library and its settings file are copied together so the copy loads its own settings.
  const fs::path copy = folder.path() / "direct";
  fs::create_directories(copy);
  for (const char* file : {"Brovik32.so", "VirtualScanner.ini"})
    fs::copy_file(folder.path() / "scanners" / file, copy / file);
  Module module;
  EXPECT_TRUE(module.load(copy / "Brovik32.so"));
  auto call = module.function<ScannerCallFn>("ScannerCall");
  namespace sm = scanner_manager;
  // One zeroed block of the largest size serves the open and the scan calls; OpenBlock and
  // ScanBlock are views over the same bytes.
  std::vector<uint8_t> block(sm::kLargestBlock, 0);
  sm::OpenBlock open(block.data());
  open.set_code(sm::kOpenScanner);
  open.set(open.kDeviceCode, sm::device_code(0x1A5));
  open.set(open.kOpenMode, sm::kOpenForScanning);
  call(nullptr, nullptr, block.data());
  EXPECT_GE(open.status(), 0);
  // Cleared between the calls so nothing the open left in the block is read as part of the scan.
  std::fill(block.begin(), block.end(), 0);
  sm::ScanBlock scan(block.data());
  // The area-and-modes answer stays in the block; the start that follows overwrites only the code,
  // type, bits, resolution, area and mode flags.
  scan.set_code(sm::kAreaAndModes);
  call(nullptr, nullptr, block.data());
  scan.set_code(sm::kStartScan);
  scan.set(scan.kDataType, sm::kDataTypeColour);
  scan.set(scan.kBits, 8);
  scan.set(scan.kResolution, res);
  scan.set_area(0, 0, right, bottom);
  scan.set(scan.kModeFlags, 0);
  call(nullptr, nullptr, block.data());
  EXPECT_GE(scan.status(), 0);
  const std::string path = (copy / "direct.jpg").string();
  // The file request gets its own block, leaving the scan block as it is.
  std::vector<uint8_t> file_block(sm::kLargestBlock, 0);
  sm::ImageToFileBlock file(file_block.data());
  file.set_code(sm::kImageToFile);
  // The block holds only a pointer to the path's characters, so `path` must outlive the call,
  // which it does as a local to the end.
  file.set_pointer(file.kPath, path.c_str());
  call(nullptr, nullptr, file_block.data());
  EXPECT_GT(file.status(), 0);
  return read_file(path);
}

// The reference file is made before the server starts, with the same resolution and area as the
// begin command, so the bytes sent must equal it exactly.
TEST(ImageContent, FileBytesAreTheScannersFile) {
  AppFolder folder;
  const auto expected = direct_jpeg(folder, 200, 8500, 11000);
  ServerThread server(folder);
  ProbeScript a("127.0.0.1", server.tcp_port());
  const fs::path out = folder.path() / "received.jpg";
  ASSERT_EQ(a.run("begin res=200 right=8500 bottom=11000 option=1").rfind("started", 0), 0u);
  const std::string answer = a.run("file " + out.string());
  // The answer begins with the total, which must be the reference file's size.
  ASSERT_EQ(answer.rfind("file total=" + std::to_string(expected.size()), 0), 0u) << answer;
  EXPECT_EQ(read_file(out), expected);
}

}  // namespace
}  // namespace talvik::hallbeck::test
