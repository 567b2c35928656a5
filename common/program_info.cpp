#include "common/program_info.h"

#include <cstdio>
#include <cstring>

#ifndef TALVIK_VERSION
#error "the build defines TALVIK_VERSION (the project's version) for this file"
#endif

namespace talvik {

const char* release_version() {
  return TALVIK_VERSION;
}

bool version_asked(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) return true;
  }
  return false;
}

void print_version(const char* program) {
  std::printf("%s (Talvik scanner sharing) %s\n", program, release_version());
}

}  // namespace talvik
