// The command block's two layouts, pinned by literal numbers, and the pointer
// fields of every function code that carries one followed by the virtual
// scanner on this build, in memory whose addresses need more than 32 bits on
// a 64-bit build (a pointer cut to 4 bytes would point elsewhere).
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/virtual_scanner/scanner_library.h"

namespace talvik::virtual_scanner::testing {
namespace {

using C = sm::CapabilitiesBlock;
using S = sm::ScanBlock;
using R = sm::ReadLinesBlock;
using F = sm::ImageToFileBlock;
using Q = sm::SmallBlock;

// Selects which layout column every check below expects.
constexpr bool kWideBuild = sizeof(void*) == 8;

// One field's expected byte offset in the 32-bit layout and in the wide layout.
struct FieldRow {
  const char* name;  // function code and field
  sm::Field field;
  uint16_t i386;
  uint16_t wide;
};

// One function code's expected block size in both layouts.
struct SizeRow {
  uint16_t code;
  sm::BlockSize size;
  uint16_t i386;
  uint16_t wide;
};

// Each pointer grows from 4 to 8 bytes in the wide layout and shifts every later field by 4. The
// four lists move optical resolution from 30 to 46, and the two pointers of function 29 add 8 to
// its size.
TEST(Layout, FieldOffsetsAndSizesOfBothLayouts) {
  // clang-format off
  const FieldRow fields[] = {
      {"1 capability value", C::kCapabilityValue, 10, 10},
      {"1 version", C::kVersion, 12, 12},
      {"1 list 0", C::kList[0], 14, 14},
      {"1 list 1", C::kList[1], 18, 22},
      {"1 list 2", C::kList[2], 22, 30},
      {"1 list 3", C::kList[3], 26, 38},
      {"1 optical resolution", C::kOpticalResolution, 30, 46},
      {"1 word 32", C::kWord32, 32, 48},
      {"1 area flags", C::kAreaFlags, 34, 50},
      {"1 depth flags", C::kDepthFlags, 36, 52},
      {"1 word 38", C::kWord38, 38, 54},
      {"1 word 40", C::kWord40, 40, 56},
      {"1 word 44", C::kWord44, 44, 60},
      {"1 word 46", C::kWord46, 46, 62},
      {"1 word 48", C::kWord48, 48, 64},
      {"1 area width", C::kAreaWidth, 50, 66},
      {"1 area length", C::kAreaLength, 52, 68},
      {"1 word 54", C::kWord54, 54, 70},
      {"1 word 56", C::kWord56, 56, 72},
      {"1 word 58", C::kWord58, 58, 74},
      {"1 request word", C::kRequestWord, 60, 76},
      {"1 extra capabilities", C::kExtraCapabilities, 62, 78},
      {"1 resolution limit x", C::kResolutionLimitX, 64, 80},
      {"1 resolution limit y", C::kResolutionLimitY, 66, 82},
      {"1 word 68", C::kWord68, 68, 84},
      {"1 word 70", C::kWord70, 70, 86},
      {"2/3/29 pixels per line", S::kPixelsPerLine, 10, 10},
      {"2/3/29 lines", S::kLines, 12, 12},
      {"2/3/29 pass-through 0", S::kPassThrough[0], 38, 38},
      {"2/3/29 pass-through 1", S::kPassThrough[1], 42, 42},
      {"2/3/29 pass-through 2", S::kPassThrough[2], 46, 46},
      {"2/3/29 data type", S::kDataType, 50, 50},
      {"2/3/29 scan flags", S::kScanFlags, 52, 52},
      {"2/3/29 bits", S::kBits, 54, 54},
      {"2/3/29 lineart flag", S::kLineartFlag, 56, 56},
      {"2/3/29 word 58", S::kWord58, 58, 58},
      {"2/3/29 word 60", S::kWord60, 60, 60},
      {"2/3/29 word 62", S::kWord62, 62, 62},
      {"2/3/29 resolution", S::kResolution, 66, 66},
      {"2/3/29 left", S::kLeft, 68, 68},
      {"2/3/29 top", S::kTop, 70, 70},
      {"2/3/29 right", S::kRight, 72, 72},
      {"2/3/29 bottom", S::kBottom, 74, 74},
      {"2/3/29 word 76", S::kWord76, 76, 76},
      {"2/3/29 word 78", S::kWord78, 78, 78},
      {"2/3/29 word 82", S::kWord82, 82, 82},
      {"2/3/29 word 84", S::kWord84, 84, 84},
      {"2/3/29 word 86", S::kWord86, 86, 86},
      {"2/3/29 mode flags", S::kModeFlags, 88, 88},
      {"2/3/29 word 90", S::kWord90, 90, 90},
      {"2/3/29 tone size code", S::kToneSizeCode, 94, 94},
      {"2/3/29 tone table", S::kToneTable, 96, 96},
      {"2/3/29 default resolution x", S::kDefaultResolutionX, 100, 104},
      {"2/3/29 default resolution y", S::kDefaultResolutionY, 102, 106},
      {"2/3/29 pass-through value", S::kPassThroughValue, 104, 108},
      {"2/3/29 source selector", S::kSourceSelector, 106, 110},
      {"29 progress callback", S::kProgressCallback, 132, 136},
      {"4 buffer", R::kBuffer, 10, 10},
      {"4 lines wanted", R::kWanted, 14, 18},
      {"4 line count", R::kLineCount, 14, 18},
      {"4 delivered", R::kDelivered, 18, 22},
      {"4 more", R::kMore, 22, 26},
      {"14 path", F::kPath, 10, 10},
      {"14 colour profile", F::kColourProfile, 14, 18},
      {"14 progress", F::kProgress, 18, 26},
      {"24 caller data size", Q::kCallerDataSize, 10, 10},
      {"24 caller data", Q::kCallerData, 12, 12},
      {"25 caller result", Q::kCallerResult, 10, 10},
  };
  // Size growth counts the pointers: 16 bytes for function 1's four lists, 12 for function 14's
  // three, and 4 for each block with one.
  const SizeRow sizes[] = {
      {sm::kCapabilities, C::kSize, 72, 88},
      {sm::kAreaAndModes, S::kSize, 110, 114},
      {sm::kStartScan, S::kSize, 110, 114},
      {sm::kStartScanWithProgress, S::kProgressSize, 136, 144},
      {sm::kReadLines, R::kSize, 26, 30},
      {sm::kImageToFile, F::kSize, 22, 34},
      {sm::kStoreCallerData, Q::kStoreSize, 16, 20},
      {sm::kFetchCallerData, Q::kFetchSize, 14, 18},
  };
  // clang-format on
  for (const FieldRow& row : fields) {
    EXPECT_EQ(row.field.i386, row.i386) << row.name;
    EXPECT_EQ(row.field.wide, row.wide) << row.name;
    // offset_of must pick the column for this build.
    EXPECT_EQ(sm::offset_of(row.field), kWideBuild ? row.wide : row.i386) << row.name;
  }
  size_t largest = 0;
  for (const SizeRow& row : sizes) {
    EXPECT_EQ(row.size.i386, row.i386) << row.code;
    EXPECT_EQ(row.size.wide, row.wide) << row.code;
    const size_t expected = kWideBuild ? row.wide : row.i386;
    EXPECT_EQ(row.size.bytes(), expected) << row.code;
    EXPECT_EQ(sm::min_block_size(row.code), expected) << row.code;
    largest = std::max(largest, expected);
  }
  // The largest size is 144 on a wide build and 136 on a 32-bit one; both belong to function 29.
  EXPECT_EQ(sm::kLargestBlock, largest);
}

// Memory mapped above 4 GiB on a 64-bit build (anywhere on a 32-bit one),
// handed out in consecutive pieces.
class HighMemory {
 public:
  HighMemory() {
    constexpr uint64_t kFirstHint = 0x12'3400'0000;  // 73 GiB: inside even a 39-bit address space
    constexpr uint64_t kStep = uint64_t{1} << 30;
    // Up to 16 one-GiB-spaced hints. MAP_FIXED_NOREPLACE makes an occupied range fail instead of
    // replacing what is mapped there.
    for (int attempt = 0; attempt < 16 && base_ == nullptr; ++attempt) {
      void* hint = nullptr;
      int flags = MAP_PRIVATE | MAP_ANONYMOUS;
      if (kWideBuild) {
        hint = reinterpret_cast<void*>(static_cast<uintptr_t>(kFirstHint + attempt * kStep));
        flags |= MAP_FIXED_NOREPLACE;
      }
      // Anonymous mappings start zero-filled, which the zero-guard checks below rely on.
      void* p = mmap(hint, kBytes, PROT_READ | PROT_WRITE, flags, -1, 0);
      if (p != MAP_FAILED) base_ = static_cast<uint8_t*>(p);
    }
    // Those addresses may be taken (AddressSanitizer's shadow covers them);
    // the kernel's own choice lies near the top of a 64-bit address space.
    if (base_ == nullptr) {
      // Without a hint and fixed flags, the kernel picks any free range.
      void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) base_ = static_cast<uint8_t*>(p);
    }
  }
  ~HighMemory() {
    if (base_ != nullptr) munmap(base_, kBytes);
  }
  HighMemory(const HighMemory&) = delete;
  HighMemory& operator=(const HighMemory&) = delete;

  bool ready() const { return base_ != nullptr; }
  // True when any bit above bit 31 of the base address is set.
  bool above_4_gib() const { return uint64_t{reinterpret_cast<uintptr_t>(base_)} >> 32 != 0; }
  // `bytes` zero bytes, 16-byte aligned.
  uint8_t* take(size_t bytes) {
    uint8_t* piece = base_ + used_;
    // Rounds each piece up to 16 bytes, so 8 takes 16 and 17 takes 32. The base is page aligned,
    // so every piece stays 16-byte aligned.
    used_ += (bytes + 15) / 16 * 16;
    // The mapping is 1 MiB; a request past it throws rather than returning memory outside the
    // mapping.
    if (used_ > kBytes) throw std::length_error("high memory exhausted");
    return piece;
  }
  char* copy(const std::string& text) {
    // Takes one byte more than the text for its terminating NUL.
    char* piece = reinterpret_cast<char*>(take(text.size() + 1));
    std::memcpy(piece, text.c_str(), text.size() + 1);
    return piece;
  }

 private:
  static constexpr size_t kBytes = size_t{1} << 20;
  uint8_t* base_ = nullptr;
  size_t used_ = 0;
};

// Records each phase and seconds pair in call order, for comparison with the expected countdown.
std::vector<std::pair<int32_t, int32_t>> g_scan_progress;
int32_t on_scan_progress(int32_t phase, int32_t seconds) {
  g_scan_progress.emplace_back(phase, seconds);
  return 0;
}
std::vector<int32_t> g_file_progress;
int32_t on_file_progress(int32_t percent) {
  g_file_progress.push_back(percent);
  return 0;
}

TEST(Layout, PointerFieldsFollowedOnThisBuild) {
  HighMemory memory;
  ASSERT_TRUE(memory.ready()) << std::strerror(errno);
  if (kWideBuild) {
    ASSERT_TRUE(memory.above_4_gib());
  }
  // Two progress steps give the countdown {1, 2}, {1, 1}, {0, 0} checked below.
  ScannerLibrary scanner("[Timing]\nProgressSteps=2\n");
  ASSERT_EQ(scanner.open().status(), sm::kStatusOk);

  // 1: the four lists.
  uint8_t* lists[4];
  for (auto& list : lists) {
    list = memory.take(8);
    // Filled with 0xEE so bytes the scanner leaves alone stay visible.
    std::memset(list, 0xEE, 8);
  }
  // The block itself also lives above 4 GiB, so the scanner must read every field through the wide
  // layout.
  C caps(memory.take(sm::min_block_size(sm::kCapabilities)));
  caps.set_code(sm::kCapabilities);
  for (int i = 0; i < 4; ++i) caps.set_pointer(C::kList[i], lists[i]);
  ASSERT_EQ(scanner.call(caps), sm::kStatusOk);
  EXPECT_EQ(caps.get(C::kOpticalResolution), 1200);
  // The first four bytes are zeroed and the rest keep their 0xEE fill.
  const uint8_t zero_then_untouched[8] = {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(lists[0], zero_then_untouched, 8), 0);
  EXPECT_EQ(std::memcmp(lists[1], zero_then_untouched, 8), 0);
  const uint8_t range[8] = {0, 0, 0, 0, 255, 0, 0, 0};
  EXPECT_EQ(std::memcmp(lists[2], range, 8), 0);
  // 1200 is 0x04B0, stored low byte first.
  const uint8_t resolutions[8] = {6, 0, 1200 & 0xFF, 1200 >> 8, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(lists[3], resolutions, 8), 0);

  // 29 with a tone table that makes every sample 77, its progress callback
  // called; then 4 reads the lines into the buffer.
  uint8_t* tone = memory.take(256);
  std::memset(tone, 77, 256);
  S scan(memory.take(sm::min_block_size(sm::kStartScanWithProgress)));
  scan.set_code(sm::kStartScanWithProgress);
  scan.set(S::kDataType, sm::kDataTypeSingle), scan.set(S::kBits, 8), scan.set(S::kResolution, 100);
  scan.set_area(0, 0, 1000, 100);  // 100 pixels, 10 lines
  scan.set(S::kModeFlags, sm::kModeToneTable), scan.set(S::kToneSizeCode, 1);
  scan.set_pointer(S::kToneTable, tone);
  scan.set_function(S::kProgressCallback, &on_scan_progress);
  g_scan_progress.clear();
  ASSERT_EQ(scanner.call(scan), sm::kStatusOk);
  const std::vector<std::pair<int32_t, int32_t>> countdown = {{1, 2}, {1, 1}, {0, 0}};
  EXPECT_EQ(g_scan_progress, countdown);
  ASSERT_EQ(scan.get(S::kLines), 10);
  // 100 pixels times 10 lines of 8-bit gray is 1000 bytes; 16 guard bytes follow.
  constexpr size_t kImage = 100 * 10, kGuard = 16;
  uint8_t* lines = memory.take(kImage + kGuard);
  R read(memory.take(sm::min_block_size(sm::kReadLines)));
  read.set_code(sm::kReadLines);
  read.set_pointer(R::kBuffer, lines);
  read.set(R::kWanted, 10);
  ASSERT_EQ(scanner.call(read), sm::kStatusOk);
  EXPECT_EQ(read.get(R::kDelivered), 10u);
  EXPECT_EQ(std::vector<uint8_t>(lines, lines + kImage), std::vector<uint8_t>(kImage, 77));
  // The guard stays zero, so the read wrote nothing past the image.
  EXPECT_EQ(std::vector<uint8_t>(lines + kImage, lines + kImage + kGuard), std::vector<uint8_t>(kGuard, 0));

  // 14: path, colour profile and progress callback.
  ASSERT_EQ(scanner.start(ScanParams{}).status(), sm::kStatusOk);
  const std::filesystem::path file = scanner.folder() / "high.jpg";
  F to_file(memory.take(sm::min_block_size(sm::kImageToFile)));
  to_file.set_code(sm::kImageToFile);
  // The path and profile strings are copied into high memory, so a pointer cut to 4 bytes would
  // miss them.
  to_file.set_pointer(F::kPath, memory.copy(file.string()));
  to_file.set_pointer(F::kColourProfile, memory.copy("/nowhere/profile.icm"));
  to_file.set_function(F::kProgress, &on_file_progress);
  g_file_progress.clear();
  ASSERT_EQ(scanner.call(to_file), sm::kStatusOk);
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  ASSERT_FALSE(g_file_progress.empty());
  EXPECT_EQ(g_file_progress.back(), 100);

  // 24 stores 32 bytes, 25 gives them back.
  uint8_t* data = memory.take(32);
  // Every byte gets a distinct value, so a shifted or partial copy would not match.
  for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(200 - 3 * i);
  uint8_t* result = memory.take(32 + kGuard);
  Q store(memory.take(sm::min_block_size(sm::kStoreCallerData)));
  store.set_code(sm::kStoreCallerData);
  store.set(Q::kCallerDataSize, 32);
  store.set_pointer(Q::kCallerData, data);
  ASSERT_EQ(scanner.call(store), sm::kStatusOk);
  Q fetch(memory.take(sm::min_block_size(sm::kFetchCallerData)));
  fetch.set_code(sm::kFetchCallerData);
  fetch.set_pointer(Q::kCallerResult, result);
  ASSERT_EQ(scanner.call(fetch), sm::kStatusOk);
  EXPECT_EQ(std::memcmp(result, data, 32), 0);
  // The guard after the 32 bytes stays zero, so the fetch wrote exactly the stored size.
  EXPECT_EQ(std::vector<uint8_t>(result + 32, result + 32 + kGuard), std::vector<uint8_t>(kGuard, 0));
}

}  // namespace
}  // namespace talvik::virtual_scanner::testing
