/*
 * Works out the user's languages from the locale variables in gettext order, finds the first
 * existing catalog file for them, and parses a gettext binary catalog into a map. Each read inside
 * the file is bounds-checked, and a damaged file leaves the catalog empty.
 */
#include "common/translations.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace talvik {
namespace {

// Unset and empty count alike, so an empty LC_ALL falls through to LC_MESSAGES.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// "de_DE.UTF-8@euro" -> "de_DE", "de"; nothing for C and POSIX.
void add_language(std::vector<std::string>& languages, std::string name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return;
  // Skips duplicates: LANGUAGE "de_DE:de" with LANG "de_DE.UTF-8" still gives just "de_DE", "de".
  auto add = [&](const std::string& entry) {
    for (const std::string& known : languages)
      if (known == entry) return;
    languages.push_back(entry);
  };
  add(name);
  size_t underscore = name.find('_');
  if (underscore != std::string::npos) add(name.substr(0, underscore));
}

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
constexpr size_t kMaxCatalogBytes = 16 * 1024 * 1024;

}  // namespace

std::vector<std::string> preferred_languages() {
  const char* locale = environment("LC_ALL");
  if (!locale) locale = environment("LC_MESSAGES");
  if (!locale) locale = environment("LANG");
  std::vector<std::string> languages;
  if (!locale) return languages;
  std::string main(locale);
  // A C or POSIX main locale means English, and LANGUAGE is then ignored.
  if (main == "C" || main == "POSIX" || main.rfind("C.", 0) == 0) return languages;
  if (const char* list = environment("LANGUAGE")) {
    std::string entries(list);
    size_t start = 0;
    // A trailing or doubled colon yields an empty entry, which add_language drops.
    while (start <= entries.size()) {
      size_t colon = entries.find(':', start);
      add_language(languages,
                   entries.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  // The main locale comes last, as the fallback after the LANGUAGE list.
  add_language(languages, main);
  return languages;
}

std::optional<std::filesystem::path> find_catalog(const std::filesystem::path& folder,
                                                  const std::string& base, const std::string& suffix) {
  for (const std::string& language : preferred_languages()) {
    std::filesystem::path candidate = folder / (base + "_" + language + suffix);
    std::error_code error;
    // Errors count as absent; the first existing file in preference order wins.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

bool MessageCatalog::load(const std::filesystem::path& file) {
  entries_.clear();
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  // Reading one byte past the limit is how an oversized file is detected.
  bytes.resize(kMaxCatalogBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxCatalogBytes || bytes.size() < 28) return false;
  uint32_t magic = 0;
  std::memcpy(&magic, bytes.data(), 4);
  if (magic != kMagic && magic != kMagicSwapped) return false;
  const bool swap = magic == kMagicSwapped;
  auto word = [&](size_t at) -> std::optional<uint32_t> {
    // Comparing before subtracting keeps the unsigned arithmetic from wrapping.
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return swap ? __builtin_bswap32(value) : value;
  };
  // A string table entry: length and offset of a text inside the file.
  auto text = [&](size_t entry) -> std::optional<std::string> {
    auto length = word(entry);
    auto offset = word(entry + 4);
    if (!length || !offset || *offset > bytes.size() || bytes.size() - *offset < *length) return std::nullopt;
    return bytes.substr(*offset, *length);
  };
  auto count = word(8), originals = word(12), translations = word(16);
  // Each entry needs 8 bytes in each of the two tables, so a 1600-byte file allows at most 100
  // entries; this caps the loop.
  if (!count || !originals || !translations || *count > bytes.size() / 16) return false;
  std::unordered_map<std::string, std::string> entries;
  for (uint32_t i = 0; i < *count; ++i) {
    auto id = text(*originals + size_t{i} * 8);
    auto translated = text(*translations + size_t{i} * 8);
    // One bad entry rejects the whole file; entries_ stays empty because it is only assigned at
    // the end.
    if (!id || !translated) return false;
    if (id->empty()) continue;  // the header
    // Plural forms: the singular id and the first translation.
    std::string key = id->substr(0, id->find('\0'));
    std::string value = translated->substr(0, translated->find('\0'));
    // Empty translations are skipped so that find() returns nullopt; on a duplicate id, emplace
    // keeps the first.
    if (!value.empty()) entries.emplace(std::move(key), std::move(value));
  }
  entries_ = std::move(entries);
  return true;
}

std::optional<std::string> MessageCatalog::find(std::string_view id) const {
  auto found = entries_.find(std::string(id));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

}  // namespace talvik
