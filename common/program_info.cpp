#include "common/program_info.h"

#include <cstdio>
#include <cstring>

// The build defines it from the project's version; builds that only borrow
// the sources (the fuzzers) never print it.
#ifndef TALVIK_VERSION
#define TALVIK_VERSION "unknown"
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
