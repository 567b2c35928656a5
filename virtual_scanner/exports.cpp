// The exports of Brovik32 except GetErrorMsg (error_msg_export.cpp), so that
// the variant without it is the same code minus one file.
#include "virtual_scanner/exports.h"

#include <dlfcn.h>

#include <cstdio>

#include "common/scanner_manager/command_block.h"

namespace talvik::virtual_scanner {
namespace {

constexpr const char* kSettingsFileName = "VirtualScanner.ini";

// The settings file lies beside the library file.
std::filesystem::path settings_path() {
  // dladdr on a function of this library finds the shared object holding it, and dli_fname is that
  // object's path. If the lookup fails, the bare name is used, which resolves against the current
  // directory.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&settings_path), &info) == 0 || info.dli_fname == nullptr) {
    return kSettingsFileName;
  }
  return std::filesystem::path(info.dli_fname).parent_path() / kSettingsFileName;
}

// Prints the scanner's description under the given label on stderr and always returns 1, whichever
// Show export called it.
int show(const char* what) {
  const std::string line = with_scanner([](VirtualScanner& s) { return s.describe(); });
  std::fprintf(stderr, "Brovik32 %s: %s\n", what, line.c_str());
  return 1;
}

}  // namespace

// Function-local statics are created on first use, and C++ makes that initialisation happen once
// even when several threads call at the same time.
std::recursive_mutex& scanner_lock() {
  static std::recursive_mutex lock;
  return lock;
}

VirtualScanner& the_scanner() {
  // Built at the first call, from the settings path beside the library. The same object then
  // serves every export for the life of the process.
  static VirtualScanner scanner(settings_path());
  return scanner;
}

}  // namespace talvik::virtual_scanner

using talvik::virtual_scanner::VirtualScanner;
using talvik::virtual_scanner::with_scanner;

// A null block fails at once, without taking the lock. The instance and caller data are ignored.
VIRTUAL_SCANNER_EXPORT int32_t ScannerCall(void* /*instance*/, void* /*caller_data*/, uint8_t* block) {
  if (block == nullptr) return talvik::scanner_manager::kStatusFailed;
  return with_scanner([block](VirtualScanner& s) { return s.call(block); });
}

// A null buffer returns with nothing written.
VIRTUAL_SCANNER_EXPORT void GetScsiChainInfo(uint8_t* chain) {
  if (chain == nullptr) return;
  with_scanner([chain](VirtualScanner& s) {
    s.chain_info(chain);
    return 0;
  });
}

VIRTUAL_SCANNER_EXPORT int ShowScannerInfo(void* /*owner*/) {
  return talvik::virtual_scanner::show("scanner");
}
VIRTUAL_SCANNER_EXPORT int ShowScsiProbe(void* /*owner*/) {
  return talvik::virtual_scanner::show("chain probe");
}
VIRTUAL_SCANNER_EXPORT int ShowInterfaceInfo(void* /*owner*/) {
  return talvik::virtual_scanner::show("interface");
}

// Accepted and ignored.
VIRTUAL_SCANNER_EXPORT void AutoPaperDetect(int, int, int) {}

VIRTUAL_SCANNER_EXPORT int vCheckPaperSensor() {
  return with_scanner([](VirtualScanner& s) { return s.check_paper_sensor(); });
}
