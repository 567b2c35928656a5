// A scanning application that keeps the client library loaded across steps,
// for faults that hit one process: it loads scanners/TBrovik32.so of its
// application folder (it lives in Scan/ like the scan program), holds the
// data-source event so the library logs in, calls NetworkInit and then runs
// its arguments as steps, printing one line each:
//
//   chain       GetScsiChainInfo          -> "chain MODEL" or "chain absent"
//   open        ScannerCall, function 0   -> "open STATUS"
//   wait:PATH   waits (at most 60 s) until PATH exists -> "waited"
//   hold        prints "holding" and waits until killed
//
// Every wait keeps the thread's main context running, as an application's
// event loop would, so the library sees its sockets close.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/named_event.h"
#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "common/system.h"

namespace {

namespace sm = talvik::scanner_manager;
using namespace std::chrono_literals;

constexpr auto kLongestWait = 60s;
constexpr auto kPumpPause = 10ms;
constexpr int kExitSetUp = 3;
constexpr int kExitWaitTimedOut = 2;

using Library = sm::ClientLibraryExports;

void pump_for(std::chrono::milliseconds period) {
  const auto end = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(kPumpPause);
  }
}

bool wait_for(const std::filesystem::path& path) {
  const auto end = std::chrono::steady_clock::now() + kLongestWait;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump_for(kPumpPause);
  }
  return true;
}

talvik::ChainEntry first_entry(const Library& library) {
  uint8_t chain[talvik::kChainTableSize] = {};
  library.get_scsi_chain_info(chain);
  return talvik::chain_entry(chain, 0);
}

int32_t open_first(const Library& library) {
  const talvik::ChainEntry entry = first_entry(library);
  std::vector<uint8_t> block(sm::kLargestBlock, 0);  // as large as any block, like an application's
  sm::OpenBlock b(block.data());
  b.set_code(sm::kOpenScanner);
  b.set(b.kSlot, 0);
  b.set(b.kDeviceCode, sm::device_code(entry.identifier));
  b.set(b.kOpenMode, sm::kOpenForScanning);
  static const char instance = 0;
  library.scanner_call(const_cast<char*>(&instance), nullptr, block.data());
  return b.status();
}

int run_step(const Library& library, const std::string& step) {
  if (step == "chain") {
    const talvik::ChainEntry entry = first_entry(library);
    if (entry.identifier == talvik::kNoDevice) {
      std::printf("chain absent\n");
    } else {
      std::printf("chain %.20s\n", entry.model);
    }
  } else if (step == "open") {
    std::printf("open %d\n", open_first(library));
  } else if (step.rfind("wait:", 0) == 0) {
    if (!wait_for(step.substr(5))) {
      std::printf("wait timeout\n");
      return kExitWaitTimedOut;
    }
    std::printf("waited\n");
  } else if (step == "hold") {
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) pump_for(kLongestWait);
  } else {
    std::fprintf(stderr, "chain_driver: unknown step %s\n", step.c_str());
    return kExitSetUp;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  talvik::NamedEvent data_source;
  if (!data_source.create("TalvikPictrelDSOneTimeEvent")) return kExitSetUp;
  const auto path = talvik::executable_path().parent_path().parent_path() / "scanners" / "TBrovik32.so";
  talvik::Module module;
  if (!module.load(path)) {
    std::fprintf(stderr, "chain_driver: cannot load %s\n", path.c_str());
    return kExitSetUp;
  }
  Library library;
  const char* missing = nullptr;
  if (!library.bind(module, &missing)) {
    std::fprintf(stderr, "chain_driver: %s missing\n", missing);
    return kExitSetUp;
  }
  library.network_init();
  int status = 0;
  for (int i = 1; i < argc && status == 0; ++i) status = run_step(library, argv[i]);
  library.network_terminate();
  return status;
}
