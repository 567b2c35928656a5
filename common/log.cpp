/*
 * Formats printf-style messages into a single stderr line of time stamp, program name, pid, prefix
 * and text. info(), warn() and trace() differ only in the prefix, and trace() writes only when
 * TALVIK_TRACE is set to a value other than empty or "0". The program name starts as the short
 * invocation name, and set_program() replaces it under the same mutex that serialises the writes.
 */
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace talvik::log {
namespace {

std::mutex g_mutex;

std::string& program() {
  // Allocated and never freed, so it is still usable by logging that runs during static
  // destruction.
  static auto* name = new std::string(program_invocation_short_name);
  return *name;
}

void write_line(const char* prefix, const char* pattern, va_list args) {
  va_list measure;
  va_copy(measure, args);
  // The length is measured on a copy because a va_list can be read only once; a negative result (a
  // format error) gives an empty body. The second call writes size + 1 bytes, with the terminator
  // landing in the string's own terminator slot.
  const int size = std::vsnprintf(nullptr, 0, pattern, measure);
  va_end(measure);
  std::string body(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  std::vsnprintf(body.data(), body.size() + 1, pattern, args);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::lock_guard lock(g_mutex);
  // One fprintf per line so that lines of several processes do not interleave.
  std::fprintf(stderr, "%s %s[%d] %s%s\n", stamp, program().c_str(), static_cast<int>(::getpid()), prefix,
               body.c_str());
  std::fflush(stderr);
}

}  // namespace

void set_program(std::string name) {
  std::lock_guard lock(g_mutex);
  program() = std::move(name);
}

void info(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  write_line("", pattern, args);
  va_end(args);
}

void warn(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  write_line("warning: ", pattern, args);
  va_end(args);
}

void trace(const char* pattern, ...) {
  if (!tracing()) return;
  va_list args;
  va_start(args, pattern);
  write_line("trace: ", pattern, args);
  va_end(args);
}

bool tracing() {
  static const bool enabled = [] {
    const char* value = std::getenv("TALVIK_TRACE");
    // Read once; later changes to the environment are ignored.
    return value && std::strcmp(value, "0") != 0 && *value != '\0';
  }();
  return enabled;
}

}  // namespace talvik::log
