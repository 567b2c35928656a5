/*
 * Debug output and status texts for the backend. init_debug reads the level from the environment
 * into one shared atomic, debugging compares a message's level with it, and debug formats and
 * prints only the messages at or below that level.
 */
#include "sane_backend/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace talvik::sane_backend {
namespace {

std::atomic<int> g_level{0};

}  // namespace

void init_debug() {
  const char* value = std::getenv("SANE_DEBUG_TALVIK");
  // A value atoi cannot read, such as "abc", gives 0 and so silences all output.
  g_level = value ? std::atoi(value) : 0;
}

bool debugging(int level) {
  return level <= g_level.load(std::memory_order_relaxed);
}

void debug(int level, const char* format, ...) {
  if (!debugging(level)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // A message longer than 1023 characters is cut short, and vsnprintf still ends the text with a
  // zero.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "[talvik] %s\n", text);
}

const char* status_text(SANE_Status status) {
  static const char* const kTexts[] = {
      "Success",
      "Operation not supported",
      "Operation was cancelled",
      "Device busy",
      "Invalid argument",
      "End of file reached",
      "Document feeder jammed",
      "Document feeder out of documents",
      "Scanner cover is open",
      "Error during device I/O",
      "Out of memory",
      "Access to resource has been denied",
  };
  const auto index = static_cast<size_t>(status);
  return index < std::size(kTexts) ? kTexts[index] : "Unknown SANE status code";
}

}  // namespace talvik::sane_backend
