/*
 * StringTable resolves a numbered string in priority order: the loaded resource library's
 * ResourceString lookup, then the built-in English passed through the translator, then the plain
 * English. format() builds printf-style text into a std::string.
 */
#include "common/strings.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace talvik {

StringTable::StringTable(std::initializer_list<std::pair<const unsigned, std::string>> built_in)
    : built_in_(built_in) {}

bool StringTable::load_resources(const std::filesystem::path& library) {
  // Cleared first: Module::load unloads the previous library, so a kept pointer would point into a
  // closed library if the new load fails.
  lookup_ = nullptr;
  if (!resources_.load(library)) return false;
  lookup_ = resources_.function<Lookup>("ResourceString");
  // A library without the lookup is no resource library: keep the built-in strings.
  if (!lookup_) resources_.unload();
  return lookup_ != nullptr;
}

std::string StringTable::get(unsigned id) const {
  if (lookup_) {
    // A null answer from the library falls through to the built-in table.
    if (const char* text = lookup_(id)) return text;
  }
  auto found = built_in_.find(id);
  if (found == built_in_.end()) return std::string();
  // Empty English texts skip the translator.
  if (translator_ && !found->second.empty()) {
    std::string translated = translator_(found->second);
    if (!translated.empty()) return translated;
  }
  return found->second;
}

std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list measure;
  va_copy(measure, args);
  // Measures on a copy because a va_list is consumed by one vsnprintf; a size of 0 or a negative
  // error gives an empty string.
  const int size = std::vsnprintf(nullptr, 0, pattern, measure);
  va_end(measure);
  std::string text;
  if (size > 0) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), pattern, args);
    text.assign(buffer.data(), static_cast<size_t>(size));
  }
  va_end(args);
  return text;
}

}  // namespace talvik
