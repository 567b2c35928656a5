// The scanner manager's exports and chain table, and the typed loaders that
// bind them: one for a scanner manager (Brovik32, the eight exports) and one
// for the client library (TBrovik32, the same eight and the six discovery
// exports). A loader binds every export or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/system.h"

namespace talvik {

// One position of the scanner chain (GetScsiChainInfo fills 7 of them). No
// pointer: the same 28 bytes on every build.
struct ChainEntry {
  int32_t identifier;  // -1 = no device at this position
  char model[20];      // zero-terminated
  uint16_t firmware;   // high byte major, low byte minor
  uint16_t options;    // 0x40 document feeder, 0x20 transparency adapter
};
static_assert(sizeof(ChainEntry) == 28 && offsetof(ChainEntry, firmware) == 24 &&
                  offsetof(ChainEntry, options) == 26,
              "chain entry layout is fixed");
constexpr size_t kChainEntries = 7;
constexpr size_t kChainEntrySize = 28;
constexpr size_t kChainTableSize = kChainEntries * kChainEntrySize;
constexpr int32_t kNoDevice = -1;
constexpr uint16_t kOptionFeeder = 0x40;
constexpr uint16_t kOptionAdapter = 0x20;

// Reads and writes entry `index` of a chain table given as bytes.
inline ChainEntry chain_entry(const uint8_t* chain, size_t index) {
  ChainEntry entry;
  std::memcpy(&entry, chain + index * kChainEntrySize, sizeof entry);
  return entry;
}
inline void set_chain_entry(uint8_t* chain, size_t index, const ChainEntry& entry) {
  std::memcpy(chain + index * kChainEntrySize, &entry, sizeof entry);
}

// C types of the exports. Linux has one C calling convention, so the standard
// convention of the Windows exports is the plain one here.
extern "C" {
using ScannerCallFn = int32_t (*)(void* instance, void* caller_data, uint8_t* block);
using GetScsiChainInfoFn = void (*)(uint8_t* chain);
using ShowScannerInfoFn = int (*)(void* owner);
using ShowScsiProbeFn = int (*)(void* owner);
using ShowInterfaceInfoFn = int (*)(void* owner);
using GetErrorMsgFn = int (*)(char* buffer, int code);
using AutoPaperDetectFn = void (*)(int, int, int);
using CheckPaperSensorFn = int (*)();
// Function 29 progress: (phase, seconds left); a return of -1 cancels.
using ScanProgressFn = int32_t (*)(int32_t phase, int32_t seconds);
// Function 14 progress: percentage 0 to 100; a return of -1 cancels.
using FileProgressFn = int32_t (*)(int32_t percent);
// Heliot32: only its presence matters.
using GetInterfaceInfoFn = int (*)();
// The client library's discovery exports.
using NetworkInitFn = int (*)();
using NetworkTerminateFn = void (*)();
using RefreshFn = int (*)();
using AbortRefreshFn = int (*)();
using GetScannerCountFn = int (*)();
using GetScannerInfoAtFn = const uint8_t* (*)(int index);
}

// GetErrorMsg texts are at most this long; a 39-byte buffer always suffices.
constexpr size_t kErrorTextMax = 38;

namespace scanner_manager {

// The eight exports of a scanner manager.
struct ManagerExports {
  ScannerCallFn scanner_call = nullptr;
  GetScsiChainInfoFn get_scsi_chain_info = nullptr;
  ShowScannerInfoFn show_scanner_info = nullptr;
  ShowScsiProbeFn show_scsi_probe = nullptr;
  ShowInterfaceInfoFn show_interface_info = nullptr;
  GetErrorMsgFn get_error_msg = nullptr;
  AutoPaperDetectFn auto_paper_detect = nullptr;
  CheckPaperSensorFn check_paper_sensor = nullptr;

  // All eight from `module`, or false with every one left null; `missing`
  // (when given) names the first export not found.
  bool bind(const Module& module, const char** missing = nullptr);
  bool bound() const { return scanner_call != nullptr; }
};

// The client library's fourteen exports: the manager's eight and discovery.
struct ClientLibraryExports : ManagerExports {
  NetworkInitFn network_init = nullptr;
  NetworkTerminateFn network_terminate = nullptr;
  RefreshFn refresh = nullptr;
  AbortRefreshFn abort_refresh = nullptr;
  GetScannerCountFn get_scanner_count = nullptr;
  GetScannerInfoAtFn get_scanner_info_at = nullptr;

  bool bind(const Module& module, const char** missing = nullptr);
};

// The names, in the order the interface lists them.
inline constexpr const char* kManagerExportNames[] = {
    "ScannerCall",       "GetScsiChainInfo", "ShowScannerInfo", "ShowScsiProbe",
    "ShowInterfaceInfo", "GetErrorMsg",      "AutoPaperDetect", "vCheckPaperSensor"};
inline constexpr const char* kDiscoveryExportNames[] = {
    "NetworkInit", "NetworkTerminate", "Refresh", "AbortRefresh", "GetScannerCount", "GetScannerInfoAt"};

}  // namespace scanner_manager
}  // namespace talvik
