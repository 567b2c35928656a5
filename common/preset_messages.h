// The preset messages of Vmsg.ini, shared by the relay and the utility:
// section "Message", Count and Msg0 .. Msg<Count-1>.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace talvik {

// A preset is read into a 1024-byte buffer by every program that shares the file.
inline constexpr size_t kMaxPresetChars = 1023;
// Count comes from a file anyone can edit: a bound keeps a damaged Count from
// stalling a program's start.
inline constexpr int kMaxPresets = 1000;

// The presets in file order, read from the file once: Count of them (at most
// kMaxPresets), a missing key as an empty text, each cut to kMaxPresetChars.
// A missing file or Count <= 0 gives none.
std::vector<std::string> read_presets(const std::filesystem::path& vmsg_ini);

enum class PresetFile {
  // Every other line stays: higher keys of a longer earlier list remain
  // (Count bounds every read).
  kKeepOtherLines,
  // The file is deleted first and holds only the presets afterwards.
  kStartAfresh,
};

// Writes Count and Msg0 .. Msg<n-1> in one rewrite of the file.
bool write_presets(const std::filesystem::path& vmsg_ini, const std::vector<std::string>& presets,
                   PresetFile mode);

}  // namespace talvik
