// Local mode: the binding to the local scanner manager Brovik32.so from the
// library's own folder, held under the event "TalvikScannerManagerIsRunning",
// and the probe that describes the local scanner for discovery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/named_event.h"
#include "common/protocol/records.h"
#include "common/scanner_manager/exports.h"
#include "common/system.h"

namespace talvik::client {

class LocalScanner {
 public:
  // Binds the eight exports; false when another program holds the scanner
  // manager (the busy message is shown), or the module or an export is missing.
  bool load(const std::filesystem::path& library_folder);
  bool loaded() const { return exports_.bound(); }

  // The local scanner's record, or nullopt when the manager reports none or a
  // step of the probe fails.
  std::optional<protocol::ScannerInfoRecord> probe(void* instance, const std::string& computer_name);

  void scanner_call(void* instance, void* caller_data, uint8_t* block) const {
    exports_.scanner_call(instance, caller_data, block);
  }
  void chain_info(uint8_t* chain) const { exports_.get_scsi_chain_info(chain); }
  int show_scanner_info(void* owner) const { return exports_.show_scanner_info(owner); }
  int show_scsi_probe(void* owner) const { return exports_.show_scsi_probe(owner); }
  int show_interface_info(void* owner) const { return exports_.show_interface_info(owner); }
  int error_message(char* buffer, int code) const { return exports_.get_error_msg(buffer, code); }

 private:
  NamedEvent busy_event_;
  Module module_;
  scanner_manager::ManagerExports exports_;
};

}  // namespace talvik::client
