// The part of a test host that needs no Qt: binds the client library's
// exports like a scanning application and looks into the process's own maps.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace talvik::client_qt {

struct HostLibrary {
  int (*NetworkInit)() = nullptr;
  void (*GetScsiChainInfo)(uint8_t*) = nullptr;
  int (*ShowScannerInfo)(void*) = nullptr;
  int (*ShowScsiProbe)(void*) = nullptr;

  // Loads the library (its initialiser runs on this thread); false with a
  // line on standard output when it or one of the exports is missing.
  bool load(const char* file) {
    void* module = dlopen(file, RTLD_NOW);
    if (!module) {
      std::printf("dlopen failed: %s\n", dlerror());
      return false;
    }
    return bind(module, "NetworkInit", NetworkInit) && bind(module, "GetScsiChainInfo", GetScsiChainInfo) &&
           bind(module, "ShowScannerInfo", ShowScannerInfo) && bind(module, "ShowScsiProbe", ShowScsiProbe);
  }

  // The identifier of chain entry 0: -1 when no scanner is available.
  int32_t first_chain_entry() const {
    uint8_t chain[7 * 28] = {};
    GetScsiChainInfo(chain);
    return static_cast<int32_t>(chain[0] | (chain[1] << 8) | (chain[2] << 16) | (uint32_t(chain[3]) << 24));
  }

 private:
  template <typename F>
  static bool bind(void* module, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(module, name));
    if (!target) std::printf("missing %s\n", name);
    return target != nullptr;
  }
};

// Whether a file whose name contains `part` is mapped into this process.
inline bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

inline void out_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Keeps a multi-line text on one output line.
inline std::string one_line(std::string text) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, "\\n");
  return text;
}

}  // namespace talvik::client_qt
