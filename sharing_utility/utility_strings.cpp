#include "sharing_utility/utility_strings.h"

namespace talvik::orvella {

talvik::StringTable& strings() {
  static talvik::StringTable table{
      {text::kAboutEntry, "&About Orvella..."},
      {text::kTitle, "Talvik Orvella Scanner Sharing Utility"},
      {text::kInformation, "Scanner Information:"},
      {text::kReady, "Ready for use."},
      {text::kUsedBy, "The scanner is currently being used by"},
      {text::kProtected, "Password Protected."},
      {text::kAdapter, "Transparency Media Adapter"},
      {text::kFeeder, "Automatic Document Feeder"},
      {text::kIncorrectPassword, "Incorrect password."},
      {text::kCannotUnshare, "The scanner is used. You cannot unshare it."},
      {text::kPasswordMismatch, "Password does not match. Please enter the correct password."},
      {text::kNoAccessory, "None"},
      {text::kLibraryMissing, "TCP Scanner Manager (TBrovik32.DLL) is missing."},
      {text::kRelayMissing, "Dunmere (Dunmere.exe) is missing."},
      {text::kAlreadyRunning, "Talvik Orvella is already running!"},
      {text::kMessageEmpty, "The Message box is empty."},
      {text::kInUse, "The scanner is currently being used by %s. \nPlease try again later."},
      {text::kDestinationEmpty, "The Destination entry is empty."},
      {text::kSharingTitle, "Orvella - Share My Scanner"},
      {text::kPasswordTitle, "Orvella - Enter the Password"},
      {text::kPresetTitle, "Orvella - Customize Preset Message"},
      {144, "Talvik Pictrel 5"},
      {145, "Talvik Kestrane"},
      {146, "Talvik Merrowby"},
      {147, "Talvik Orvella"},
      {148, "Talvik Orvella Server"},
      {text::kAnotherUser, "another user"},
      {text::kPasswordNotChecked,
       "The password could not be checked: the scanner's computer did not answer. Please try again later."},
  };
  return table;
}

std::string text_of(unsigned id) {
  return strings().get(id);
}

void load_resource_library(const std::filesystem::path& program_folder) {
  strings().load_resources(program_folder / "OrvellaRes.so");
}

}  // namespace talvik::orvella
