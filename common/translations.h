// Translations of the user-visible texts. Every program has its English texts
// built in; a translation in the application folder's "translations" folder,
// for the language the user's locale names, replaces them; a resource library
// ("...Res.so", common/strings.h) still overrides both.
//
// The language follows gettext's rule: LANGUAGE (a colon-separated list of
// preferences) unless the locale is C or POSIX, then LC_ALL, LC_MESSAGES, LANG.
// The Qt programs use Qt's catalogs (<program>_<language>.qm); the client
// library, which never links Qt, reads a gettext catalog (tbrovik32_<language>.mo)
// with MessageCatalog, not with libc's gettext: that one translates only when
// the host application has called setlocale and the locale is installed,
// which neither a scanning application nor a fresh PC promises.
//
// Texts of string tables are marked for the extraction tools with
// TALVIK_TRANSLATE_NOOP(context, text) (scripts/update-translations.sh).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Marks `text` for translation in `context` (the catalog's context, or the
// string table's program); expands to the text itself.
#define TALVIK_TRANSLATE_NOOP(context, text) text

namespace talvik {

constexpr const char* kTranslationsFolder = "translations";

// The user's languages, most wanted first, each as "ll_CC" then "ll" ("de_DE",
// "de"); empty for English (the C locale or nothing set).
std::vector<std::string> preferred_languages();

// The first catalog `folder`/<base>_<language><suffix> that exists for the
// preferred languages; nullopt when none does (English).
std::optional<std::filesystem::path> find_catalog(const std::filesystem::path& folder,
                                                  const std::string& base, const std::string& suffix);

// A gettext binary catalog (.mo as msgfmt writes it): message id to
// translation. Context entries and plural forms beyond the first are kept as
// msgfmt wrote them and looked up by their plain id only.
class MessageCatalog {
 public:
  // False (and empty) when the file is missing, too large or damaged.
  bool load(const std::filesystem::path& file);
  // The translation of `id`; nullopt when the catalog has none (or an empty one).
  std::optional<std::string> find(std::string_view id) const;
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::string> entries_;
};

}  // namespace talvik
