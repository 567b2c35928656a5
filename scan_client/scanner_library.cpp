#include "scanner_library.h"

#include <dlfcn.h>

#include <cstring>

#include "common/scanner_manager/command_block.h"

namespace talvik::scan {
namespace {

// ScannerCall's first argument names the calling module; the library only
// passes it on, so any stable address of this program serves.
const char kInstanceToken = 0;

// GetErrorMsg texts are short (38 characters); the buffer is generous because
// the local scanner manager's texts are its own.
constexpr size_t kErrorBufferSize = 256;

}  // namespace

ScannerLibrary::~ScannerLibrary() {
  if (initialised_ && exports_.network_terminate) exports_.network_terminate();
}

bool ScannerLibrary::load(const std::filesystem::path& file, std::string& error) {
  if (!module_.load(file)) {
    const char* reason = dlerror();
    error = "cannot load " + file.string() + (reason ? std::string(": ") + reason : std::string());
    return false;
  }
  const char* missing = nullptr;
  if (!exports_.bind(module_, &missing)) {
    error = file.string() + " lacks the export " + (missing ? missing : "?");
    return false;
  }
  return true;
}

int ScannerLibrary::network_init() {
  initialised_ = true;
  return exports_.network_init();
}

std::array<uint8_t, talvik::kChainTableSize> ScannerLibrary::chain_table() {
  std::array<uint8_t, talvik::kChainTableSize> table{};
  exports_.get_scsi_chain_info(table.data());
  return table;
}

int32_t ScannerLibrary::call(uint8_t* block) {
  exports_.scanner_call(const_cast<char*>(&kInstanceToken), nullptr, block);
  return talvik::scanner_manager::BlockView(block).status();
}

std::string ScannerLibrary::error_text(int32_t status) {
  char buffer[kErrorBufferSize] = {};
  exports_.get_error_msg(buffer, status);
  buffer[kErrorBufferSize - 1] = '\0';
  return buffer;
}

void ScannerLibrary::refresh() {
  exports_.refresh();
}

std::vector<talvik::protocol::ScannerInfoRecord> ScannerLibrary::scanners() {
  using talvik::protocol::ScannerInfoRecord;
  std::vector<ScannerInfoRecord> found;
  const int count = exports_.get_scanner_count();
  for (int i = 0; i < count; ++i) {
    const uint8_t* bytes = exports_.get_scanner_info_at(i);
    if (!bytes) continue;
    // The record is valid until the next call: copied at once.
    if (auto record = ScannerInfoRecord::from_bytes({bytes, ScannerInfoRecord::kSize}))
      found.push_back(*record);
  }
  return found;
}

std::filesystem::path client_library_path() {
  return talvik::executable_path().parent_path().parent_path() / "scanners" / "TBrovik32.so";
}

}  // namespace talvik::scan
