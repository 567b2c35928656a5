/*
 * Reads the scanner settings from INI-style text and writes single keys back. IniFile::parse
 * splits the text into sections and keys looked up without regard to case, keeping line numbers;
 * parse_settings then reads each known section through KeyReader, whose per-key setter tables
 * check and store values and add a problem line with file name and line number for an unknown key
 * or a bad value. Parsing never fails as a whole: problems are collected and defaults kept.
 * write_setting changes one key and replaces the file by renaming a complete copy over it.
 */
#include "virtual_scanner/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"

namespace talvik::virtual_scanner {
namespace {

// A model name must fit the chain entry's 20 bytes with its terminator.
constexpr size_t kModelMax = 19;
// Upper bound of every area value: the fields that carry them are u16.
constexpr long long kMaxMil = 65535;

// Passing each byte through unsigned char keeps bytes above 127 from reaching tolower as negative
// values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Strips spaces, tabs and carriage returns at both ends, so CRLF files parse like LF ones;
// all-blank text gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Reads the keys of one section into a target through a table of setters.
struct KeyReader {
  const IniFile& ini;
  std::string section;
  std::string file_name;
  // ini and problems are references, so a reader must not outlive them.
  std::vector<std::string>& problems;

  using Setter = std::function<bool(const std::string& value)>;

  // Walks the keys in file order and matches table names without regard to case. A key given twice
  // is handled twice, both times with the last value, because values_ keeps only the last one.
  void read(const std::vector<std::pair<std::string_view, Setter>>& table) const {
    for (const auto& [key, line] : ini.keys(section)) {
      const auto it = std::find_if(table.begin(), table.end(),
                                   [&](const auto& entry) { return lower(entry.first) == lower(key); });
      // Every key listed by keys was also stored in values_, so this lookup does not miss.
      const std::string* value = ini.find(section, key);
      if (it == table.end()) {
        problems.push_back(file_name + ":" + std::to_string(line) + ": unknown key \"" + key + "\" in [" +
                           section + "]");
      } else if (!it->second(*value)) {
        problems.push_back(file_name + ":" + std::to_string(line) + ": bad value \"" + *value + "\" for " +
                           key);
      }
    }
  }
};

// Builds a setter that accepts an integer within low and high inclusive and otherwise leaves the
// target unchanged: DefaultBits=17 fails against 1 to 16. The target is captured by reference and
// must outlive the table.
template <typename T>
KeyReader::Setter number(T& target, long long low, long long high) {
  return [&target, low, high](const std::string& value) {
    const auto parsed = parse_number(value);
    if (!parsed || *parsed < low || *parsed > high) return false;
    target = static_cast<T>(*parsed);
    return true;
  };
}

// Any integer is accepted and nonzero means true, so 2 and 0x10 are true while a word such as yes
// is a bad value.
KeyReader::Setter flag(bool& target) {
  return [&target](const std::string& value) {
    const auto parsed = parse_number(value);
    if (!parsed) return false;
    target = *parsed != 0;
    return true;
  };
}

// Starts from a default Device, so keys missing from the section keep their defaults; present
// changes only when a Present key is given.
Device read_device(const KeyReader& reader, bool& present) {
  Device d;
  KeyReader::Setter model = [&d](const std::string& value) {
    // A longer name is refused rather than cut.
    if (value.size() > kModelMax) return false;
    d.model = value;
    return true;
  };
  reader.read({
      {"Present", flag(present)},
      {"Identifier", number(d.identifier, 0, 0x7FFFFFFF)},
      {"Model", model},
      {"Firmware", number(d.firmware, 0, 0xFFFF)},
      {"Feeder", flag(d.feeder)},
      {"Adapter", flag(d.adapter)},
      {"PaperLoaded", flag(d.paper_loaded)},
      {"OpticalResolution", number(d.optical_resolution, 1, 0xFFFF)},
      {"MaxWidth", number(d.max_width, 1, kMaxMil)},
      {"MaxLength", number(d.max_length, 1, kMaxMil)},
      {"SecondWidth", number(d.second_width, 0, kMaxMil)},
      {"SecondLength", number(d.second_length, 0, kMaxMil)},
      {"ThirdWidth", number(d.third_width, 0, kMaxMil)},
      {"ThirdLength", number(d.third_length, 0, kMaxMil)},
      {"DepthFlags", number(d.depth_flags, 0, 0xFFFF)},
      {"Slots", number(d.slots, 1, 0xFFFF)},
      {"DriverVersion", number(d.driver_version, 0, 0xFFFF)},
      {"OptionValue", number(d.option_value, 0, 0xFFFF)},
      {"FeederCaps", number(d.feeder_caps, 0, 0xFFFFFFFF)},
      {"ModeBits", number(d.mode_bits, 0, 0xFF)},
      {"InfoValue", number(d.info_value, 0, 0xFFFFFFFF)},
      {"CapabilityValue", number(d.capability_value, 0, 0xFFFF)},
      {"DefaultDataType", number(d.default_data_type, 0, 0xFFFF)},
      {"DefaultBits", number(d.default_bits, 1, 16)},
  });
  return d;
}

void read_faults(const KeyReader& reader, Faults& f) {
  // The field is optional, so giving the key at all, even as 0, sets a stop point.
  KeyReader::Setter stop_after = [&f](const std::string& value) {
    const auto parsed = parse_number(value);
    if (!parsed || *parsed < 0 || *parsed > 0xFFFFFFFF) return false;
    f.stop_after_lines = static_cast<uint32_t>(*parsed);
    return true;
  };
  reader.read({
      {"PaperJamAtStart", flag(f.paper_jam_at_start)},
      {"StopAtStart", flag(f.stop_at_start)},
      {"StartFails", flag(f.start_fails)},
      {"OpenFails", flag(f.open_fails)},
      {"TooFewLines", flag(f.too_few_lines)},
      {"HealthCheckFails", flag(f.health_check_fails)},
      {"StopAfterLines", stop_after},
  });
}

// Image names are taken relative to the settings file's folder; an empty value clears the path,
// which makes the scanner use the chart page.
void read_page(const KeyReader& reader, const std::filesystem::path& folder, PageSettings& p) {
  KeyReader::Setter image = [&p, &folder](const std::string& value) {
    p.image = value.empty() ? std::filesystem::path() : folder / value;
    return true;
  };
  reader.read({{"Image", image}, {"ImageResolution", number(p.image_resolution, 1, 65535)}});
}

void read_feeder(const KeyReader& reader, FeederPaper& f) {
  KeyReader::Setter sheets = [&f](const std::string& value) {
    // An empty Sheets value removes the count, leaving the feeder uncounted.
    if (value.empty()) return f.sheets.reset(), true;
    const auto parsed = parse_number(value);
    if (!parsed || *parsed < 0 || *parsed > 0xFFFFFFFF) return false;
    f.sheets = static_cast<uint32_t>(*parsed);
    return true;
  };
  reader.read({{"Sheets", sheets}, {"Taken", number(f.taken, 0, 0xFFFFFFFF)}});
}

void read_timing(const KeyReader& reader, Timing& t) {
  // Bounds keep a mistyped value from stalling a scan for hours.
  reader.read({{"ProgressSteps", number(t.progress_steps, 0, 1000)},
               {"ProgressStepMs", number(t.progress_step_ms, 0, 10000)}});
}

// Sections are compared in lower case, so [FAULTS] and [Device3] are known; device sections run
// from 0 to 6 only.
void report_unknown_sections(const IniFile& ini, const std::string& name,
                             std::vector<std::string>& problems) {
  static const std::vector<std::string> kKnown = {"device0", "device1", "device2", "device3",
                                                  "device4", "device5", "device6", "faults",
                                                  "feeder",  "page",    "timing"};
  for (const auto& [section, line] : ini.sections()) {
    if (std::find(kKnown.begin(), kKnown.end(), lower(section)) == kKnown.end()) {
      problems.push_back(name + ":" + std::to_string(line) + ": unknown section [" + section + "]");
    }
  }
}

}  // namespace

uint16_t Device::option_flags() const {
  return static_cast<uint16_t>((feeder ? kOptionFeeder : 0) | (adapter ? kOptionAdapter : 0));
}

// The flatbed bit is always set; the second area counts only when both its width and length are
// nonzero.
uint16_t Device::equipment_flags() const {
  namespace sm = scanner_manager;
  uint16_t flags = sm::kEquipmentFlatbed;
  if (feeder) flags |= sm::kEquipmentFeeder;
  if (adapter) flags |= sm::kEquipmentAdapter;
  if (second_width > 0 && second_length > 0) flags |= sm::kEquipmentSecondArea;
  if (paper_loaded) flags |= sm::kEquipmentFeature80;  // the virtual scanner's meaning: paper loaded
  return flags;
}

// Accepts decimal, or hexadecimal after a 0x or 0X prefix, once trimmed; the whole text must be
// consumed, so 12abc, an empty text and a bare 0x fail, as does a value beyond the range of long
// long.
std::optional<long long> parse_number(std::string_view text) {
  text = trim(text);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Section and key names are stored lower-cased while section_lines_ and key_lines_ keep their
// spelling and line number for messages. A line without '=' or a key before any section is
// reported and skipped; lines starting with ';' or '#' are comments.
IniFile IniFile::parse(std::string_view text, const std::string& file_name,
                       std::vector<std::string>& problems) {
  IniFile ini;
  std::string section;
  int line_number = 0;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    ++line_number;
    const std::string_view line = trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(trim(line.substr(1, line.size() - 2)));
      // Creating the entry makes a section with no keys still count for has_section.
      ini.values_[lower(section)];
      ini.section_lines_.emplace_back(section, line_number);
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || section.empty()) {
      problems.push_back(file_name + ":" + std::to_string(line_number) + ": not a key or section");
      continue;
    }
    const std::string key(trim(line.substr(0, equals)));
    // A repeated key overwrites the earlier value, and a repeated section adds to the same map.
    ini.values_[lower(section)][lower(key)] = std::string(trim(line.substr(equals + 1)));
    ini.key_lines_[lower(section)].emplace_back(key, line_number);
  }
  return ini;
}

bool IniFile::has_section(std::string_view section) const {
  return values_.count(lower(section)) > 0;
}

const std::string* IniFile::find(std::string_view section, std::string_view key) const {
  const auto s = values_.find(lower(section));
  if (s == values_.end()) return nullptr;
  const auto k = s->second.find(lower(key));
  return k == s->second.end() ? nullptr : &k->second;
}

const std::vector<std::pair<std::string, int>>& IniFile::keys(std::string_view section) const {
  // A section without keys yields a static empty list, so callers can always iterate the returned
  // reference.
  static const std::vector<std::pair<std::string, int>> kNone;
  const auto it = key_lines_.find(lower(section));
  return it == key_lines_.end() ? kNone : it->second;
}

// Device sections are looked up for each chain position, Device0 to Device6, before the other four
// sections are read.
Settings parse_settings(std::string_view text, const std::filesystem::path& file,
                        std::vector<std::string>& problems) {
  const std::string name = file.filename().string();
  const IniFile ini = IniFile::parse(text, name, problems);
  report_unknown_sections(ini, name, problems);
  Settings settings;
  bool any_device = false;
  for (size_t position = 0; position < settings.chain.size(); ++position) {
    const std::string section = "Device" + std::to_string(position);
    if (!ini.has_section(section)) continue;
    any_device = true;
    // A device counts as present unless Present is 0; such a section still counts as describing a
    // device, so the default one is not added.
    bool present = true;
    Device device = read_device(KeyReader{ini, section, name, problems}, present);
    if (present) settings.chain[position] = device;
  }
  // A file that describes no device keeps the default one, so that a file
  // holding only faults still has a scanner to fail.
  if (!any_device) settings.chain[0] = Device{};
  read_faults(KeyReader{ini, "Faults", name, problems}, settings.faults);
  read_page(KeyReader{ini, "Page", name, problems}, file.parent_path(), settings.page);
  read_feeder(KeyReader{ini, "Feeder", name, problems}, settings.feeder);
  read_timing(KeyReader{ini, "Timing", name, problems}, settings.timing);
  return settings;
}

// A missing file reads as empty. The first matching key in the first matching section is replaced;
// otherwise the entry goes after that section's last content line, or a new section is appended at
// the end with it.
bool write_setting(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   std::string_view value) {
  std::vector<std::string> lines;
  {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  const std::string entry = std::string(key) + "=" + std::string(value);
  bool in_section = false;
  size_t section_end = lines.size();  // where a missing key goes
  bool found_section = false;
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string_view line = trim(lines[i]);
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      if (in_section) break;
      in_section = lower(trim(line.substr(1, line.size() - 2))) == lower(section);
      if (in_section) found_section = true, section_end = i + 1;
      continue;
    }
    if (!in_section) continue;
    // Tracking the last line that is neither blank nor a comment puts a new key right after the
    // section's content instead of after trailing blanks or comments.
    if (!line.empty() && line[0] != ';' && line[0] != '#') section_end = i + 1;
    const auto equals = line.find('=');
    if (equals != std::string_view::npos && lower(trim(line.substr(0, equals))) == lower(key)) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (!found_section) {
      lines.push_back("[" + std::string(section) + "]");
      section_end = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section_end), entry);
  }
  // Written whole beside the file and renamed over it: a reader never sees
  // half a file. A linked file (the installed layout) is replaced at its target.
  std::error_code error;
  // weakly_canonical resolves links, so the copy is written beside the real target and renamed
  // over it; when resolving fails the given path is used.
  std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
  if (error) target = file;
  std::filesystem::path temporary = target;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
    // A failed write returns false before the rename, so the settings file stays as it was.
    if (!out.flush()) return false;
  }
  // A failed rename also reports false, which start turns into a refused sheet.
  std::filesystem::rename(temporary, target, error);
  return !error;
}

// A missing or unreadable file parses as empty text, giving every default and the default device
// at position 0.
Settings load_settings(const std::filesystem::path& file, std::vector<std::string>& problems) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return parse_settings({}, file, problems);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_settings(text.str(), file, problems);
}

}  // namespace talvik::virtual_scanner
