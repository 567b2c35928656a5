/*
 * Turns every message box of the client library into a line on standard error, either printed at
 * once or, from keep_library_messages() until show_ or drop_kept_library_messages(), queued in
 * g_kept. g_mutex guards both the flag and the queue for the exported hook and the three controls.
 */
#include "library_messages.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/user_messages.h"

namespace talvik::scan {
namespace {

std::mutex g_mutex;
bool g_keeping = false;
std::vector<std::string> g_kept;

// One line: the library's line breaks become spaces.
std::string one_line(const char* text) {
  std::string line;
  // "a\r\nb" becomes "a b": a break adds at most one space, and breaks at the start add nothing.
  for (const char* c = text; c && *c; ++c) {
    if (*c == '\n' || *c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void print(const std::string& line) {
  std::fprintf(stderr, "scan: TBrovik32: %s\n", line.c_str());
}

}  // namespace

void keep_library_messages() {
  std::lock_guard lock(g_mutex);
  g_keeping = true;
}

void show_kept_library_messages() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> shown;
  // Prints each text at its first place only: "x", "y", "x" prints "x", "y".
  for (const auto& line : g_kept) {
    bool seen = false;
    for (const auto& s : shown) seen = seen || s == line;
    if (!seen) print(line);
    if (!seen) shown.push_back(line);
  }
  g_kept.clear();
  g_keeping = false;
}

void drop_kept_library_messages() {
  std::lock_guard lock(g_mutex);
  g_kept.clear();
  g_keeping = false;
}

}  // namespace talvik::scan

// Exported from the executable (scan_client/host_exports.list). Nobody is
// there to answer a question: the box's default answer is taken.
extern "C" int TalvikHostShowMessage(const char*, const char* text, int, int, int default_answer) {
  const std::string line = talvik::scan::one_line(text);
  std::lock_guard lock(talvik::scan::g_mutex);
  if (talvik::scan::g_keeping) {
    talvik::scan::g_kept.push_back(line);
  } else {
    talvik::scan::print(line);
  }
  // The library receives the default answer, whether the line was printed or kept.
  return default_answer;
}
