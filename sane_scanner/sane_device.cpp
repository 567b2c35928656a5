/*
 * Wraps one SANE handle. open() and close() own it, and every option accessor looks the option up
 * by name through find(), which walks the descriptors each time, then reads or writes it with
 * sane_control_option. Readers return nothing when the option is absent, inactive or of the wrong
 * type, while writers skip such options and report success. classify_sources sorts a device's
 * source names into flatbed, feeder and transparency adapter.
 */
#include "sane_scanner/sane_device.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace talvik::sane_scanner {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](const char* p) { return text.find(p) != std::string::npos; });
}

}  // namespace

// Names are tested lower-cased, feeder words before adapter words, and a name matching neither
// counts as the flatbed. Only the first name of each kind is kept, so "Flatbed", "ADF Front", "ADF
// Duplex" give flatbed "Flatbed" and feeder "ADF Front".
Sources classify_sources(const std::vector<std::string>& names) {
  Sources s;
  for (const std::string& name : names) {
    const std::string l = lower(name);
    if (contains_any(l, {"adf", "feeder", "automatic document", "duplex"})) {
      if (s.feeder.empty()) s.feeder = name;
    } else if (contains_any(l, {"transparen", "tpu", "tma", "film", "slide", "negative", "positive"})) {
      if (s.adapter.empty()) s.adapter = name;
    } else if (s.flatbed.empty()) {
      s.flatbed = name;
    }
  }
  return s;
}

SANE_Status SaneDevice::open(const std::string& name) {
  // Any handle already open is closed first, so one object never holds two.
  close();
  const SANE_Status status = sane_open(name.c_str(), &handle_);
  if (status != SANE_STATUS_GOOD) {
    // A failed open leaves the object closed and with no name.
    handle_ = nullptr;
    return status;
  }
  name_ = name;
  return status;
}

void SaneDevice::close() {
  if (handle_ == nullptr) return;
  // Cancelling first stops a scan still running before the handle goes.
  sane_cancel(handle_);
  sane_close(handle_);
  handle_ = nullptr;
  name_.clear();
}

int SaneDevice::find(const char* option) const {
  if (handle_ == nullptr) return -1;
  // Starts at 1 because SANE's option 0 is the option count; the walk ends when the backend
  // returns no descriptor for an index.
  for (int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
    if (d == nullptr) return -1;
    if (d->name != nullptr && std::strcmp(d->name, option) == 0) return i;
  }
}

const SANE_Option_Descriptor* SaneDevice::descriptor(int index) const {
  return index < 0 ? nullptr : sane_get_option_descriptor(handle_, index);
}

bool SaneDevice::settable(int index) const {
  const SANE_Option_Descriptor* d = descriptor(index);
  return d != nullptr && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

std::optional<SANE_Word> SaneDevice::word(const char* option) const {
  const int i = find(option);
  const SANE_Option_Descriptor* d = descriptor(i);
  // Only a single-word value fits `value`, so array options (size other than one word) and strings
  // are refused.
  if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap) || d->type == SANE_TYPE_STRING ||
      d->size != static_cast<SANE_Int>(sizeof(SANE_Word)))
    return std::nullopt;
  SANE_Word value = 0;
  if (sane_control_option(handle_, i, SANE_ACTION_GET_VALUE, &value, nullptr) != SANE_STATUS_GOOD)
    return std::nullopt;
  return value;
}

std::optional<std::string> SaneDevice::text(const char* option) const {
  const int i = find(option);
  const SANE_Option_Descriptor* d = descriptor(i);
  if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap) || d->type != SANE_TYPE_STRING) return std::nullopt;
  // One byte beyond the descriptor's size keeps the text terminated; it is then cut at the first
  // zero.
  std::string value(static_cast<size_t>(d->size) + 1, '\0');
  if (sane_control_option(handle_, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
    return std::nullopt;
  value.resize(std::strlen(value.c_str()));
  return value;
}

std::vector<std::string> SaneDevice::strings(const char* option) const {
  std::vector<std::string> out;
  const SANE_Option_Descriptor* d = descriptor(find(option));
  if (d == nullptr || d->constraint_type != SANE_CONSTRAINT_STRING_LIST) return out;
  for (const SANE_String_Const* s = d->constraint.string_list; *s != nullptr; ++s) out.emplace_back(*s);
  return out;
}

std::optional<SANE_Word> SaneDevice::maximum(const char* option) const {
  const SANE_Option_Descriptor* d = descriptor(find(option));
  if (d == nullptr) return std::nullopt;
  // A range gives its max directly; otherwise a word list is searched, and an option with neither
  // yields nothing.
  if (d->constraint_type == SANE_CONSTRAINT_RANGE) return d->constraint.range->max;
  const auto list = word_list(option);
  if (list.empty()) return std::nullopt;
  return *std::max_element(list.begin(), list.end());
}

std::vector<SANE_Word> SaneDevice::word_list(const char* option) const {
  const SANE_Option_Descriptor* d = descriptor(find(option));
  if (d == nullptr || d->constraint_type != SANE_CONSTRAINT_WORD_LIST) return {};
  const SANE_Word* list = d->constraint.word_list;
  return std::vector<SANE_Word>(list + 1, list + 1 + list[0]);  // list[0] is the count
}

bool SaneDevice::set_word(const char* option, SANE_Word value, SANE_Word* actual) {
  const int i = find(option);
  // The requested value is stored first, so a skipped option still reports what was asked.
  if (actual != nullptr) *actual = value;
  if (!settable(i)) return true;
  SANE_Int info = 0;
  if (sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, &value, &info) != SANE_STATUS_GOOD) return false;
  if ((info & SANE_INFO_INEXACT) != 0 && actual != nullptr) {
    // The device rounded; what it took is what the image will show.
    sane_control_option(handle_, i, SANE_ACTION_GET_VALUE, actual, nullptr);
  } else if (actual != nullptr) {
    *actual = value;
  }
  return true;
}

bool SaneDevice::set_text(const char* option, const std::string& value) {
  const int i = find(option);
  if (!settable(i)) return true;
  const SANE_Option_Descriptor* d = descriptor(i);
  if (d->type != SANE_TYPE_STRING) return false;
  std::string buffer = value;
  // The buffer holds at least the size the descriptor declares, which SANE lets the backend read,
  // and at least the text plus its terminator.
  buffer.resize(std::max<size_t>(static_cast<size_t>(d->size), value.size() + 1), '\0');
  SANE_Int info = 0;
  return sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, buffer.data(), &info) == SANE_STATUS_GOOD;
}

}  // namespace talvik::sane_scanner
