// Test helpers: a private copy of the built virtual scanner in a temporary
// folder with its own settings file, loaded with dlopen, and command blocks.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/command_block.h"

namespace talvik::virtual_scanner::testing {

namespace cb = command_block;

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

// A command block large enough for every function code, zero-filled.
struct Block {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(160, 0);
  explicit Block(uint16_t code) { cb::set_function_code(bytes.data(), code); }
  uint8_t* data() { return bytes.data(); }
  uint16_t u16(size_t offset) const { return cb::get_u16(bytes.data(), offset); }
  uint32_t u32(size_t offset) const { return cb::get_u32(bytes.data(), offset); }
  int32_t status() const { return cb::status(bytes.data()); }
  Block& set16(size_t offset, uint16_t value) {
    cb::set_u16(bytes.data(), offset, value);
    return *this;
  }
  Block& set32(size_t offset, uint32_t value) {
    cb::set_u32(bytes.data(), offset, value);
    return *this;
  }
  Block& ptr(size_t offset, const void* pointer) {
    cb::set_ptr(bytes.data(), offset, pointer);
    return *this;
  }
};

// What a start asks for; the defaults are a small colour scan.
struct ScanParams {
  uint16_t data_type = cb::scan::kDataTypeColour;
  uint16_t bits = 8;
  uint16_t resolution = 100;
  uint16_t left = 0, top = 0, right = 1000, bottom = 1000;
  uint16_t tone_size_code = 0;
  const void* tone_table = nullptr;
};

// A private copy of a scanner library with its own VirtualScanner.ini.
class ScannerLibrary {
 public:
  explicit ScannerLibrary(const std::string& settings = {}, const std::string& file_name = "Brovik32.so")
      : file_(dir_.path() / file_name) {
    std::filesystem::copy_file(built_scanners_dir() / file_name, file_);
    if (!settings.empty()) write_settings(settings);
    handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    scanner_call_ = function<ScannerCallFn>("ScannerCall");
    chain_info_ = function<GetScsiChainInfoFn>("GetScsiChainInfo");
    check_sensor_ = function<CheckPaperSensorFn>("vCheckPaperSensor");
    error_msg_ = function<GetErrorMsgFn>("GetErrorMsg");
  }
  ~ScannerLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  ScannerLibrary(const ScannerLibrary&) = delete;
  ScannerLibrary& operator=(const ScannerLibrary&) = delete;

  void write_settings(const std::string& text) const {
    std::ofstream(dir_.path() / "VirtualScanner.ini") << text;
  }
  const std::filesystem::path& folder() const { return dir_.path(); }

  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

  int32_t call(Block& block) const {
    scanner_call_(nullptr, nullptr, block.data());
    return block.status();
  }
  int32_t call(uint16_t code) const {
    Block block(code);
    return call(block);
  }

  std::vector<ChainEntry> chain() const {
    std::vector<uint8_t> table(kChainTableSize, 0xCC);
    chain_info_(table.data());
    std::vector<ChainEntry> entries;
    for (size_t i = 0; i < kChainEntries; ++i) entries.push_back(chain_entry(table.data(), i));
    return entries;
  }

  // Opens chain position `position` with the right device code.
  Block open(uint16_t position = 0) const {
    Block block(cb::kOpenScanner);
    block.set16(12, position).set16(14, cb::device_code(chain()[position].identifier)).set16(20, 1);
    call(block);
    return block;
  }

  Block start(const ScanParams& p, uint16_t code = cb::kStartScan, const void* progress = nullptr) const {
    namespace s = cb::scan;
    Block block(code);
    block.set16(s::kDataType, p.data_type).set16(s::kBits, p.bits).set16(s::kResolution, p.resolution);
    block.set16(s::kLeft, p.left).set16(s::kTop, p.top).set16(s::kRight, p.right).set16(s::kBottom, p.bottom);
    if (p.tone_table != nullptr) {
      block.set16(s::kModeFlags, s::kModeToneTable).set16(s::kToneSizeCode, p.tone_size_code);
      block.ptr(s::kToneTable, p.tone_table);
    }
    block.ptr(s::kProgressCallback, progress);
    call(block);
    return block;
  }

  // Reads `lines` lines into `buffer`; the block as the call left it.
  Block read(uint8_t* buffer, uint16_t lines) const {
    Block block(cb::kReadLines);
    block.ptr(10, buffer).set16(14, lines);
    call(block);
    return block;
  }

  // Starts a scan and reads the whole image in one call.
  std::vector<uint8_t> scan(const ScanParams& p, Block* started = nullptr) const {
    const Block block = start(p);
    if (started != nullptr) *started = block;
    EXPECT_EQ(block.status(), cb::kStatusOk);
    const uint32_t lines = block.u16(cb::scan::kLines);
    const uint32_t size = cb::bytes_per_line(block.u16(cb::scan::kPixelsPerLine), p.bits,
                                             p.data_type == cb::scan::kDataTypeColour ? 3 : 1) *
                          lines;
    std::vector<uint8_t> image(size + kGuard, kGuardByte);
    const Block r = read(image.data(), static_cast<uint16_t>(lines));
    EXPECT_EQ(r.status(), cb::kStatusOk);
    EXPECT_EQ(r.u32(18), lines);
    for (size_t i = size; i < image.size(); ++i) EXPECT_EQ(image[i], kGuardByte) << "written past the image";
    image.resize(size);
    return image;
  }

  int check_sensor() const { return check_sensor_(); }
  std::string error_text(int code) const {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    error_msg_(buffer, code);
    return buffer;
  }

  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

 private:
  TempDir dir_;
  std::filesystem::path file_;
  void* handle_ = nullptr;
  ScannerCallFn scanner_call_ = nullptr;
  GetScsiChainInfoFn chain_info_ = nullptr;
  CheckPaperSensorFn check_sensor_ = nullptr;
  GetErrorMsgFn error_msg_ = nullptr;
};

}  // namespace talvik::virtual_scanner::testing
