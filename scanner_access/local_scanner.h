// Local mode: the binding to the local scanner manager Brovik32.so from the
// library's own folder, held under the event "TalvikScannerManagerIsRunning",
// and the probe that describes the local scanner for discovery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/command_block.h"
#include "common/named_event.h"
#include "common/protocol/records.h"
#include "common/system.h"

namespace talvik::client {

class LocalScanner {
 public:
  // Binds the eight exports; false when another program holds the scanner
  // manager (the busy message is shown), or the module or an export is missing.
  bool load(const std::filesystem::path& library_folder);
  bool loaded() const { return call_ != nullptr; }

  // The local scanner's record, or nullopt when the manager reports none or a
  // step of the probe fails.
  std::optional<protocol::ScannerInfoRecord> probe(void* instance, const std::string& computer_name);

  void scanner_call(void* instance, void* caller_data, uint8_t* block) const {
    call_(instance, caller_data, block);
  }
  void chain_info(uint8_t* chain) const { chain_(chain); }
  int show_scanner_info(void* owner) const { return show_info_(owner); }
  int show_scsi_probe(void* owner) const { return show_probe_(owner); }
  int show_interface_info(void* owner) const { return show_interface_(owner); }
  int error_message(char* buffer, int code) const { return error_(buffer, code); }

 private:
  bool bind();

  NamedEvent busy_event_;
  Module module_;
  ScannerCallFn call_ = nullptr;
  ShowScsiProbeFn show_probe_ = nullptr;
  ShowInterfaceInfoFn show_interface_ = nullptr;
  ShowScannerInfoFn show_info_ = nullptr;
  GetScsiChainInfoFn chain_ = nullptr;
  AutoPaperDetectFn paper_detect_ = nullptr;
  CheckPaperSensorFn paper_sensor_ = nullptr;
  GetErrorMsgFn error_ = nullptr;
};

}  // namespace talvik::client
