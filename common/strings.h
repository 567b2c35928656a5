// Numbered string tables. Each deliverable builds its English strings in; a
// translation (common/translations.h) replaces them for the user's language; a
// resource library ("HallbeckRes.so", ...) found in the folder its program names
// overrides both when it loads. A resource library exports
//   extern "C" const char* ResourceString(unsigned id);   // null when absent
#pragma once

#include <filesystem>
#include <functional>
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
  // Translates a built-in English text; an empty answer keeps the English.
  using Translator = std::function<std::string(const std::string& english)>;
  void set_translator(Translator translator) { translator_ = std::move(translator); }
  // The string: from the resource library when it has it, else the built-in
  // text translated; empty when unknown.
  std::string get(unsigned id) const;

 private:
  std::map<unsigned, std::string> built_in_;
  Module resources_;
  using Lookup = const char* (*)(unsigned);
  Lookup lookup_ = nullptr;
  Translator translator_;
};

// printf-style formatting into a std::string (for the %s / %d texts).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace talvik
