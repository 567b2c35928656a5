// The scanner manager interface: the CommandBlock of ScannerCall, the chain
// table of GetScsiChainInfo and the C types of the eight exports.
//
// A CommandBlock is a packed little-endian record owned by the caller for the
// duration of the call: u16 function code at 0, signed 32-bit status at 2
// (negative = failure), then fields that depend on the function code. Fields
// sit at odd offsets, so they are read and written through the accessors
// below, never through casts. Pointer fields hold 32-bit addresses in the
// caller's process, which is why everything that stores or follows a pointer
// in a block is built for i386.
//
// Header-only; no dependency beyond the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace talvik::command_block {

// Function codes of ScannerCall that the system uses.
enum FunctionCode : uint16_t {
  kOpenScanner = 0,
  kCapabilities = 1,
  kAreaAndModes = 2,
  kStartScan = 3,
  kReadLines = 4,
  kEndScan = 5,
  kQueryOption = 8,
  kCall9 = 9,
  kQueryFeeder = 10,
  kScanSetup = 11,
  kImageToFile = 14,
  kQueryInfo18 = 18,
  kSlotCount = 20,
  kSelectSlot = 21,
  kQueryMode = 22,
  kCall23 = 23,
  kCall24 = 24,
  kCall25 = 25,
  kStartScanWithProgress = 29,
  kDriverVersion = 33,
};

// Status values. Callers test only the sign; these are the values written.
constexpr int32_t kStatusOk = 1;
constexpr int32_t kStatusFailed = -1;
constexpr int32_t kStatusPaperJam = -206;
constexpr int32_t kStatusNoScanner = -1000;
constexpr int32_t kStatusProtocolError = -1002;
constexpr int32_t kStatusOutOfMemory = -1007;
constexpr int32_t kStatusCancelled = -8000;

// Offsets common to every block.
constexpr size_t kFunctionOffset = 0;
constexpr size_t kStatusOffset = 2;

// Fields of the scan block shared by functions 2, 3 and 29.
namespace scan {
constexpr size_t kPixelsPerLine = 10;  // u16, output of 3/29
constexpr size_t kLines = 12;          // u16, output of 3/29
constexpr size_t kPassThrough38 = 38;  // u32 x3 (38, 42, 46)
constexpr size_t kDataType = 50;       // u16: 1 single channel, 14 colour
constexpr size_t kScanFlags = 52;      // byte (bits 1, 2, 3)
constexpr size_t kBits = 54;           // u16 bits per channel
constexpr size_t kResolution = 66;     // u16 dpi
constexpr size_t kLeft = 68;           // u16 x4, thousandths of an inch
constexpr size_t kTop = 70;
constexpr size_t kRight = 72;
constexpr size_t kBottom = 74;
constexpr size_t kModeFlags = 88;     // u16; bit 3 = tone table present
constexpr size_t kToneSizeCode = 94;  // u16: entries = code x 256, 128 means 65536
constexpr size_t kToneTable = 96;     // ptr
constexpr size_t kPassThrough104 = 104;
constexpr size_t kSourceSelector = 106;    // byte
constexpr size_t kProgressCallback = 132;  // ptr, function 29 only
constexpr uint16_t kDataTypeSingle = 1;
constexpr uint16_t kDataTypeColour = 14;
constexpr uint16_t kModeToneTable = 0x0008;
}  // namespace scan

// Smallest block each function code reads or writes (bytes). A caller must
// pass at least this much; the scan block is 110 bytes so that 2, 3 and the
// copy for 29 can share it, and 29 needs its callback pointer at 132.
constexpr size_t kScanBlockSize = 110;
constexpr size_t kProgressScanBlockSize = 136;
constexpr size_t min_block_size(uint16_t code) {
  switch (code) {
    case kOpenScanner:
      return 32;
    case kCapabilities:
      return 72;
    case kAreaAndModes:
      return 104;
    case kStartScan:
      return kScanBlockSize;
    case kReadLines:
      return 26;  // the more flag is a u32 at 22
    case kEndScan:
      return 12;
    case kQueryOption:
      return 6;
    case kCall9:
      return 16;
    case kQueryFeeder:
      return 24;
    case kScanSetup:
      return 18;
    case kImageToFile:
      return 22;
    case kQueryInfo18:
      return 14;
    case kSlotCount:
      return 14;
    case kSelectSlot:
      return 12;
    case kQueryMode:
      return 14;
    case kCall23:
      return 16;
    case kCall24:
      return 16;
    case kCall25:
      return 14;
    case kStartScanWithProgress:
      return kProgressScanBlockSize;
    case kDriverVersion:
      return 12;
    default:
      return 6;
  }
}

inline uint16_t get_u16(const uint8_t* block, size_t offset) {
  return static_cast<uint16_t>(block[offset] | (block[offset + 1] << 8));
}
inline void set_u16(uint8_t* block, size_t offset, uint16_t value) {
  block[offset] = static_cast<uint8_t>(value);
  block[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline uint32_t get_u32(const uint8_t* block, size_t offset) {
  return static_cast<uint32_t>(block[offset]) | static_cast<uint32_t>(block[offset + 1]) << 8 |
         static_cast<uint32_t>(block[offset + 2]) << 16 | static_cast<uint32_t>(block[offset + 3]) << 24;
}
inline void set_u32(uint8_t* block, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline int32_t get_i32(const uint8_t* block, size_t offset) {
  return static_cast<int32_t>(get_u32(block, offset));
}
inline void set_i32(uint8_t* block, size_t offset, int32_t value) {
  set_u32(block, offset, static_cast<uint32_t>(value));
}

inline uint16_t function_code(const uint8_t* block) {
  return get_u16(block, kFunctionOffset);
}
inline void set_function_code(uint8_t* block, uint16_t code) {
  set_u16(block, kFunctionOffset, code);
}
inline int32_t status(const uint8_t* block) {
  return get_i32(block, kStatusOffset);
}
inline void set_status(uint8_t* block, int32_t value) {
  set_i32(block, kStatusOffset, value);
}

// Pointer fields: a 32-bit address of the caller's process.
template <typename T>
T* get_ptr(const uint8_t* block, size_t offset) {
  static_assert(sizeof(void*) == 4, "pointer fields of a CommandBlock are 32-bit addresses");
  return reinterpret_cast<T*>(static_cast<uintptr_t>(get_u32(block, offset)));
}
inline void set_ptr(uint8_t* block, size_t offset, const void* pointer) {
  static_assert(sizeof(void*) == 4, "pointer fields of a CommandBlock are 32-bit addresses");
  set_u32(block, offset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
}

// Tone table size code (u16 at 94) to entries per channel: 0 = no table,
// 128 = 65536, else code x 256.
constexpr uint32_t tone_entries(uint16_t size_code) {
  if (size_code == 0) return 0;
  if (size_code == 128) return 65536;
  return static_cast<uint32_t>(size_code) * 256;
}
// Bytes of a tone table: entries per channel, one byte each up to 8 bits per
// channel and two (little-endian) above, three consecutive tables for colour.
constexpr uint32_t tone_table_bytes(uint16_t size_code, uint16_t bits, bool colour) {
  return tone_entries(size_code) * (bits > 8 ? 2 : 1) * (colour ? 3 : 1);
}

// Bytes of one image line as the virtual scanner delivers it: 1-bit lineart
// is packed eight pixels to a byte (first pixel in the high bit, 1 = white);
// deeper samples take (bits + 7) / 8 bytes each, 16-bit ones little-endian.
constexpr uint32_t bytes_per_line(uint32_t pixels, uint16_t bits, uint16_t channels) {
  if (bits == 1) return (pixels + 7) / 8 * channels;
  return pixels * channels * ((bits + 7u) / 8u);
}

// The device code that function 0 expects at u16 14, derived from the low
// byte of the chain entry's device identifier: 0x4000 + 37 x low byte.
// Never zero, different for each low byte.
inline uint16_t device_code(int32_t device_identifier) {
  constexpr uint16_t kBase = 0x4000;
  constexpr uint16_t kFactor = 37;
  return static_cast<uint16_t>(kBase + kFactor * (static_cast<uint32_t>(device_identifier) & 0xFFu));
}

}  // namespace talvik::command_block

namespace talvik {

// One position of the scanner chain (GetScsiChainInfo fills 7 of them).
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

// C types of the exports of the scanner manager (Brovik32, and TBrovik32
// which mirrors it). Linux has one C calling convention, so the standard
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
// Function 14 progress: percentage 0 to 100.
using FileProgressFn = int32_t (*)(int32_t percent);
// Heliot32: only its presence matters.
using GetInterfaceInfoFn = int (*)();
}

// GetErrorMsg texts are at most this long; a 39-byte buffer always suffices.
constexpr size_t kErrorTextMax = 38;

}  // namespace talvik
