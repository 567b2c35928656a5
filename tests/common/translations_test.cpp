// Translations: the language chosen from the environment as gettext chooses
// it, the gettext catalog reader on the shipped German catalog and on damaged
// files, and the order override > translation > English of the string tables.
#include "common/translations.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "common/strings.h"

namespace talvik {
namespace {

namespace fs = std::filesystem;

// Sets the locale variables of a case and restores them afterwards.
class LocaleEnvironment {
 public:
  // Each variable's current value is saved first, with absence saved as nullopt, and then the
  // case's values are applied; nullptr unsets a variable.
  LocaleEnvironment(const char* language, const char* all, const char* messages, const char* lang) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    set("LANGUAGE", language);
    set("LC_ALL", all);
    set("LC_MESSAGES", messages);
    set("LANG", lang);
  }
  // Restores every variable, unsetting those that were absent before, so no case leaks into the
  // next.
  ~LocaleEnvironment() {
    for (auto& [name, value] : saved_) set(name, value ? value->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // The names point at the static literals in kNames, so they stay valid for the object's whole
  // life.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct LanguageCase {
  const char* language;
  const char* all;
  const char* messages;
  const char* lang;
  std::vector<std::string> expected;
};

TEST(Translations, PreferredLanguagesFollowGettextsOrder) {
  // For example, "de_AT.UTF-8@euro" loses its codeset and modifier, giving de_AT and then the bare
  // language de; with LANGUAGE "fr:de_CH:de" and LANG de_DE, de_DE is appended but de is not
  // repeated.
  const LanguageCase cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {}},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE", "de"}},
      {nullptr, nullptr, nullptr, "de_AT.UTF-8@euro", {"de_AT", "de"}},
      // LC_ALL before LC_MESSAGES before LANG.
      {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", {"fr_FR", "fr"}},
      {nullptr, nullptr, "de_DE.UTF-8", "en_US.UTF-8", {"de_DE", "de"}},
      // LANGUAGE lists preferences ahead of the locale, without repeats...
      {"fr:de_CH:de", nullptr, nullptr, "de_DE.UTF-8", {"fr", "de_CH", "de", "de_DE"}},
      // ...but not for the C locale, which stays English.
      {"de", nullptr, nullptr, "C", {}},
      {"de", nullptr, nullptr, "C.UTF-8", {}},
      {"de", "POSIX", nullptr, "de_DE.UTF-8", {}},
      {"de", nullptr, nullptr, nullptr, {}},
  };
  for (const LanguageCase& c : cases) {
    // Each case gets its own LocaleEnvironment, which is restored at the end of the iteration.
    LocaleEnvironment environment(c.language, c.all, c.messages, c.lang);
    EXPECT_EQ(preferred_languages(), c.expected)
        << "LANGUAGE=" << (c.language ? c.language : "") << " LC_ALL=" << (c.all ? c.all : "")
        << " LC_MESSAGES=" << (c.messages ? c.messages : "") << " LANG=" << (c.lang ? c.lang : "");
  }
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel runs from sharing the folder.
    folder_ = fs::temp_directory_path() / ("translations-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path shipped() const { return fs::path(TALVIK_APP_DIR) / kTranslationsFolder / "tbrovik32_de.mo"; }
  fs::path folder_;
};

TEST_F(CatalogTest, TheShippedGermanCatalogIsFoundAndRead) {
  LocaleEnvironment german(nullptr, nullptr, nullptr, "de_DE.UTF-8");
  auto found = find_catalog(shipped().parent_path(), "tbrovik32", ".mo");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, shipped());
  MessageCatalog catalog;
  ASSERT_TRUE(catalog.load(*found));
  EXPECT_EQ(catalog.find("Network failed."), "Netzwerkfehler.");
  // Line breaks and printf conversions come through as written.
  EXPECT_EQ(catalog.find("The port %d is currently used by another application."),
            "Der Port %d wird gerade von einer anderen Anwendung benutzt.");
  EXPECT_EQ(catalog.find("no such text"), std::nullopt);
  // In the .mo format the empty msgid holds the catalog header, so find must not return it.
  EXPECT_EQ(catalog.find(""), std::nullopt) << "the header is no translation";

  // This nested environment switches to English; the two destructors restore in reverse order at
  // the end of the test.
  LocaleEnvironment english(nullptr, nullptr, nullptr, "en_GB.UTF-8");
  EXPECT_EQ(find_catalog(shipped().parent_path(), "tbrovik32", ".mo"), std::nullopt);
}

TEST_F(CatalogTest, DamagedCatalogsAreRefusedWhole) {
  std::ifstream in(shipped(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u);
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"not a catalog", std::string(64, 'x')},
      {"cut short", bytes.substr(0, bytes.size() / 2)},
      // A count of entries far beyond the file.
      {"huge count", bytes.substr(0, 8) + std::string("\xff\xff\xff\x0f", 4) + bytes.substr(12)},
  };
  for (const auto& [name, content] : damaged) {
    std::ofstream(folder_ / "bad.mo", std::ios::binary | std::ios::trunc) << content;
    MessageCatalog catalog;
    EXPECT_FALSE(catalog.load(folder_ / "bad.mo")) << name;
    // A size of zero after a failure shows that no part of a damaged file is kept.
    EXPECT_EQ(catalog.size(), 0u) << name;
  }
  MessageCatalog catalog;
  EXPECT_FALSE(catalog.load(folder_ / "missing.mo"));
}

TEST_F(CatalogTest, ResourceLibraryBeforeTranslationBeforeEnglish) {
  MessageCatalog catalog;
  ASSERT_TRUE(catalog.load(shipped()));
  StringTable table{{1, "Network failed."}, {2, "Paper jam."}, {3, "Not in the catalog"}};
  // The translator returns an empty string for texts the catalog lacks, and the table then uses
  // its English text, as id 3 shows.
  table.set_translator([&](const std::string& english) { return catalog.find(english).value_or(""); });
  EXPECT_EQ(table.get(1), "Netzwerkfehler.");
  EXPECT_EQ(table.get(2), "Papierstau.");
  EXPECT_EQ(table.get(3), "Not in the catalog");
  // The library overrides only string 1, so string 2 still comes from the catalog.
  ASSERT_TRUE(table.load_resources(COMMON_TEST_RESOURCES));  // overrides string 1
  EXPECT_EQ(table.get(1), "Eins");
  EXPECT_EQ(table.get(2), "Papierstau.");
}

}  // namespace
}  // namespace talvik
