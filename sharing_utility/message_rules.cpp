#include "sharing_utility/message_rules.h"

#include <algorithm>
#include <cctype>

#include "common/preset_messages.h"

namespace talvik::orvella {

namespace {

int compare_ignoring_case(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool any_begins_with(const std::vector<std::string>& list, const std::string& prefix) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return starts_with_ignoring_case(entry, prefix); });
}

// Adds a name unless it is this computer's or an entry already begins with it.
void offer(std::vector<std::string>& list, const std::string& name, const std::string& local_host) {
  if (name == local_host || any_begins_with(list, name)) return;
  insert_sorted(list, name);
}

// A user name is offered only when somebody uses the scanner.
void offer_user(std::vector<std::string>& list, const std::string& name, const std::string& local_host) {
  if (!name.empty()) offer(list, name, local_host);
}

}  // namespace

bool less_ignoring_case(const std::string& a, const std::string& b) {
  return compare_ignoring_case(a, b) < 0;
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && compare_ignoring_case(text.substr(0, prefix.size()), prefix) == 0;
}

size_t insert_sorted(std::vector<std::string>& list, const std::string& text) {
  const auto at = std::upper_bound(list.begin(), list.end(), text, less_ignoring_case);
  const auto inserted = list.insert(at, text);  // begin() only after the insertion may reallocate
  return static_cast<size_t>(inserted - list.begin());
}

std::vector<std::string> destinations(const ScannerList& list) {
  std::vector<std::string> names;
  const std::string& local_host = list.local_host_name();
  if (const ScannerItem* selected = list.selected_item()) {
    // The owner is offered even when an entry already begins with it: the
    // list is empty at that point.
    if (selected->columns[kColOwner] != local_host) insert_sorted(names, selected->columns[kColOwner]);
    offer_user(names, selected->columns[kColUser], local_host);
    return names;
  }
  for (const ScannerItem& item : list.items()) {
    offer(names, item.columns[kColOwner], local_host);
    offer_user(names, item.columns[kColUser], local_host);
  }
  return names;
}

std::string destination_address(const ScannerList& list, const std::string& destination) {
  if (const ScannerItem* selected = list.selected_item()) {
    return selected->columns[kColOwner] != destination ? selected->columns[kColUserAddress]
                                                       : selected->columns[kColOwnerAddress];
  }
  std::string address;
  for (const ScannerItem& item : list.items()) {
    if (item.columns[kColOwner] == destination) address = item.columns[kColOwnerAddress];
  }
  return address;
}

std::vector<std::string> load_presets(const std::filesystem::path& vmsg_ini) {
  return talvik::read_presets(vmsg_ini);
}

void store_presets(const std::filesystem::path& vmsg_ini, const std::vector<std::string>& presets) {
  talvik::write_presets(vmsg_ini, presets, talvik::PresetFile::kStartAfresh);
}

PresetEditor::PresetEditor(std::vector<std::string> presets) {
  for (const std::string& preset : presets) insert_sorted(presets_, preset);
  selected_ = presets_.empty() ? -1 : 0;
}

void PresetEditor::select(int index) {
  selected_ = index >= 0 && index < static_cast<int>(presets_.size()) ? index : -1;
}

std::optional<size_t> PresetEditor::add(const std::string& text) {
  if (any_begins_with(presets_, text)) return std::nullopt;
  return insert_sorted(presets_, text);
}

void PresetEditor::remove() {
  if (selected_ < 0 || selected_ >= static_cast<int>(presets_.size())) return;
  presets_.erase(presets_.begin() + selected_);
  selected_ = presets_.empty() ? -1 : 0;
}

}  // namespace talvik::orvella
