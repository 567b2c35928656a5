// Rules of the "Send Message" box and the preset messages: whom a message can
// go to, which address a destination has, and the preset list in Vmsg.ini.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sharing_utility/scanner_list.h"

namespace talvik::orvella {

// Case-insensitive ordering of the sorted drop-down lists.
bool less_ignoring_case(const std::string& a, const std::string& b);
bool starts_with_ignoring_case(const std::string& text, const std::string& prefix);
// Inserts `text` into the sorted `list` after any equal entries; its position.
size_t insert_sorted(std::vector<std::string>& list, const std::string& text);

// The destination list, sorted: owners and users of the selected item (or of
// every item when none is selected), never this computer's own name, and no
// name that an entry already begins with. The first entry is the one chosen.
std::vector<std::string> destinations(const ScannerList& list);

// The address a message to `destination` goes to; empty when none is known.
std::string destination_address(const ScannerList& list, const std::string& destination);

// The preset messages of Vmsg.ini, in file order (the list sorts them).
std::vector<std::string> load_presets(const std::filesystem::path& vmsg_ini);
// Deletes Vmsg.ini, then writes Count and Msg0... in the given order.
void store_presets(const std::filesystem::path& vmsg_ini, const std::vector<std::string>& presets);

// The preset dialog's list: sorted, Add refuses a text that an entry begins
// with (in any letter case), Remove selects the first entry again.
class PresetEditor {
 public:
  explicit PresetEditor(std::vector<std::string> presets);
  const std::vector<std::string>& presets() const { return presets_; }
  int selected() const { return selected_; }
  void select(int index);
  // The position of the new entry, or nullopt when refused.
  std::optional<size_t> add(const std::string& text);
  // Removes the selected entry (nothing when none is selected).
  void remove();

 private:
  std::vector<std::string> presets_;
  int selected_ = -1;
};

}  // namespace talvik::orvella
