// The rules of the relay's windows and dialogs: the preset messages shared
// through Vmsg.ini, insertion at a selection, the cascade of windows, the port fields. Plain classes: the Qt
// dialogs only wire them to widgets, so everything here is tested without a display.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvik::dunmere {

// Vmsg.ini, section "Message": Count and Msg0 .. Msg<Count-1>.
class PresetStore {
 public:
  explicit PresetStore(std::filesystem::path file) : file_(std::move(file)) {}

  // The presets in file order; a missing file or Count <= 0 gives none.
  std::vector<std::string> read() const;
  // Writes Count and Msg0 .. Msg<n-1>; higher keys of a longer earlier list
  // stay in the file (Count bounds every read).
  bool write(const std::vector<std::string>& presets) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// Order of the sorted lists: case-insensitive, ties broken case-sensitively so
// that the order is total and the written file is reproducible.
void sort_presets(std::vector<std::string>& presets);

// Entries of the reply drop-down list: the presets sorted, then "Custom ..."
// last (never sorted in). `select_first` says whether entry 0 is shown.
struct DropDownList {
  std::vector<std::string> entries;
  bool select_first = false;
  size_t custom_index = 0;
};
DropDownList build_drop_down(std::vector<std::string> presets, const std::string& custom_text);

// The preset dialog's list: sorted, duplicates refused by exact comparison.
class PresetEditor {
 public:
  enum class AddResult { Added, Duplicate, Empty };

  explicit PresetEditor(std::vector<std::string> presets);
  AddResult add(const std::string& text);
  // Deletes the first entry equal to `text`; false when there is none.
  bool remove(const std::string& text);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// A text field with its selection [start, end) in UTF-16 code units, the unit
// of the Qt text widgets.
struct EditState {
  std::u16string text;
  size_t selection_start = 0;
  size_t selection_end = 0;
};

// Replaces the selection with `preset`. With an empty selection the caret ends
// just after the inserted text; otherwise the inserted text ends up selected.
EditState insert_at_selection(const EditState& before, const std::u16string& preset);

// Where a new message window goes on the screen's available `area`: centred
// when no other window is open, else `step` right and down of the newest open
// one (`newest`, its top-left corner); back at the area's top-left corner when
// that would leave the area, so that a long series stays on the screen.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
constexpr int kCascadeStep = 32;
ScreenPoint cascade_position(const std::optional<ScreenPoint>& newest, int width, int height,
                             const ScreenArea& area, int step = kCascadeStep);

// `text` cut to at most `max_bytes` without splitting a UTF-8 sequence.
std::string cut_to_bytes(const std::string& text, size_t max_bytes);

// The connect dialog's port field: a signed decimal number, surrounding blanks
// allowed; any other text (or a number beyond int) gives 0, as the dialog
// always did. No range check: the value is used as typed.
int connect_port_value(const std::string& text);

// The port dialog's check: empty when `text` is an integer from 0 to 65535,
// else the validation text that keeps the dialog open.
std::string port_validation_error(const std::string& text, const std::string& not_integer,
                                  const std::string& out_of_range);

}  // namespace talvik::dunmere
