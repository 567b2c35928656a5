// One open SANE device and its options, looked up by name. Setting an option
// skips it when it is inactive or not settable, honours SANE_INFO_INEXACT by
// reading the value back, and SANE_INFO_RELOAD_OPTIONS by looking the
// descriptors up again at the next access (lookups go by name every time).
#pragma once

#include <sane/sane.h>

#include <optional>
#include <string>
#include <vector>

namespace talvik::sane_scanner {

// Where a device takes documents from, read from its `source` option.
struct Sources {
  std::string flatbed;
  std::string feeder;
  std::string adapter;  // transparency
};
Sources classify_sources(const std::vector<std::string>& names);

class SaneDevice {
 public:
  SaneDevice() = default;
  SaneDevice(const SaneDevice&) = delete;
  SaneDevice& operator=(const SaneDevice&) = delete;
  ~SaneDevice() { close(); }

  SANE_Status open(const std::string& name);
  void close();
  bool is_open() const { return handle_ != nullptr; }
  SANE_Handle handle() const { return handle_; }
  const std::string& name() const { return name_; }

  // The option's index and descriptor, or -1 / null when absent.
  int find(const char* option) const;
  const SANE_Option_Descriptor* descriptor(int index) const;
  bool settable(int index) const;

  std::optional<SANE_Word> word(const char* option) const;
  std::optional<std::string> text(const char* option) const;
  // The string list of a string option (empty when it has none).
  std::vector<std::string> strings(const char* option) const;
  // Largest value the option's range or word list allows.
  std::optional<SANE_Word> maximum(const char* option) const;
  // Values a word-list option allows (empty for a range).
  std::vector<SANE_Word> word_list(const char* option) const;

  // Sets a word (int, fixed or bool) or string option. Absent, inactive and
  // not settable options are skipped (true); false only when the device
  // refuses. `actual` (when given) gets the value the device took.
  bool set_word(const char* option, SANE_Word value, SANE_Word* actual = nullptr);
  bool set_text(const char* option, const std::string& value);

 private:
  SANE_Handle handle_ = nullptr;
  std::string name_;
};

}  // namespace talvik::sane_scanner
