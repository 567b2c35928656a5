// Test helpers: a private copy of the built virtual scanner in a temporary
// folder with its own settings file, bound as a scanner manager, and command
// blocks in this build's layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "common/scanner_manager/size_rules.h"
#include "common/system.h"

namespace talvik::virtual_scanner::testing {

namespace sm = scanner_manager;

inline std::filesystem::path built_scanners_dir() {
  return SCANNERS_DIR;
}

// A temporary folder removed with its contents at destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vscan-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A zero-filled command block of kLargestBlock bytes (or `size`), its fields
// reached through the module's views.
struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(uint16_t code, size_t size = sm::kLargestBlock) : bytes(size, 0) { as<>().set_code(code); }
  uint8_t* data() { return bytes.data(); }
  // A view of the block; a const block is only read through it.
  template <typename View = sm::BlockView>
  View as() const {
    return View(const_cast<uint8_t*>(bytes.data()));
  }
  int32_t status() const { return as<>().status(); }
  template <typename Field>
  auto get(Field field) const {
    return as<>().get(field);
  }
  template <typename Field, typename Value>
  Block& set(Field field, Value value) {
    as<>().set(field, value);
    return *this;
  }
  Block& set_pointer(sm::Pointer field, const void* pointer) {
    as<>().set_pointer(field, pointer);
    return *this;
  }
};

// What a start asks for; the defaults are a small colour scan.
struct ScanParams {
  uint16_t data_type = sm::kDataTypeColour;
  uint16_t bits = 8;
  uint16_t resolution = 100;
  uint16_t left = 0, top = 0, right = 1000, bottom = 1000;
  uint16_t tone_size_code = 0;
  const void* tone_table = nullptr;
  uint8_t source = 0;  // the source selector (1 adapter, 2 feeder); 0: the glass
};

// A private copy of a scanner library with its own VirtualScanner.ini, bound
// as a scanner manager (all eight exports, or the constructor throws unless
// told that one may be missing).
class ScannerLibrary {
 public:
  explicit ScannerLibrary(const std::string& settings = {}, const std::string& file_name = "Brovik32.so",
                          bool require_all_exports = true)
      : file_(dir_.path() / file_name) {
    std::filesystem::copy_file(built_scanners_dir() / file_name, file_);
    if (!settings.empty()) write_settings(settings);
    if (!module_.load(file_)) throw std::runtime_error("cannot load " + file_.string());
    if (!exports_.bind(module_, &missing_) && require_all_exports) {
      throw std::runtime_error(std::string("export missing: ") + missing_);
    }
  }
  ScannerLibrary(const ScannerLibrary&) = delete;
  ScannerLibrary& operator=(const ScannerLibrary&) = delete;

  void write_settings(const std::string& text) const {
    std::ofstream(dir_.path() / "VirtualScanner.ini") << text;
  }
  const std::filesystem::path& folder() const { return dir_.path(); }

  const sm::ManagerExports& exports() const { return exports_; }
  // The first export the binding missed, or null.
  const char* missing_export() const { return missing_; }
  template <typename F>
  F function(const char* name) const {
    return module_.function<F>(name);
  }

  int32_t call(Block& block) const {
    exports_.scanner_call(nullptr, nullptr, block.data());
    return block.status();
  }
  int32_t call(sm::BlockView block) const {
    exports_.scanner_call(nullptr, nullptr, block.data());
    return block.status();
  }
  int32_t call(uint16_t code) const {
    Block block(code);
    return call(block);
  }

  std::vector<ChainEntry> chain() const {
    std::vector<uint8_t> table(kChainTableSize, 0xCC);
    exports_.get_scsi_chain_info(table.data());
    std::vector<ChainEntry> entries;
    for (size_t i = 0; i < kChainEntries; ++i) entries.push_back(chain_entry(table.data(), i));
    return entries;
  }

  // Opens chain position `position` with the right device code.
  Block open(uint16_t position = 0) const {
    Block block(sm::kOpenScanner);
    auto b = block.as<sm::OpenBlock>();
    b.set(b.kSlot, position);
    b.set(b.kDeviceCode, sm::device_code(chain()[position].identifier));
    b.set(b.kOpenMode, sm::kOpenForScanning);
    call(block);
    return block;
  }

  Block start(const ScanParams& p, uint16_t code = sm::kStartScan, ScanProgressFn progress = nullptr) const {
    Block block(code);
    auto b = block.as<sm::ScanBlock>();
    b.set(b.kDataType, p.data_type);
    b.set(b.kBits, p.bits);
    b.set(b.kResolution, p.resolution);
    b.set_area(p.left, p.top, p.right, p.bottom);
    if (p.tone_table != nullptr) {
      b.set(b.kModeFlags, sm::kModeToneTable);
      b.set(b.kToneSizeCode, p.tone_size_code);
      b.set_pointer(b.kToneTable, p.tone_table);
    }
    if (p.source != 0) {
      b.set(b.kScanFlags, 0x04);  // the selector decides
      b.set(b.kSourceSelector, p.source);
    }
    if (code == sm::kStartScanWithProgress) b.set_function(b.kProgressCallback, progress);
    call(block);
    return block;
  }

  // Reads `lines` lines into `buffer`; the block as the call left it.
  Block read(uint8_t* buffer, uint16_t lines) const {
    Block block(sm::kReadLines);
    auto b = block.as<sm::ReadLinesBlock>();
    b.set_pointer(b.kBuffer, buffer);
    b.set(b.kWanted, lines);
    call(block);
    return block;
  }

  // Starts a scan and reads the whole image in one call.
  std::vector<uint8_t> scan(const ScanParams& p, Block* started = nullptr) const {
    const Block block = start(p);
    if (started != nullptr) *started = block;
    EXPECT_EQ(block.status(), sm::kStatusOk);
    const auto s = block.as<sm::ScanBlock>();
    const uint32_t lines = s.get(s.kLines);
    const uint32_t size = sm::bytes_per_line(s.get(s.kPixelsPerLine), p.bits, s.channels()) * lines;
    std::vector<uint8_t> image(size + kGuard, kGuardByte);
    const Block r = read(image.data(), static_cast<uint16_t>(lines));
    EXPECT_EQ(r.status(), sm::kStatusOk);
    EXPECT_EQ(r.get(sm::ReadLinesBlock::kDelivered), lines);
    for (size_t i = size; i < image.size(); ++i) EXPECT_EQ(image[i], kGuardByte) << "written past the image";
    image.resize(size);
    return image;
  }

  int check_sensor() const { return exports_.check_paper_sensor(); }
  std::string error_text(int code) const {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    exports_.get_error_msg(buffer, code);
    return buffer;
  }

  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

 private:
  TempDir dir_;
  std::filesystem::path file_;
  Module module_;
  sm::ManagerExports exports_;
  const char* missing_ = nullptr;
};

}  // namespace talvik::virtual_scanner::testing
