/*
 * Keeps the library's numbered user-facing texts in one lazily built table and lets a gettext
 * catalog translate them. The English originals are marked with TALVIK_TRANSLATE_NOOP under the
 * "TBrovik32" context so that they can be extracted for translation. Entries 139 to 144 are bare
 * literals and carry no such marking. load_translation finds and loads the catalog for the user's
 * language, then installs a translator on the shared table. From then on, every text() lookup goes
 * through that translator. The load hook in exports.cpp calls it before loading the resource
 * library, so resources are applied last.
 */
#include "scanner_access/client_strings.h"

#include "common/log.h"
#include "common/translations.h"

namespace talvik::client {

StringTable& texts() {
  // A function-local static is built once, on the first call, and C++ makes that initialisation
  // thread-safe. Every caller receives this same object, so a translator or resources set on it
  // affect all later lookups.
  static StringTable table{
      {103, TALVIK_TRANSLATE_NOOP("TBrovik32", "Windows sockets initialization failed.")},
      {104, TALVIK_TRANSLATE_NOOP(
                "TBrovik32",
                "Cannot find the default scanner!\nYou have to run Orvella to set the default scanner.")},
      {105, TALVIK_TRANSLATE_NOOP("TBrovik32", "Talvik TCP Scan Manager")},
      {107, TALVIK_TRANSLATE_NOOP("TBrovik32", "Flatbed")},
      {108, TALVIK_TRANSLATE_NOOP("TBrovik32", "ADF")},
      {109, TALVIK_TRANSLATE_NOOP("TBrovik32", "TMA")},
      {111, TALVIK_TRANSLATE_NOOP("TBrovik32", "The local scanner will be set as the default scanner.")},
      {113, TALVIK_TRANSLATE_NOOP("TBrovik32", "The port %d is currently used by another application.")},
      {114, TALVIK_TRANSLATE_NOOP("TBrovik32", "Network failed.")},
      {115, TALVIK_TRANSLATE_NOOP("TBrovik32", "The destination address is invalid.")},
      {116, TALVIK_TRANSLATE_NOOP("TBrovik32", "The network is busy.")},
      {117, TALVIK_TRANSLATE_NOOP("TBrovik32", "The destination is not available.")},
      {118, TALVIK_TRANSLATE_NOOP("TBrovik32", "Insufficient memory.")},
      {119, TALVIK_TRANSLATE_NOOP(
                "TBrovik32",
                "You have been idle for %d minutes,\nthe scanner connection will be automatically terminated "
                "in %d "
                "minutes unless further service is requested. \nDo you still want to use the scanner now?")},
      {120, TALVIK_TRANSLATE_NOOP("TBrovik32", "Scanner not found.")},
      {121, TALVIK_TRANSLATE_NOOP("TBrovik32", "The scanner is busy.")},
      {122, TALVIK_TRANSLATE_NOOP("TBrovik32",
                                  "The scanner is currently being used by %s. \nPlease try again later.")},
      {123, TALVIK_TRANSLATE_NOOP("TBrovik32", "The server has insufficient memory.")},
      {124, TALVIK_TRANSLATE_NOOP("TBrovik32", "The server has insufficient disk space.")},
      {125, TALVIK_TRANSLATE_NOOP("TBrovik32", "Unknown error is encountered.")},
      {126, TALVIK_TRANSLATE_NOOP("TBrovik32", "Scan failure.")},
      {127, TALVIK_TRANSLATE_NOOP("TBrovik32", "Cannot find the default scanner.")},
      {128, TALVIK_TRANSLATE_NOOP("TBrovik32", "Unknown function code.")},
      {129, TALVIK_TRANSLATE_NOOP("TBrovik32", "Cannot connect to the default scanner.")},
      {130,
       TALVIK_TRANSLATE_NOOP(
           "TBrovik32",
           "No response from server. Network time out.\nMay be caused by insufficient memory.\nTry running "
           "Pictrel 5 under stand-alone mode.")},
      {132, TALVIK_TRANSLATE_NOOP("TBrovik32", "Password in error.")},
      {133, TALVIK_TRANSLATE_NOOP("TBrovik32", "Socket \"Receive\" operation in error.")},
      {134, TALVIK_TRANSLATE_NOOP("TBrovik32", "Socket \"Send\" operation in error.")},
      {135, TALVIK_TRANSLATE_NOOP("TBrovik32", "Cancel scan.")},
      {136, TALVIK_TRANSLATE_NOOP("TBrovik32", "Protocol state error.")},
      {137, TALVIK_TRANSLATE_NOOP("TBrovik32", "You have to run Orvella to search for scanners on LAN.")},
      {138, TALVIK_TRANSLATE_NOOP("TBrovik32", "another user")},
      {139, "Talvik Pictrel 5"},
      {140, "Talvik Kestrane"},
      {141, "Talvik Merrowby"},
      {142, "Talvik Orvella"},
      {143, "Talvik Orvella Server"},
      {144, "1091"},
      {145, TALVIK_TRANSLATE_NOOP("TBrovik32", "the user on")},
      {147, TALVIK_TRANSLATE_NOOP("TBrovik32", "Paper jam.")},
      {148, TALVIK_TRANSLATE_NOOP("TBrovik32", "Illegal setting.")},
  };
  // Returned by reference so that set_translator and load_resources modify the one shared table
  // rather than a copy.
  return table;
}

std::filesystem::path load_translation(const std::filesystem::path& app_folder) {
  // The search covers app_folder/kTranslationsFolder for a "tbrovik32" catalog with the ".mo"
  // extension. nullopt means no catalog for the user's language exists.
  std::optional<std::filesystem::path> file =
      find_catalog(app_folder / kTranslationsFolder, "tbrovik32", ".mo");
  // With no catalog, no translator is installed, the table keeps its English texts, and the empty
  // path tells the caller so.
  if (!file) return {};
  // Lives as long as the library: the table keeps asking it.
  static MessageCatalog catalog;
  // If the catalog fails to load, the failure is logged and an empty path is returned without
  // touching the table, so lookups stay English.
  if (!catalog.load(*file)) {
    log::warn("translation %s cannot be read: English texts", file->c_str());
    return {};
  }
  // The lambda captures nothing and reaches the static catalog directly. For an English text the
  // catalog lacks, it returns an empty string.
  texts().set_translator([](const std::string& english) { return catalog.find(english).value_or(""); });
  return *file;
}

// The lookup goes through the shared table, so any translator or resources installed by then
// apply.
std::string text(unsigned id) {
  return texts().get(id);
}

}  // namespace talvik::client
