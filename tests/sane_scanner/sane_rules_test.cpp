// The bridge's rules without a device: statuses, units, identifiers, the
// line format, tone tables, the settings file and when a cancel may stop the
// backend's reader.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/scanner_manager/command_block.h"
#include "sane_scanner/backend_threads.h"
#include "sane_scanner/bridge.h"
#include "sane_scanner/conversions.h"
#include "sane_scanner/device_lock.h"

namespace talvik::sane_scanner {
namespace {

namespace sm = scanner_manager;

TEST(SaneRules, StatusesMapToTheNearestManagerStatus) {
  const struct {
    SANE_Status sane;
    int32_t manager;
  } cases[] = {
      {SANE_STATUS_GOOD, sm::kStatusOk},
      {SANE_STATUS_EOF, sm::kStatusOk},
      {SANE_STATUS_JAMMED, sm::kStatusPaperJam},
      {SANE_STATUS_NO_DOCS, sm::kStatusCancelled},
      {SANE_STATUS_CANCELLED, sm::kStatusCancelled},
      {SANE_STATUS_NO_MEM, sm::kStatusOutOfMemory},
      {SANE_STATUS_COVER_OPEN, sm::kStatusFailed},
      {SANE_STATUS_DEVICE_BUSY, sm::kStatusFailed},
      {SANE_STATUS_IO_ERROR, sm::kStatusFailed},
      {SANE_STATUS_ACCESS_DENIED, sm::kStatusFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sane_strstatus(c.sane));
    EXPECT_EQ(manager_status(c.sane), c.manager);
    EXPECT_LE(std::strlen(status_text(c.sane)), kErrorTextMax);
  }
}

// The bridge's millimetres must be the ones a user typing the decimal value
// into a SANE front end gets, or the images differ.
TEST(SaneRules, ThousandthsOfAnInchBecomeTheFrontEndsMillimetres) {
  for (uint32_t mil : {0u, 1u, 500u, 1000u, 3149u, 4000u, 7874u, 11690u, 65535u}) {
    SCOPED_TRACE(mil);
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", mil * 0.0254);
    EXPECT_EQ(mil_to_fixed_mm(mil), SANE_FIX(std::strtod(text, nullptr)));
    EXPECT_LE(mil - fixed_mm_to_mil(mil_to_fixed_mm(mil)), 1u);  // truncation loses at most one
  }
  EXPECT_EQ(mil_to_pixels(8500, 300), 2550);
}

TEST(SaneRules, IdentifiersAreStableNonzeroAndApart) {
  const std::pair<const char*, const char*> models[] = {
      {"Noname", "frontend-tester"}, {"Noname", "frontend-tester2"}, {"", ""}, {"A", "BC"}, {"AB", "C"}};
  std::set<int32_t> seen;
  for (const auto& [vendor, model] : models) {
    const int32_t id = model_identifier(vendor, model);
    EXPECT_EQ(id, model_identifier(vendor, model));
    EXPECT_GE(id, kFirstIdentifier);
    EXPECT_LT(id, kFirstIdentifier + kIdentifierSpan);
    EXPECT_NE(static_cast<uint16_t>(id), 0);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), std::size(models)) << "vendor and model must not run together";
  static_assert(model_identifier("Noname", "frontend-tester") ==
                model_identifier("Noname", "frontend-tester"));
}

TEST(SaneRules, LinesBecomeTheBlocksFormat) {
  uint8_t lineart[] = {0x00, 0xFF, 0x81};
  to_block_samples(lineart, sizeof lineart, 1);  // SANE 1 = black, the block's 1 = white
  EXPECT_EQ(lineart[0], 0xFF);
  EXPECT_EQ(lineart[1], 0x00);
  EXPECT_EQ(lineart[2], 0x7E);
  const uint16_t host[] = {0x1234, 0xABCD};
  uint8_t wide[4];
  std::memcpy(wide, host, sizeof wide);
  to_block_samples(wide, sizeof wide, 16);
  EXPECT_EQ(wide[0], 0x34);
  EXPECT_EQ(wide[1], 0x12);
  EXPECT_EQ(wide[3], 0xAB);
  uint8_t gray[] = {1, 2, 3};
  to_block_samples(gray, sizeof gray, 8);
  EXPECT_EQ(gray[2], 3);
}

TEST(SaneRules, ToneTablesMapEachChannel) {
  // 256 entries per channel: red inverted, green identity, blue halved.
  std::vector<uint8_t> table(3 * 256);
  for (int v = 0; v < 256; ++v)
    table[v] = uint8_t(255 - v), table[256 + v] = uint8_t(v), table[512 + v] = uint8_t(v / 2);
  ToneMap colour(table.data(), 256, 8, 3);
  uint8_t line[] = {0, 10, 200, 255, 255, 255};
  colour.apply(line, 2);
  EXPECT_EQ(std::vector<uint8_t>(line, line + 6), (std::vector<uint8_t>{255, 10, 100, 0, 255, 127}));
  // 512 16-bit entries on a 16-bit gray line: entry v x 511 / 65535.
  std::vector<uint8_t> wide(2 * 512);
  for (int k = 0; k < 512; ++k) wide[2 * k] = uint8_t(k), wide[2 * k + 1] = uint8_t(k >> 8);
  ToneMap gray(wide.data(), 512, 16, 1);
  uint8_t samples[] = {0xFF, 0xFF, 0x00, 0x80};  // 65535, 32768
  gray.apply(samples, 2);
  EXPECT_EQ(samples[0] | samples[1] << 8, 511);
  EXPECT_EQ(samples[2] | samples[3] << 8, 255);
  EXPECT_FALSE(ToneMap(nullptr, 256, 8, 1).active());
}

TEST(SaneRules, SettingsAndSources) {
  const BridgeSettings s = parse_bridge_settings(
      "; comment\n[Device]\nName = test:0\r\nSource=Automatic Document Feeder\n[Other]\nName=x\n"
      "[Options]\ntest-picture=\"Color pattern\"\nhand-scanner=yes\n");
  EXPECT_EQ(s.device, "test:0");
  EXPECT_EQ(s.source, "Automatic Document Feeder");
  ASSERT_EQ(s.options.size(), 2u);
  EXPECT_EQ(s.options[0].second, "Color pattern");
  EXPECT_EQ(parse_bridge_settings("").device, "");
  EXPECT_EQ(s.lock_folder, "/run/lock");
  EXPECT_EQ(s.release_after, std::chrono::seconds(10));
  const BridgeSettings held = parse_bridge_settings("[Device]\nLockFolder=/tmp/locks\nReleaseAfter=0\n");
  EXPECT_EQ(held.lock_folder, "/tmp/locks");
  EXPECT_EQ(held.release_after, std::chrono::seconds(0));
  EXPECT_EQ(parse_bridge_settings("[Device]\nReleaseAfter=-4\n").release_after, std::chrono::seconds(10));

  const Sources a = classify_sources({"Flatbed", "Automatic Document Feeder"});
  EXPECT_EQ(a.flatbed, "Flatbed");
  EXPECT_EQ(a.feeder, "Automatic Document Feeder");
  EXPECT_EQ(a.adapter, "");
  const Sources b = classify_sources({"ADF Duplex", "Transparency Unit", "Normal"});
  EXPECT_EQ(b.feeder, "ADF Duplex");
  EXPECT_EQ(b.adapter, "Transparency Unit");
  EXPECT_EQ(b.flatbed, "Normal");
}

// One lock file per device, whatever its name holds; a second holder (here
// another open of the file, as another process would make) finds it busy
// until the first lets go. No usable folder means no lock, not a failure.
TEST(SaneRules, DeviceLockFiles) {
  EXPECT_EQ(lock_file_name("test:0"), "talvik-sane-test_3A0.lock");
  EXPECT_EQ(lock_file_name("genesys:libusb:001:004"), "talvik-sane-genesys_3Alibusb_3A001_3A004.lock");
  EXPECT_EQ(lock_file_name("../x/y"), "talvik-sane-.._2Fx_2Fy.lock");

  char folder_template[] = "/tmp/sane-lock-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;
  DeviceLock first, second;
  EXPECT_EQ(first.acquire(folder, "test:0"), DeviceLock::Result::kHeld);
  EXPECT_EQ(second.acquire(folder, "test:0"), DeviceLock::Result::kBusy);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.acquire(folder, "test:1"), DeviceLock::Result::kHeld);
  first.release();
  EXPECT_EQ(second.acquire(folder, "test:0"), DeviceLock::Result::kHeld);
  EXPECT_EQ(std::filesystem::status(folder / "talvik-sane-test_3A0.lock").permissions() &
                std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
  EXPECT_EQ(first.acquire(folder / "missing", "test:0"), DeviceLock::Result::kUnavailable);
  second.release();
  std::filesystem::remove_all(folder);
}

// The reader a scan started may be stopped only where it holds no lock of
// its own: asleep on its pipe, or ended; not while it runs (it may be inside
// malloc) nor while it waits on a lock.
TEST(SaneRules, ACancelWaitsUntilTheReaderIsParked) {
  using namespace std::chrono_literals;
  const std::vector<pid_t> before = thread_ids();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::mutex lock;
  lock.lock();
  std::atomic<bool> busy{true};
  std::atomic<pid_t> tid{0};
  std::thread reader([&] {
    tid = gettid();
    while (busy) {
    }
    { std::lock_guard<std::mutex> wait_on_lock(lock); }
    char c;
    EXPECT_EQ(read(pipe_fds[0], &c, 1), 1);
  });
  while (tid == 0) std::this_thread::yield();
  const std::vector<pid_t> started = new_threads(before, thread_ids());
  ASSERT_EQ(started, std::vector<pid_t>{tid.load()});
  EXPECT_FALSE(wait_until_parked(started, 50ms)) << "running";

  busy = false;
  auto in_futex = [&] {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (file >> number) && number == SYS_futex;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!in_futex() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(in_futex());
  EXPECT_FALSE(wait_until_parked(started, 50ms)) << "waiting on a lock";

  lock.unlock();
  EXPECT_TRUE(wait_until_parked(started, 10s)) << "asleep on its pipe";
  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  reader.join();
  EXPECT_TRUE(thread_parked(started[0])) << "ended";
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace talvik::sane_scanner
