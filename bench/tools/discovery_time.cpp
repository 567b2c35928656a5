// bench-discovery: how long one discovery takes compared with its collection
// window. Loads the client library the way the sharing utility does, calls
// NetworkInit once, then times COUNT calls of Refresh (broadcast, collection
// window of [TimeOut] UDP milliseconds from the application folder's
// Orvella.ini, then the visit of every server that answered).
//
//   bench-discovery LIBRARY [--count N]
//
// Prints: refresh count=N servers=S median_ms=... min_ms=... max_ms=...
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "bench_util.h"

namespace {

constexpr uint64_t kDefaultCount = 5;
constexpr uint64_t kMaxCount = 1000;
constexpr int kUsageStatus = 2;

struct ModuleCloser {
  void operator()(void* module) const { ::dlclose(module); }
};
using Module = std::unique_ptr<void, ModuleCloser>;

struct DiscoveryExports {
  int (*network_init)() = nullptr;
  void (*network_terminate)() = nullptr;
  int (*refresh)() = nullptr;
  int (*scanner_count)() = nullptr;

  bool bind(void* module) {
    network_init = reinterpret_cast<int (*)()>(::dlsym(module, "NetworkInit"));
    network_terminate = reinterpret_cast<void (*)()>(::dlsym(module, "NetworkTerminate"));
    refresh = reinterpret_cast<int (*)()>(::dlsym(module, "Refresh"));
    scanner_count = reinterpret_cast<int (*)()>(::dlsym(module, "GetScannerCount"));
    return network_init && network_terminate && refresh && scanner_count;
  }
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = kDefaultCount;
  const bool count_ok = argc == 2 || (argc == 4 && std::string_view(argv[2]) == "--count" &&
                                      (count = bench::parse_number(argv[3], 1, kMaxCount).value_or(0)) > 0);
  if (argc < 2 || !count_ok) {
    std::fprintf(stderr, "usage: bench-discovery LIBRARY [--count N]\n");
    return kUsageStatus;
  }
  Module module(::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL));
  DiscoveryExports exports;
  if (!module || !exports.bind(module.get())) {
    std::fprintf(stderr, "bench-discovery: %s\n", ::dlerror());
    return 1;
  }
  exports.network_init();
  std::vector<double> millis;
  int servers = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    exports.refresh();
    millis.push_back(bench::seconds_since(start) * 1e3);
    servers = exports.scanner_count();
  }
  exports.network_terminate();
  std::printf("refresh count=%zu servers=%d median_ms=%.1f min_ms=%.1f max_ms=%.1f\n", millis.size(), servers,
              bench::quantile(millis, 0.5), bench::quantile(millis, 0.0), bench::quantile(millis, 1.0));
  return 0;
}
