// Settings of the virtual scanner, read from "VirtualScanner.ini" beside the
// library: the chain of simulated devices, the page it scans, timing and
// injected faults. The file is read again at every open, start, chain query
// and health check, so a test can change it between calls.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::virtual_scanner {

// One simulated device. Areas are in thousandths of an inch.
struct Device {
  int32_t identifier = 0x01A5;
  std::string model = "VirtualFlatbed 1200";
  uint16_t firmware = 0x0102;
  bool feeder = true;
  bool adapter = false;
  bool paper_loaded = false;
  uint16_t optical_resolution = 1200;
  uint32_t max_width = 8500;
  uint32_t max_length = 11690;
  uint32_t second_width = 8500;  // reported with capability flags bit 3
  uint32_t second_length = 14000;
  uint32_t third_width = 8500;  // reported with capability flags bit 4
  uint32_t third_length = 11690;
  uint16_t depth_flags = 0xAA80;  // bits 7, 9, 11, 13, 15: 8 to 16 bits
  uint16_t slots = 1;
  uint16_t driver_version = 0x0100;
  uint16_t option_value = 1;        // function 8 succeeds when greater than 0
  uint32_t feeder_caps = 5;         // function 10: feeder capabilities
  uint8_t mode_bits = 3;            // function 22: bit 0 mode 1, bit 1 other modes
  uint32_t info_value = 0;          // function 18: the device information
  uint16_t capability_value = 1;    // function 1: the capability value
  uint16_t default_data_type = 14;  // function 2 defaults
  uint16_t default_bits = 8;

  uint16_t option_flags() const;     // chain table: 0x40 feeder, 0x20 adapter
  uint16_t equipment_flags() const;  // function 0: the equipment word
};

struct Faults {
  bool paper_jam_at_start = false;           // start: -206
  bool stop_at_start = false;                // start: -8000
  bool start_fails = false;                  // start: -1
  bool open_fails = false;                   // function 0: -1
  bool too_few_lines = false;                // start reports 2 lines
  bool health_check_fails = false;           // vCheckPaperSensor: -1
  std::optional<uint32_t> stop_after_lines;  // reads: -8000 once this many lines were delivered
};

struct PageSettings {
  std::filesystem::path image;  // PNM (P5/P6) file; empty = built-in chart
  uint32_t image_resolution = 300;
};

// The paper in the document feeder. Each start with the feeder as source
// takes the next sheet: sheet k (from 1) is the chart with its colour bars
// moved k bars to the left, so that pages can be told apart.
struct FeederPaper {
  std::optional<uint32_t> sheets;  // loaded; absent: the feeder never runs empty
  uint32_t taken = 0;              // taken since loaded; written back at each take
};

struct Timing {
  uint32_t progress_steps = 3;    // function 29 callbacks before the start completes
  uint32_t progress_step_ms = 0;  // pause after each of them
};

struct Settings {
  std::array<std::optional<Device>, 7> chain;
  Faults faults;
  PageSettings page;
  FeederPaper feeder;
  Timing timing;
};

// Section -> key -> value, names lower-cased. Lines: "[Section]", "Key=Value",
// comments start with ';' or '#'. Problems go to `problems` as "file:line: text".
class IniFile {
 public:
  static IniFile parse(std::string_view text, const std::string& file_name,
                       std::vector<std::string>& problems);
  bool has_section(std::string_view section) const;
  const std::string* find(std::string_view section, std::string_view key) const;
  // Keys of a section in file order, as written.
  const std::vector<std::pair<std::string, int>>& keys(std::string_view section) const;
  // Sections in file order, as written, with their line numbers.
  const std::vector<std::pair<std::string, int>>& sections() const { return section_lines_; }

 private:
  std::vector<std::pair<std::string, int>> section_lines_;
  std::map<std::string, std::map<std::string, std::string>> values_;
  std::map<std::string, std::vector<std::pair<std::string, int>>> key_lines_;
};

// Settings from the text of a settings file; problems (unknown keys, values
// that are not numbers) are reported, and the defaults stand in for them.
Settings parse_settings(std::string_view text, const std::filesystem::path& file,
                        std::vector<std::string>& problems);
// Reads the file; a missing file gives the default chain of one device.
Settings load_settings(const std::filesystem::path& file, std::vector<std::string>& problems);

// Sets `key` of `section` to `value` in the settings file, keeping every other
// line; adds the key (and the section) when missing. False when the file
// cannot be written.
bool write_setting(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   std::string_view value);

// "0x1A5" is hexadecimal, anything else decimal; nothing after the number.
std::optional<long long> parse_number(std::string_view text);

}  // namespace talvik::virtual_scanner
