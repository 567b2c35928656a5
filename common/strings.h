// Numbered string tables. Each deliverable builds its English strings in; a
// resource library ("HallbeckRes.so", ...) found in the folder its program names
// overrides them when it loads. A resource library exports
//   extern "C" const char* ResourceString(unsigned id);   // null when absent
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "system.h"

namespace talvik {

class StringTable {
 public:
  StringTable(std::initializer_list<std::pair<const unsigned, std::string>> built_in);
  // Loads the resource library when present; false (silently) when not.
  bool load_resources(const std::filesystem::path& library);
  // The string, from the resource library when it has it; empty when unknown.
  std::string get(unsigned id) const;

 private:
  std::map<unsigned, std::string> built_in_;
  Module resources_;
  using Lookup = const char* (*)(unsigned);
  Lookup lookup_ = nullptr;
};

// printf-style formatting into a std::string (for the %s / %d texts).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace talvik
