// SharedScanner: the server's binding to the local scanner manager (Brovik32)
// and the interface-information library (Heliot32) in the "scanners" folder,
// the choice of the shared slot, its properties, its health, and the scan
// execution on it (start, lines, file, end, forwarded calls).
//
// Every call goes to ScannerCall(instance, null, block); a negative status is
// the only failure signal. The blocks live as long as the SharedScanner, so a
// block the manager keeps a pointer into stays valid between calls.
//
// Ownership: while loaded, the SharedScanner holds the named event
// "TalvikScannerManagerIsRunning"; unload() gives it up.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/named_event.h"
#include "common/protocol/payloads.h"
#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "common/system.h"
#include "sharing_server/server_paths.h"

namespace talvik::hallbeck {

inline constexpr char kManagerEvent[] = "TalvikScannerManagerIsRunning";
inline constexpr size_t kMaxSupportedModels = 30;

// One command block: room for the largest block of any function code, so a
// manager that writes a field we did not ask for stays inside the block. Its
// fields are reached only through the views of common/scanner_manager.
class CommandBlock {
 public:
  uint8_t* data() { return bytes_.data(); }
  void clear() { bytes_.fill(0); }
  template <typename View>
  View as() {
    return View(bytes_.data());
  }
  // Read-only: the setters of a const view cannot be called.
  template <typename View>
  const View as() const {
    return View(const_cast<uint8_t*>(bytes_.data()));
  }
  void set_code(uint16_t code) { as<scanner_manager::BlockView>().set_code(code); }
  int32_t status() const { return as<scanner_manager::BlockView>().status(); }

 private:
  std::array<uint8_t, scanner_manager::kLargestBlock> bytes_{};
};

// Smallest BeginScan payload whose tone table covers everything the manager
// will read for these settings (64-bit: the entry count comes from the network).
uint64_t begin_scan_required_size(const protocol::ScanSettings& settings);

class SharedScanner {
 public:
  struct Hooks {
    std::function<bool()> busy;             // a scan or transfer is running
    std::function<void()> release_scanner;  // the server's release (usage record, Control.ini)
  };
  struct ReadResult {
    bool ok = false;
    uint32_t lines = 0;
    uint32_t more = 0;  // continuation value from the manager, passed on unchanged
  };

  SharedScanner(ServerPaths paths, Hooks hooks);
  ~SharedScanner();
  SharedScanner(const SharedScanner&) = delete;
  SharedScanner& operator=(const SharedScanner&) = delete;

  // Binding (1 success, 0 or a negative status failure, as the callers expect).
  bool load();
  void unload();
  void enumerate();
  int open_slot();
  int full_open(int slot);
  void refresh(bool keep);
  bool select(int slot);
  bool health_check();

  bool ready() const { return ready_; }
  bool loaded() const { return loaded_; }
  int current_slot() const { return current_slot_; }
  void mark_not_ready() { ready_ = false; }
  ChainEntry chain_entry(int slot) const {
    return talvik::chain_entry(chain_.data(), static_cast<size_t>(slot));
  }
  uint16_t open_flags() const { return open_flags_; }
  const std::vector<uint16_t>& supported_models() const { return models_; }

  // The PropertiesInfo of the current slot from the last full open.
  void fill_properties(protocol::PropertiesRecord& record) const;
  std::filesystem::path colour_profile_path(uint16_t source_mode) const;

  // Scan execution. The tone table of `request` must stay valid until the
  // scan has started.
  bool start_scan(const protocol::BeginScanView& request, bool progress);
  protocol::ScanStarted image_geometry() const;
  uint32_t bytes_per_line() const { return bytes_per_line_; }
  uint32_t lines_left() const { return total_lines_ - lines_done_; }
  ReadResult read_lines(uint32_t wanted, uint8_t* buffer);
  bool image_complete() const { return lines_done_ >= total_lines_; }
  bool scan_to_file(const std::filesystem::path& file);
  void end_scan();
  bool scan_active() const { return scan_active_; }
  bool paper_jam() const { return paper_jam_; }
  bool stopped() const { return stopped_; }
  // The manager's own words for the last failed call, for the log.
  std::string failure_text() const;

  // The forwarded calls 9, 23, 24 and 25.
  bool device_setting(uint16_t value, uint32_t value2);
  bool scan_timeout_option(uint8_t set, uint16_t kind, uint16_t value);
  bool store_caller_data(std::span<const uint8_t> data);
  std::optional<protocol::ForwardData> fetch_caller_data();

 private:
  int32_t call(CommandBlock& block);
  // Logs why the scanner cannot be served, once per change of the reason;
  // an empty reason (the scanner is ready) logs that it is served again.
  void report(const std::string& reason);
  bool load_module(Module& module, const char* name);
  std::string no_model_reason() const;
  void read_supported_models();
  bool model_supported(int32_t identifier);
  bool query_feeder(CommandBlock& block);
  bool capability_query(uint16_t flags);
  bool allocate_lists();
  bool apply_setup_option(uint16_t option, uint16_t value);
  void set_source_and_options(uint16_t source_mode, uint8_t option);
  void set_type_and_depth(const protocol::ScanSettings& settings);
  bool depth_supported(uint16_t bits) const;
  void clamp_pass_through(scanner_manager::U32 field);
  void set_tone_table(std::span<const uint8_t> table, uint32_t entries);
  void set_feeder_bits(uint16_t source_mode);
  bool run_start(bool progress);

  ServerPaths paths_;
  Hooks hooks_;
  Module brovik_;
  Module heliot_;
  scanner_manager::ManagerExports manager_;  // bound while loaded
  NamedEvent manager_event_;
  bool loaded_ = false;
  bool ready_ = false;
  std::string reason_;  // why it is not ready, as last logged
  bool any_device_ = false;

  std::array<uint8_t, kChainTableSize> chain_{};
  std::vector<uint16_t> models_;
  int current_slot_ = -1;
  uint16_t open_flags_ = 0;
  uint16_t slot_count_ = 1;

  // Results kept for the properties record.
  bool option_present_ = false;
  uint32_t device_info_ = 0;
  uint16_t driver_version_ = 0;
  struct Area {
    uint16_t width = 0;
    uint16_t length = 0;
  };
  Area maximum_area_, second_area_, third_area_;
  uint8_t mode_bits_ = 0;
  uint32_t feeder_capabilities_ = 0;  // of the last query feeder

  // Command blocks, kept between calls.
  CommandBlock open_block_, capabilities_block_, scan_block_, progress_block_, read_block_, file_block_,
      mode_block_;
  // The four lists the capability query writes into.
  std::vector<uint32_t> unused_list_, second_list_, pass_through_range_, resolutions_;

  // Scan state.
  bool scan_active_ = false;
  bool paper_jam_ = false;
  bool stopped_ = false;
  int32_t last_failure_ = 0;
  uint32_t total_lines_ = 0;
  uint32_t lines_done_ = 0;
  uint32_t bytes_per_line_ = 0;
  uint16_t source_mode_ = 0;
  protocol::ForwardData caller_data_{};  // filled by fetch caller data
};

}  // namespace talvik::hallbeck
