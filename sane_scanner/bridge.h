// The scanner manager on top of libsane: the chain from the local SANE
// devices, the function codes of ScannerCall mapped onto the options and
// calls of the device that SaneScanner.ini names. Not thread-safe; the
// exports serialise calls.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "sane_scanner/backend_threads.h"
#include "sane_scanner/conversions.h"
#include "sane_scanner/device_lock.h"
#include "sane_scanner/sane_device.h"

namespace talvik::sane_scanner {

// SaneScanner.ini: [Device] Name= (a SANE device name; empty = the first
// local device), Source= (the source a scan uses when the caller asks for
// none; empty = the flatbed), LockFolder= (where the device's lock file
// lies), ReleaseAfter= (seconds without a call after which the device is
// closed for other programs), and [Options]: SANE options set before every
// scan, as name=value. Read again at every chain query and start.
struct BridgeSettings {
  std::string device;
  std::string source;
  std::filesystem::path lock_folder = "/run/lock";
  std::chrono::seconds release_after{10};
  std::vector<std::pair<std::string, std::string>> options;
};
BridgeSettings parse_bridge_settings(const std::string& text);

class SaneBridge {
 public:
  explicit SaneBridge(std::filesystem::path settings_file);
  ~SaneBridge();

  int32_t call(uint8_t* block);
  void chain_info(uint8_t* chain);
  int check_paper_sensor() const;
  int error_message(char* buffer, int code) const;
  std::string describe() const;
  // Closes the device (and ends its lock) when no call came for the
  // settings' ReleaseAfter and no scan is under way; the next call that
  // needs it opens it again.
  void release_if_idle();

 private:
  struct ChainDevice {
    std::string name;
    std::string model;
    int32_t identifier = kNoDevice;
    uint16_t options = 0;  // kOptionFeeder, kOptionAdapter
  };
  // What the open, capability and feeder answers need, kept from the last
  // time the device was open, so that they can be given while another
  // program holds it.
  struct Facts {
    uint16_t equipment = 0;  // kEquipment* of the open answer
    uint32_t optical = 300;
    uint16_t depth_flags = 0;
    uint32_t width = 0, length = 0;  // thousandths of an inch
    bool colour = false;
  };
  // The image of the scan in progress, as the block delivers it.
  struct Scan {
    uint32_t pixels = 0, lines = 0, channels = 1, bits = 8;
    uint32_t block_bpl = 0;  // bytes per line in the block
    uint32_t sane_bpl = 0;   // bytes per line SANE sends (may carry padding)
    uint32_t lines_done = 0;
    bool buffered = false;       // the whole image sits in `image`
    std::vector<uint8_t> image;  // block lines, when buffered
    std::optional<uint8_t> first_byte;
    ToneMap tone;
  };

  void load_settings();
  bool ensure_sane();
  void build_chain();
  int32_t fail(int32_t status, const std::string& text);
  int32_t fail_sane(SANE_Status status);
  int32_t dispatch(scanner_manager::BlockView block);

  SANE_Status open_device(const std::string& name);
  SANE_Status ensure_device();
  void close_device();
  Facts read_facts() const;
  const Facts* current_facts(SANE_Status& status);

  int32_t open(scanner_manager::OpenBlock b);
  int32_t capabilities(scanner_manager::CapabilitiesBlock b, const Facts& f);
  int32_t area_and_modes(scanner_manager::ScanBlock b, const Facts& f);
  int32_t start(scanner_manager::ScanBlock b, bool with_progress);
  int32_t read_lines(scanner_manager::ReadLinesBlock b);
  int32_t image_to_file(scanner_manager::ImageToFileBlock b);
  int32_t small_call(scanner_manager::BlockView block, uint16_t code);
  void end_scan();
  SANE_Status start_device();

  void restore_options();
  bool apply_options();
  bool apply_settings(scanner_manager::ScanBlock b, uint32_t& dpi);
  bool set_area(scanner_manager::ScanBlock b, uint32_t dpi);
  std::string chosen_source(scanner_manager::ScanBlock b) const;
  SANE_Status read_exact(uint8_t* out, size_t bytes);
  SANE_Status read_block_lines(uint8_t* out, uint32_t count);
  SANE_Status buffer_image(const SANE_Parameters& first);

  Sources sources() const;
  uint32_t optical_resolution() const;
  uint32_t max_area(const char* option) const;  // thousandths of an inch

  std::filesystem::path settings_file_;
  BridgeSettings settings_;
  std::map<std::string, std::variant<SANE_Word, std::string>> originals_;  // before [Options] set them
  bool sane_ready_ = false;
  SANE_Int sane_version_ = 0;
  std::vector<ChainDevice> chain_;
  std::map<std::string, uint16_t> option_cache_;  // device name -> chain options
  SaneDevice device_;
  DeviceLock lock_;        // held while device_ is open
  std::string open_name_;  // the device the caller opened, open or released
  std::map<std::string, Facts> facts_;
  std::chrono::steady_clock::time_point last_use_;
  int open_position_ = -1;
  std::optional<Scan> scan_;
  bool scanning_ = false;               // sane_start succeeded and sane_cancel is due
  std::vector<pid_t> backend_threads_;  // those the backend started for this scan
  HostSignals host_signals_;

  int32_t last_status_ = 0;
  std::string last_error_;
  std::array<uint8_t, 32> caller_data_{};
};

}  // namespace talvik::sane_scanner
