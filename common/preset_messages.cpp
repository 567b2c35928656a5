/*
 * Reads and writes the preset message texts kept in the "Message" section of an INI file, as a
 * Count key plus the keys Msg0, Msg1 and so on. Reading builds one profile::Section, so the file
 * is read once for all keys. Writing gathers every key and hands them to a single
 * profile::write_strings call.
 */
#include "common/preset_messages.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/profile.h"

namespace talvik {
namespace {

constexpr const char* kSection = "Message";

std::string preset_key(size_t index) {
  return "Msg" + std::to_string(index);
}

}  // namespace

std::vector<std::string> read_presets(const std::filesystem::path& vmsg_ini) {
  const profile::Section message(vmsg_ini, kSection);
  // Count is capped here, and a Count of zero or below runs the loop no times, so Count=-3 gives
  // an empty list.
  const int count = std::min(message.read_int("Count", 0), kMaxPresets);
  std::vector<std::string> presets;
  for (int i = 0; i < count; ++i) {
    presets.push_back(message.read_string(preset_key(static_cast<size_t>(i)), "", kMaxPresetChars));
  }
  return presets;
}

bool write_presets(const std::filesystem::path& vmsg_ini, const std::vector<std::string>& presets,
                   PresetFile mode) {
  if (mode == PresetFile::kStartAfresh) {
    // A linked Vmsg.ini (an installed system's shared settings) stays a
    // link: the file it names goes.
    std::error_code ignored;
    // weakly_canonical resolves the link, so the file it names is removed and the link stays;
    // every error is ignored.
    std::filesystem::remove(std::filesystem::weakly_canonical(vmsg_ini, ignored), ignored);
  }
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(presets.size() + 1);
  // Count is written as the full list size, so three presets give Count=3, Msg0, Msg1 and Msg2.
  keys.emplace_back("Count", std::to_string(presets.size()));
  for (size_t i = 0; i < presets.size(); ++i) keys.emplace_back(preset_key(i), presets[i]);
  return profile::write_strings(vmsg_ini, kSection, keys);
}

}  // namespace talvik
