#include "scanner_library.h"

#include <dlfcn.h>

#include <cstring>

namespace scan {
namespace {

// ScannerCall's first argument names the calling module; the library only
// passes it on, so any stable address of this program serves.
const char kInstanceToken = 0;

// GetErrorMsg texts are short (38 characters); the buffer is generous because
// the local scanner manager's texts are its own.
constexpr size_t kErrorBufferSize = 256;

}  // namespace

ScannerLibrary::~ScannerLibrary() {
  if (initialised_ && network_terminate_) network_terminate_();
}

bool ScannerLibrary::load(const std::filesystem::path& file, std::string& error) {
  if (!module_.load(file)) {
    const char* reason = dlerror();
    error = "cannot load " + file.string() + (reason ? std::string(": ") + reason : std::string());
    return false;
  }
  scanner_call_ = module_.function<talvik::ScannerCallFn>("ScannerCall");
  chain_info_ = module_.function<talvik::GetScsiChainInfoFn>("GetScsiChainInfo");
  error_msg_ = module_.function<talvik::GetErrorMsgFn>("GetErrorMsg");
  network_init_ = module_.function<NetworkInitFn>("NetworkInit");
  network_terminate_ = module_.function<NetworkTerminateFn>("NetworkTerminate");
  if (!scanner_call_ || !chain_info_ || !error_msg_ || !network_init_ || !network_terminate_) {
    error = file.string() +
            " lacks one of ScannerCall, GetScsiChainInfo, GetErrorMsg, NetworkInit, NetworkTerminate";
    return false;
  }
  return true;
}

int ScannerLibrary::network_init() {
  initialised_ = true;
  return network_init_();
}

std::array<uint8_t, talvik::kChainTableSize> ScannerLibrary::chain_table() {
  std::array<uint8_t, talvik::kChainTableSize> table{};
  chain_info_(table.data());
  return table;
}

int32_t ScannerLibrary::call(uint8_t* block) {
  scanner_call_(const_cast<char*>(&kInstanceToken), nullptr, block);
  return talvik::command_block::status(block);
}

std::string ScannerLibrary::error_text(int32_t status) {
  char buffer[kErrorBufferSize] = {};
  error_msg_(buffer, status);
  buffer[kErrorBufferSize - 1] = '\0';
  return buffer;
}

std::filesystem::path client_library_path() {
  return talvik::executable_path().parent_path().parent_path() / "scanners" / "TBrovik32.so";
}

}  // namespace scan
