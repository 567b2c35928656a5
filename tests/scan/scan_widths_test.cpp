// The 32-bit build beside the native one on the simulated LAN. The PCs and
// the harness are native; a PC runs the i386 programs and libraries when its
// application folder gets the i386 build's files (TALVIK_I386_APP names that
// folder; scripts/test-i386.sh sets it). Every combination must give the
// pixels of a native local scan: the wire carries no pointer-sized field, so
// either width of client works with either width of server, and the i386
// command block is the one 32-bit applications and drivers expect.
#include <gtest/gtest.h>

#include <cstdlib>

#include "scan_fixture.h"

namespace scan_test {
namespace {

std::optional<fs::path> i386_app() {
  const char* dir = std::getenv("TALVIK_I386_APP");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return fs::path(dir);
}

// Puts the i386 build's programs and libraries into the PC's folder.
void make_i386(lan::Pc& pc) {
  const fs::path from = *i386_app();
  for (const char* file : {"Hallbeck", "Dunmere", "Scan/scan", "scanners/TBrovik32.so",
                           "scanners/Brovik32.so", "scanners/Heliot32.so"}) {
    if (!fs::exists(from / file)) continue;  // Dunmere: the i386 build may leave it out
    fs::copy_file(from / file, pc.app_dir() / file, fs::copy_options::overwrite_existing);
  }
}

// Whether the PC's file is a 32-bit ELF (byte 4 of the header: 1 = 32-bit).
bool is_32_bit(const fs::path& file) {
  std::string head = read_file(file).substr(0, 5);
  return head.size() == 5 && head[4] == 1;
}

// 256 falling 8-bit tone values: the image comes out as a negative.
std::vector<uint32_t> negative() {
  std::vector<uint32_t> values(256);
  for (uint32_t k = 0; k < 256; ++k) values[k] = 255 - k;
  return values;
}

const ScanSpec kCases[] = {
    {.resolution = 150},
    {.mode = Mode::gray, .bits = 16, .resolution = 100, .left = 500, .right = 7000, .bottom = 6000},
    {.mode = Mode::lineart, .resolution = 300, .right = 4100, .bottom = 5000},
    {.resolution = 75, .tone = {negative(), negative(), negative()}},
};

class WidthScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!i386_app()) GTEST_SKIP() << "TALVIK_I386_APP is not set (scripts/test-i386.sh runs this)";
    if (!server_built()) GTEST_SKIP() << "the sharing server is not built";
  }

  // Scans `wanted` on `pc` and returns the image, failing the test when the
  // scan fails.
  std::optional<Image> scan(lan::Pc& pc, const ScanSpec& wanted, const std::string& name) {
    std::vector<std::string> args = spec_args(wanted);
    if (!wanted.tone.empty()) {
      write_tone_file(pc.dir() / "tone.txt", wanted);
      args.insert(args.end(), {"--tone", (pc.dir() / "tone.txt").string()});
    }
    const fs::path out = pc.dir() / (name + ".png");
    args.insert(args.end(), {"-o", out.string()});
    ScanResult result = run_scan(pc, args);
    EXPECT_EQ(result.status, lan::exited(0)) << pc.name() << ": " << result.errors;
    return read_png(out);
  }

  // For each case: `desk`'s remote scan and `local`'s scan match the native
  // local scan (`reference`) pixel for pixel.
  void expect_same_pixels(lan::Pc& desk, lan::Pc* local, lan::Pc& reference) {
    for (size_t k = 0; k < std::size(kCases); ++k) {
      SCOPED_TRACE("case " + std::to_string(k));
      const std::string name = "case" + std::to_string(k);
      auto wanted = scan(reference, kCases[k], "reference-" + name);
      auto remote = scan(desk, kCases[k], "remote-" + name);
      ASSERT_TRUE(wanted && remote);
      EXPECT_EQ(compare(*remote, *wanted), "");
      if (local != nullptr) {
        auto alone = scan(*local, kCases[k], "local-" + name);
        ASSERT_TRUE(alone);
        EXPECT_EQ(compare(*alone, *wanted), "");
      }
    }
  }
};

struct Widths {
  const char* name;
  bool i386_host;  // Hallbeck and its scanner manager
  bool i386_desk;  // the scanning application and the client library
};

// The i386 system alone (with an i386 PC scanning in local mode), an i386
// desk against the native server, a native desk against the i386 server.
const Widths kWidths[] = {
    {"i386 system", true, true},
    {"i386 desk, native server", false, true},
    {"native desk, i386 server", true, false},
};

TEST_F(WidthScan, EveryCombinationMatchesNativeLocalScan) {
  for (const Widths& w : kWidths) {
    SCOPED_TRACE(w.name);
    lan::SimulatedLan lan;
    lan::Pc& host = lan.add_pc("SCANHOST");
    lan::Pc& desk = lan.add_pc("DESK1");
    lan::Pc& native = lan.add_pc("NATIVE", lan::Network::none);
    lan::Pc* alone = w.i386_host && w.i386_desk ? &lan.add_pc("ALONE", lan::Network::none) : nullptr;
    if (w.i386_host) make_i386(host);
    if (w.i386_desk) make_i386(desk);
    if (alone != nullptr) make_i386(*alone);
    ASSERT_EQ(is_32_bit(host.app_dir() / "Hallbeck"), w.i386_host);
    ASSERT_EQ(is_32_bit(desk.app_dir() / "Scan/scan"), w.i386_desk);
    ASSERT_FALSE(is_32_bit(native.app_dir() / "Scan/scan"));
    make_desk(desk, "SCANHOST");
    lan::Process server = start_scanner_host(host);
    expect_same_pixels(desk, alone, native);
  }
}

}  // namespace
}  // namespace scan_test
