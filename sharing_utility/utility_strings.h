// Orvella's numbered strings: English built in, overridden by "OrvellaRes.so"
// from the program folder when that library loads.
#pragma once

#include <filesystem>
#include <string>

#include "common/strings.h"

namespace talvik::orvella {

namespace text {
inline constexpr unsigned kAboutEntry = 101;
inline constexpr unsigned kTitle = 102;
inline constexpr unsigned kInformation = 113;
inline constexpr unsigned kReady = 114;
inline constexpr unsigned kUsedBy = 115;
inline constexpr unsigned kProtected = 116;
inline constexpr unsigned kAdapter = 117;
inline constexpr unsigned kFeeder = 118;
inline constexpr unsigned kIncorrectPassword = 126;
inline constexpr unsigned kCannotUnshare = 127;
inline constexpr unsigned kPasswordMismatch = 128;
inline constexpr unsigned kNoAccessory = 129;
inline constexpr unsigned kLibraryMissing = 131;
inline constexpr unsigned kRelayMissing = 132;
inline constexpr unsigned kAlreadyRunning = 136;
inline constexpr unsigned kMessageEmpty = 137;
inline constexpr unsigned kInUse = 139;
inline constexpr unsigned kDestinationEmpty = 140;
inline constexpr unsigned kSharingTitle = 141;
inline constexpr unsigned kPasswordTitle = 142;
inline constexpr unsigned kPresetTitle = 143;
inline constexpr unsigned kFirstUserProgram = 144;  // codes 1 to 5: strings 144 to 148
inline constexpr unsigned kAnotherUser = 149;
inline constexpr unsigned kPasswordNotChecked = 150;
}  // namespace text

// The process's string table (built-in English until load_resources succeeds).
talvik::StringTable& strings();
// Shortcut for strings().get(id) (not "tr": that would hide QObject::tr in the dialogs).
std::string text_of(unsigned id);
// Loads "OrvellaRes.so" from the program folder; silent when missing.
void load_resource_library(const std::filesystem::path& program_folder);

}  // namespace talvik::orvella
