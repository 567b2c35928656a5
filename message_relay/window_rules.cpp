/*
 * Keeps the message windows' rules as plain functions over their inputs. The preset order is
 * case-insensitive with a byte-order tie-break, and sorting, the drop-down list and the preset
 * editor all follow it. Presets go into the edit text at the selection, new windows cascade across
 * the screen area, and UTF-8 text is cut at a byte limit. Port entries are parsed leniently for
 * connecting and strictly for validation.
 */
#include "message_relay/window_rules.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

#include "common/preset_messages.h"

namespace talvik::dunmere {
namespace {

// Compares case-folded first and breaks ties by bytes: "apple" sorts before "Banana", and "Apple"
// before "apple".
bool preset_less(const std::string& a, const std::string& b) {
  int folded = strcasecmp(a.c_str(), b.c_str());
  return folded != 0 ? folded < 0 : a < b;
}

}  // namespace

std::vector<std::string> PresetStore::read() const {
  return talvik::read_presets(file_);
}

bool PresetStore::write(const std::vector<std::string>& presets) const {
  return talvik::write_presets(file_, presets, talvik::PresetFile::kKeepOtherLines);
}

void sort_presets(std::vector<std::string>& presets) {
  // A stable sort keeps byte-identical duplicates in the order they were read.
  std::stable_sort(presets.begin(), presets.end(), preset_less);
}

// The custom entry always comes last, and custom_index equals the preset count. For example,
// {"b","A"} becomes ["A","b",custom] with index 2; with no presets, nothing is preselected.
DropDownList build_drop_down(std::vector<std::string> presets, const std::string& custom_text) {
  sort_presets(presets);
  DropDownList list;
  list.select_first = !presets.empty();
  list.custom_index = presets.size();
  list.entries = std::move(presets);
  list.entries.push_back(custom_text);
  return list;
}

PresetEditor::PresetEditor(std::vector<std::string> presets) : entries_(std::move(presets)) {
  sort_presets(entries_);
}

PresetEditor::AddResult PresetEditor::add(const std::string& text) {
  // Duplicates are exact byte matches, so "Hello" and "hello" can both be stored.
  if (std::find(entries_.begin(), entries_.end(), text) != entries_.end()) return AddResult::Duplicate;
  if (text.empty()) return AddResult::Empty;
  // upper_bound keeps entries_ sorted by the same order the constructor used.
  entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), text, preset_less), text);
  return AddResult::Added;
}

bool PresetEditor::remove(const std::string& text) {
  auto found = std::find(entries_.begin(), entries_.end(), text);
  if (found == entries_.end()) return false;
  entries_.erase(found);
  return true;
}

EditState insert_at_selection(const EditState& before, const std::u16string& preset) {
  // The selection may run backwards and is clamped to the text. For example, "abcd" with a
  // selection from 3 to 1 and the preset "XY" gives "aXYd" with 1..3 selected; an empty selection
  // leaves the caret after the insert.
  size_t start = std::min(before.selection_start, before.selection_end);
  size_t end = std::max(before.selection_start, before.selection_end);
  start = std::min(start, before.text.size());
  end = std::min(end, before.text.size());
  EditState after;
  after.text = before.text.substr(0, start) + preset + before.text.substr(end);
  after.selection_end = start + preset.size();
  after.selection_start = start == end ? after.selection_end : start;
  return after;
}

ScreenPoint cascade_position(const std::optional<ScreenPoint>& newest, int width, int height,
                             const ScreenArea& area, int step) {
  // The first window is centred. Each later one steps down and right, and jumps back to the area's
  // top-left when it would overflow. In an 800x600 area with a 300-wide window, a newest x of 500
  // and a step of 20 give x 520, and 520+300 > 800, so the window goes to (0,0).
  if (!newest) return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2};
  ScreenPoint next{newest->x + step, newest->y + step};
  const bool fits_right = next.x + width <= area.x + area.width;
  const bool fits_below = next.y + height <= area.y + area.height;
  if (fits_right && fits_below) return next;
  return {area.x, area.y};
}

std::string cut_to_bytes(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Back over continuation bytes (10xxxxxx) to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

namespace {

// The whole text as a signed decimal number; nullopt when it is not one. A
// number too large reads as LLONG_MAX / LLONG_MIN (out of every range).
std::optional<long long> whole_number(const std::string& text) {
  // Only spaces and tabs are trimmed, and all-blank text is not a number. A leading '+' is skipped
  // because from_chars does not accept it.
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  std::string trimmed = text.substr(begin, end - begin + 1);
  long long value = 0;
  auto [last, error] =
      std::from_chars(trimmed.data() + (trimmed[0] == '+' ? 1 : 0), trimmed.data() + trimmed.size(), value);
  // Trailing characters reject the text, so "12ab" gives nullopt.
  if (last != trimmed.data() + trimmed.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) return trimmed[0] == '-' ? LLONG_MIN : LLONG_MAX;
  if (error != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

int connect_port_value(const std::string& text) {
  std::optional<long long> value = whole_number(text);
  // Anything that is not a number or does not fit an int reads as 0.
  if (!value || *value < INT_MIN || *value > INT_MAX) return 0;
  return static_cast<int>(*value);
}

std::string port_validation_error(const std::string& text, const std::string& not_integer,
                                  const std::string& out_of_range) {
  std::optional<long long> value = whole_number(text);
  if (!value) return not_integer;
  // An empty result means the port is valid; "70000" instead gets the range text with 0 and 65535
  // filled in.
  if (*value >= 0 && *value <= 65535) return {};
  std::string message = out_of_range;
  if (size_t at = message.find("%1"); at != std::string::npos) message.replace(at, 2, "0");
  if (size_t at = message.find("%2"); at != std::string::npos) message.replace(at, 2, "65535");
  return message;
}

}  // namespace talvik::dunmere
