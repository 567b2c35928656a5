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
#include <dlfcn.h>
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/command_block.h"
#include "common/named_event.h"
#include "common/system.h"

namespace {

namespace cb = talvik::command_block;
using namespace std::chrono_literals;

constexpr auto kLongestWait = 60s;
constexpr auto kPumpPause = 10ms;
constexpr int kExitSetUp = 3;
constexpr int kExitWaitTimedOut = 2;

struct Library {
  int (*network_init)() = nullptr;
  void (*network_terminate)() = nullptr;
  talvik::GetScsiChainInfoFn chain_info = nullptr;
  talvik::ScannerCallFn scanner_call = nullptr;
};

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
  library.chain_info(chain);
  return talvik::chain_entry(chain, 0);
}

int32_t open_first(const Library& library) {
  const talvik::ChainEntry entry = first_entry(library);
  std::vector<uint8_t> block(cb::kProgressScanBlockSize, 0);
  cb::set_function_code(block.data(), cb::kOpenScanner);
  cb::set_u16(block.data(), 14, cb::device_code(entry.identifier));
  cb::set_u16(block.data(), 20, 1);
  static const char instance = 0;
  library.scanner_call(const_cast<char*>(&instance), nullptr, block.data());
  return cb::status(block.data());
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
  void* module = dlopen(path.c_str(), RTLD_NOW);
  if (!module) {
    std::fprintf(stderr, "chain_driver: %s\n", dlerror());
    return kExitSetUp;
  }
  Library library;
  library.network_init = reinterpret_cast<int (*)()>(dlsym(module, "NetworkInit"));
  library.network_terminate = reinterpret_cast<void (*)()>(dlsym(module, "NetworkTerminate"));
  library.chain_info = reinterpret_cast<talvik::GetScsiChainInfoFn>(dlsym(module, "GetScsiChainInfo"));
  library.scanner_call = reinterpret_cast<talvik::ScannerCallFn>(dlsym(module, "ScannerCall"));
  if (!library.network_init || !library.network_terminate || !library.chain_info || !library.scanner_call) {
    return kExitSetUp;
  }
  library.network_init();
  int status = 0;
  for (int i = 1; i < argc && status == 0; ++i) status = run_step(library, argv[i]);
  library.network_terminate();
  return status;
}
