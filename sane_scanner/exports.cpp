// The eight exports of Brovik32-sane.so, each guarded by the library's lock
// and a catch-all, so that no C++ exception crosses into the caller.
#include "common/scanner_manager/exports.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/scanner_manager/command_block.h"
#include "sane_scanner/bridge.h"

#define SANE_SCANNER_EXPORT extern "C" __attribute__((visibility("default")))

namespace talvik::sane_scanner {
namespace {

constexpr const char* kSettingsFileName = "SaneScanner.ini";

// The settings file lies beside the library file.
std::filesystem::path settings_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&settings_path), &info) == 0 || info.dli_fname == nullptr) {
    return kSettingsFileName;
  }
  return std::filesystem::path(info.dli_fname).parent_path() / kSettingsFileName;
}

std::recursive_mutex& bridge_lock() {
  static std::recursive_mutex lock;
  return lock;
}

SaneBridge& the_bridge();

// Runs `action(bridge)` under the lock; `failed` when anything throws.
template <typename Action, typename Result>
Result guarded(Action action, Result failed) {
  try {
    std::lock_guard<std::recursive_mutex> guard(bridge_lock());
    return action(the_bridge());
  } catch (...) {
    return failed;
  }
}

// Looks twice a second whether the device has been idle long enough to be
// handed back to other programs, until asked to stop.
void release_when_idle(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  while (!wake.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; }) &&
         !stop.stop_requested()) {
    guarded(
        [](SaneBridge& b) {
          b.release_if_idle();
          return 0;
        },
        0);
  }
}

SaneBridge& the_bridge() {
  static SaneBridge bridge(settings_path());
  // Made after the bridge, so stopped and joined before it goes.
  static std::jthread idle_release(release_when_idle);
  return bridge;
}

int show(const char* what) {
  const std::string line = guarded([](SaneBridge& b) { return b.describe(); }, std::string("no SANE device"));
  std::fprintf(stderr, "Brovik32 %s: %s\n", what, line.c_str());
  return 1;
}

}  // namespace
}  // namespace talvik::sane_scanner

using talvik::sane_scanner::guarded;
using talvik::sane_scanner::SaneBridge;
namespace sm = talvik::scanner_manager;

SANE_SCANNER_EXPORT int32_t ScannerCall(void* /*instance*/, void* /*caller_data*/, uint8_t* block) {
  if (block == nullptr) return sm::kStatusFailed;
  return guarded([block](SaneBridge& b) { return b.call(block); }, sm::kStatusFailed);
}

SANE_SCANNER_EXPORT void GetScsiChainInfo(uint8_t* chain) {
  if (chain == nullptr) return;
  // Empty first, so that a failure leaves no stale entries.
  for (size_t i = 0; i < talvik::kChainEntries; ++i) {
    talvik::ChainEntry entry{};
    entry.identifier = talvik::kNoDevice;
    talvik::set_chain_entry(chain, i, entry);
  }
  guarded(
      [chain](SaneBridge& b) {
        b.chain_info(chain);
        return 0;
      },
      0);
}

SANE_SCANNER_EXPORT int ShowScannerInfo(void* /*owner*/) {
  return talvik::sane_scanner::show("scanner");
}
SANE_SCANNER_EXPORT int ShowScsiProbe(void* /*owner*/) {
  return talvik::sane_scanner::show("chain probe");
}
SANE_SCANNER_EXPORT int ShowInterfaceInfo(void* /*owner*/) {
  return talvik::sane_scanner::show("interface");
}

SANE_SCANNER_EXPORT int GetErrorMsg(char* buffer, int code) {
  return guarded([buffer, code](SaneBridge& b) { return b.error_message(buffer, code); }, -1);
}

SANE_SCANNER_EXPORT void AutoPaperDetect(int, int, int) {}

SANE_SCANNER_EXPORT int vCheckPaperSensor() {
  return guarded([](SaneBridge& b) { return b.check_paper_sensor(); }, -1);
}
