/*
 * Builds the utility's numbered string table once per process and gives lookups and resource
 * loading a single shared entry point. strings() owns the one function-local static table, seeded
 * with English texts keyed by the ids of the text namespace. text_of reads from that table, and
 * load_resource_library hands the table the resource library's path from the program folder. Every
 * caller goes through the same table, so a lookup made after a successful load sees whatever
 * load_resources put into it.
 */
#include "sharing_utility/utility_strings.h"

#include "common/translations.h"

namespace talvik::orvella {

// The table is a function-local static: it is built on the first call, that first construction is
// thread-safe under C++11 rules, and every later call returns the same object.
talvik::StringTable& strings() {
  // Ids 144 to 148 are bare literals rather than TALVIK_TRANSLATE_NOOP entries like the rest. The
  // header maps user-program codes 1 to 5 onto them, so code 1 is string 144 and code 5 is string
  // 148. The kInUse text carries a %s that the caller must fill.
  static talvik::StringTable table{
      {text::kAboutEntry, TALVIK_TRANSLATE_NOOP("Orvella", "&About Orvella...")},
      {text::kTitle, TALVIK_TRANSLATE_NOOP("Orvella", "Talvik Orvella Scanner Sharing Utility")},
      {text::kInformation, TALVIK_TRANSLATE_NOOP("Orvella", "Scanner Information:")},
      {text::kReady, TALVIK_TRANSLATE_NOOP("Orvella", "Ready for use.")},
      {text::kUsedBy, TALVIK_TRANSLATE_NOOP("Orvella", "The scanner is currently being used by")},
      {text::kProtected, TALVIK_TRANSLATE_NOOP("Orvella", "Password Protected.")},
      {text::kAdapter, TALVIK_TRANSLATE_NOOP("Orvella", "Transparency Media Adapter")},
      {text::kFeeder, TALVIK_TRANSLATE_NOOP("Orvella", "Automatic Document Feeder")},
      {text::kIncorrectPassword, TALVIK_TRANSLATE_NOOP("Orvella", "Incorrect password.")},
      {text::kCannotUnshare, TALVIK_TRANSLATE_NOOP("Orvella", "The scanner is used. You cannot unshare it.")},
      {text::kPasswordMismatch,
       TALVIK_TRANSLATE_NOOP("Orvella", "Password does not match. Please enter the correct password.")},
      {text::kNoAccessory, TALVIK_TRANSLATE_NOOP("Orvella", "None")},
      {text::kLibraryMissing,
       TALVIK_TRANSLATE_NOOP("Orvella", "TCP Scanner Manager (TBrovik32.DLL) is missing.")},
      {text::kRelayMissing, TALVIK_TRANSLATE_NOOP("Orvella", "Dunmere (Dunmere.exe) is missing.")},
      {text::kAlreadyRunning, TALVIK_TRANSLATE_NOOP("Orvella", "Talvik Orvella is already running!")},
      {text::kMessageEmpty, TALVIK_TRANSLATE_NOOP("Orvella", "The Message box is empty.")},
      {text::kInUse, TALVIK_TRANSLATE_NOOP(
                         "Orvella", "The scanner is currently being used by %s. \nPlease try again later.")},
      {text::kDestinationEmpty, TALVIK_TRANSLATE_NOOP("Orvella", "The Destination entry is empty.")},
      {text::kSharingTitle, TALVIK_TRANSLATE_NOOP("Orvella", "Orvella - Share My Scanner")},
      {text::kPasswordTitle, TALVIK_TRANSLATE_NOOP("Orvella", "Orvella - Enter the Password")},
      {text::kPresetTitle, TALVIK_TRANSLATE_NOOP("Orvella", "Orvella - Customize Preset Message")},
      {144, "Talvik Pictrel 5"},
      {145, "Talvik Kestrane"},
      {146, "Talvik Merrowby"},
      {147, "Talvik Orvella"},
      {148, "Talvik Orvella Server"},
      {text::kAnotherUser, TALVIK_TRANSLATE_NOOP("Orvella", "another user")},
      {text::kPasswordNotChecked, TALVIK_TRANSLATE_NOOP("Orvella",
                                                        "The password could not be checked: the scanner's "
                                                        "computer did not answer. Please try again later.")},
  };
  // A reference is returned, so a load through one caller changes what every other caller reads.
  return table;
}

// The result is a std::string by value, so later loads do not change a text that has already been
// fetched.
std::string text_of(unsigned id) {
  return strings().get(id);
}

// Only this one file name under the given folder is tried.
void load_resource_library(const std::filesystem::path& program_folder) {
  strings().load_resources(program_folder / "OrvellaRes.so");
}

}  // namespace talvik::orvella
