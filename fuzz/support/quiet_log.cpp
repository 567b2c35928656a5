// The log of common/log.h without output: a fuzzer runs millions of inputs
// and its own report must stay readable. Lines are still formatted, so that a
// format argument taken from the network is exercised under the sanitizers.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/log.h"

namespace talvik::log {
namespace {

void format(const char* pattern, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, pattern, measure);
  va_end(measure);
  std::string line(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  std::vsnprintf(line.data(), line.size() + 1, pattern, args);
}

}  // namespace

void set_program(std::string) {}

void info(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  format(pattern, args);
  va_end(args);
}

void warn(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  format(pattern, args);
  va_end(args);
}

void trace(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  format(pattern, args);
  va_end(args);
}

bool tracing() {
  return true;
}

}  // namespace talvik::log
