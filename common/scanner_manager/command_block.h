// The scanner manager's CommandBlock, described once.
//
// A CommandBlock is a packed little-endian record owned by the caller for the
// duration of ScannerCall: u16 function code at 0, signed 32-bit status at 2
// (negative = failure), then fields that depend on the function code. Fields
// sit at odd offsets, so they are read and written through the views below,
// never through casts, and no other file names an offset.
//
// Pointer fields hold addresses of the caller's process. On i386 they are 4
// bytes wide and the layout is the interface's historic one. On a 64-bit
// build each pointer field takes 8 bytes at its i386 offset and every later
// field of the block moves by 4 bytes for each pointer field before it: the
// layout of the same packed record compiled for 64 bits. Both offsets of every
// field stand side by side in the tables below, and a compile-time check holds
// each table to that rule.
//
// A view does not own its block; it must not outlive it. Views never allocate
// and never throw. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "common/scanner_manager/size_rules.h"

namespace talvik::scanner_manager {

// Function codes of ScannerCall that the system uses.
enum FunctionCode : uint16_t {
  kOpenScanner = 0,
  kCapabilities = 1,
  kAreaAndModes = 2,
  kStartScan = 3,
  kReadLines = 4,
  kEndScan = 5,
  kNotOfferedRemotely = 6,
  kQueryOption = 8,
  kDeviceSetting = 9,  // two values the device keeps; forwarded as they are
  kQueryFeeder = 10,
  kScanSetup = 11,
  kImageToFile = 14,
  kQueryDeviceInfo = 18,
  kSlotCount = 20,
  kSelectSlot = 21,
  kQueryMode = 22,
  kScanTimeoutOption = 23,  // also sets or clears the client's scan time-out option
  kStoreCallerData = 24,    // 32 bytes the device keeps for the caller
  kFetchCallerData = 25,    // gives those 32 bytes back
  kStartScanWithProgress = 29,
  kDriverVersion = 33,
};

// Codes that succeed without doing anything.
constexpr bool is_no_op(uint16_t code) {
  switch (code) {
    case 12:
    case 13:
    case 15:
    case 16:
    case 17:
    case 99:
    case 100:
    case 101:  // clang-format off
      return true;  // clang-format on
    default:
      return false;
  }
}

// Status values. Callers test only the sign; these are the values written.
constexpr int32_t kStatusOk = 1;
constexpr int32_t kStatusFailed = -1;
constexpr int32_t kStatusPaperJam = -206;
constexpr int32_t kStatusNoScanner = -1000;
constexpr int32_t kStatusProtocolError = -1002;
constexpr int32_t kStatusOutOfMemory = -1007;
constexpr int32_t kStatusCancelled = -8000;

// Where a field sits in the i386 layout and in the 64-bit one.
struct Field {
  uint16_t i386;
  uint16_t wide;
};
struct U8 : Field {};
struct U16 : Field {};
struct U32 : Field {};
struct Pointer : Field {};

constexpr bool kWidePointers = sizeof(void*) == 8;
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "pointer fields are 4 or 8 bytes");
constexpr size_t offset_of(Field field) {
  return kWidePointers ? field.wide : field.i386;
}

// A block's size in both layouts.
struct BlockSize {
  uint16_t i386;
  uint16_t wide;
  constexpr size_t bytes() const { return kWidePointers ? wide : i386; }
};

// True when every field's 64-bit offset is its i386 offset plus 4 for each
// pointer field before it, and the 64-bit size grows by 4 per pointer.
constexpr bool follows_pointer_rule(std::initializer_list<Field> fields,
                                    std::initializer_list<Field> pointers, BlockSize size) {
  auto widened = [&](uint16_t i386) {
    unsigned grow = 0;
    for (Field p : pointers) grow += p.i386 < i386 ? 4 : 0;
    return i386 + grow;
  };
  for (Field f : fields)
    if (f.wide != widened(f.i386)) return false;
  for (Field p : pointers)
    if (p.wide != widened(p.i386)) return false;
  return size.wide == size.i386 + 4 * pointers.size();
}

// ---------------------------------------------------------------------------
// The tables. Each field reads {{i386 offset, 64-bit offset}}.

// Every block.
struct Header {
  static constexpr U16 kFunctionCode{{0, 0}};
  static constexpr U32 kStatus{{2, 2}};
};

// 0 open scanner (no pointer).
struct OpenLayout {
  static constexpr U16 kSlot{{12, 12}};        // in: chain position; out: slot index
  static constexpr U16 kDeviceCode{{14, 14}};  // in: device_code() of the chain entry
  static constexpr U16 kEquipment{{16, 16}};   // out: flags, see kEquipment* below
  static constexpr U16 kFirmware{{18, 18}};    // out: high byte major, low byte minor
  static constexpr U16 kOpenMode{{20, 20}};    // in: 1 = open for scanning; out: 0
  // out: entries of the four capability lists (kList below), 22 to 28
  static constexpr U16 kListCount[4] = {{{22, 22}}, {{24, 24}}, {{26, 26}}, {{28, 28}}};
  static constexpr U16 kReserved{{30, 30}};  // out: 0
  static constexpr BlockSize kSize{32, 32};
};

// 1 capabilities.
struct CapabilitiesLayout {
  static constexpr U16 kCapabilityValue{{10, 10}};
  static constexpr U16 kVersion{{12, 12}};  // 1
  // The caller's four lists (each may be null): an unused list, another,
  // the pass-through range (u32 minimum, maximum), the resolutions (u32
  // (optical << 16) | 6).
  static constexpr Pointer kList[4] = {{{14, 14}}, {{18, 22}}, {{22, 30}}, {{26, 38}}};
  static constexpr U16 kOpticalResolution{{30, 46}};
  static constexpr U16 kWord32{{32, 48}};      // 15
  static constexpr U16 kAreaFlags{{34, 50}};   // in: kAreaSecond, kAreaThird or kAreaMaximum
  static constexpr U16 kDepthFlags{{36, 52}};  // bit 7 = 8 bits, 9 = 10, 11 = 12, 13 = 14, 15 = 16
  static constexpr U16 kWord38{{38, 54}};      // 7
  static constexpr U32 kWord40{{40, 56}};      // 0
  static constexpr U16 kWord44{{44, 60}};      // 8
  static constexpr U16 kWord46{{46, 62}};      // 0
  static constexpr U16 kWord48{{48, 64}};      // 0
  static constexpr U16 kAreaWidth{{50, 66}};   // of the area kAreaFlags chose, 1/1000 inch
  static constexpr U16 kAreaLength{{52, 68}};
  static constexpr U16 kWord54{{54, 70}};       // 0
  static constexpr U16 kWord56{{56, 72}};       // 31
  static constexpr U16 kWord58{{58, 74}};       // 2
  static constexpr U16 kRequestWord{{60, 76}};  // 0x8B8D; the server sets kRequestBit before asking
  static constexpr U16 kExtraCapabilities{{62, 78}};
  static constexpr U16 kResolutionLimitX{{64, 80}};  // optical resolution; the server clears it first
  static constexpr U16 kResolutionLimitY{{66, 82}};
  static constexpr U16 kWord68{{68, 84}};  // 0
  static constexpr U16 kWord70{{70, 86}};  // 1
  static constexpr BlockSize kSize{72, 88};
};

// 2 area and modes, 3 start scan and 29 start scan with progress share one
// record: 2 fills it with the defaults, the caller edits it and hands it to 3
// or 29, which fill in the image geometry.
struct ScanLayout {
  static constexpr U16 kPixelsPerLine{{10, 10}};  // 2: maximum width; 3/29: pixels per line
  static constexpr U16 kLines{{12, 12}};          // 2: maximum length; 3/29: lines
  static constexpr U32 kPassThrough[3] = {{{38, 38}}, {{42, 42}}, {{46, 46}}};
  static constexpr U16 kDataType{{50, 50}};   // kDataTypeSingle or kDataTypeColour
  static constexpr U16 kScanFlags{{52, 52}};  // low byte: bit 1, 2 (source selector decides), 3
  static constexpr U16 kBits{{54, 54}};       // bits per channel
  static constexpr U16 kLineartFlag{{56, 56}};
  static constexpr U16 kWord58{{58, 58}};
  static constexpr U16 kWord60{{60, 60}};
  static constexpr U32 kWord62{{62, 62}};
  static constexpr U16 kResolution{{66, 66}};  // dpi
  static constexpr U16 kLeft{{68, 68}};        // area in 1/1000 inch
  static constexpr U16 kTop{{70, 70}};
  static constexpr U16 kRight{{72, 72}};
  static constexpr U16 kBottom{{74, 74}};
  static constexpr U16 kWord76{{76, 76}};
  static constexpr U32 kWord78{{78, 78}};
  static constexpr U16 kWord82{{82, 82}};
  static constexpr U16 kWord84{{84, 84}};
  static constexpr U16 kWord86{{86, 86}};
  static constexpr U16 kModeFlags{{88, 88}};  // kModeToneTable, 0x80, 0x100, ...
  static constexpr U32 kWord90{{90, 90}};
  static constexpr U16 kToneSizeCode{{94, 94}};  // tone_entries(code) per channel
  static constexpr Pointer kToneTable{{96, 96}};
  static constexpr U16 kDefaultResolutionX{{100, 104}};  // 2: optical resolution
  static constexpr U16 kDefaultResolutionY{{102, 106}};
  static constexpr U16 kPassThroughValue{{104, 108}};
  static constexpr U8 kSourceSelector{{106, 110}};         // 1 = the first source
  static constexpr Pointer kProgressCallback{{132, 136}};  // 29 only: ScanProgressFn
  static constexpr BlockSize kSize{110, 114};              // 2 and 3
  static constexpr BlockSize kProgressSize{136, 144};      // 29
};

// 4 read lines.
struct ReadLinesLayout {
  static constexpr Pointer kBuffer{{10, 10}};  // room for the lines asked
  static constexpr U16 kWanted{{14, 18}};      // in: lines wanted
  static constexpr U32 kLineCount{{14, 18}};   // the server's form: in the count, out the lines read
  static constexpr U32 kDelivered{{18, 22}};   // out: lines delivered
  static constexpr U32 kMore{{22, 26}};        // out: 0 = the image is complete; in (server): the count
  static constexpr BlockSize kSize{26, 30};
};

// 10 query feeder (no pointer).
struct FeederLayout {
  static constexpr U16 kFeederId{{10, 10}};  // handed on to function 11
  static constexpr U16 kWord12{{12, 12}};
  static constexpr U32 kCapabilities{{14, 14}};  // bit 0, 1: set-up options 1, 2; bit 2 or 3: option 3
  static constexpr U16 kWord18{{18, 18}};
  static constexpr U32 kWord20{{20, 20}};
  static constexpr BlockSize kSize{24, 24};
};

// 11 scan set-up (no pointer).
struct SetupLayout {
  static constexpr U16 kFeederId{{10, 10}};
  static constexpr U32 kFlags{{12, 12}};  // nonzero: file mode (the client); the feeder option (the server)
  static constexpr U16 kValue{{16, 16}};
  static constexpr BlockSize kSize{18, 18};
};

// 14 image to file.
struct ImageToFileLayout {
  static constexpr Pointer kPath{{10, 10}};           // zero-terminated file path
  static constexpr Pointer kColourProfile{{14, 18}};  // zero-terminated path, the server's call only
  static constexpr Pointer kProgress{{18, 26}};       // FileProgressFn, may be null
  static constexpr BlockSize kSize{22, 34};
};

// The small calls (no pointer unless named).
struct SmallLayout {
  static constexpr U16 kSettingValue{{10, 10}};      // 9: first value
  static constexpr U32 kSettingValue2{{12, 12}};     // 9: second value
  static constexpr U32 kDeviceInfo{{10, 10}};        // 18: out
  static constexpr U16 kSlotCount{{12, 12}};         // 20: out
  static constexpr U16 kSlot{{10, 10}};              // 21: in
  static constexpr U16 kMode{{10, 10}};              // 22: in, 1 or another mode
  static constexpr U16 kModeOffered{{12, 12}};       // 22: out, 1 or 0
  static constexpr U16 kTimeoutKind{{10, 10}};       // 23: in
  static constexpr U16 kTimeoutSet{{12, 12}};        // 23: in, low byte 1 = set the option
  static constexpr U16 kTimeoutValue{{14, 14}};      // 23: in
  static constexpr U16 kCallerDataSize{{10, 10}};    // 24: in, 32
  static constexpr Pointer kCallerData{{12, 12}};    // 24: in, 32 bytes
  static constexpr Pointer kCallerResult{{10, 10}};  // 25: out, 32 bytes
  static constexpr U16 kDriverVersion{{10, 10}};     // 33: out
  static constexpr BlockSize kSize{16, 16};
  static constexpr BlockSize kStoreSize{16, 20};  // 24
  static constexpr BlockSize kFetchSize{14, 18};  // 25
};

static_assert(follows_pointer_rule({OpenLayout::kSlot, OpenLayout::kReserved}, {}, OpenLayout::kSize));
static_assert(follows_pointer_rule({CapabilitiesLayout::kCapabilityValue,
                                    CapabilitiesLayout::kVersion,
                                    CapabilitiesLayout::kOpticalResolution,
                                    CapabilitiesLayout::kWord32,
                                    CapabilitiesLayout::kAreaFlags,
                                    CapabilitiesLayout::kDepthFlags,
                                    CapabilitiesLayout::kWord38,
                                    CapabilitiesLayout::kWord40,
                                    CapabilitiesLayout::kWord44,
                                    CapabilitiesLayout::kWord46,
                                    CapabilitiesLayout::kWord48,
                                    CapabilitiesLayout::kAreaWidth,
                                    CapabilitiesLayout::kAreaLength,
                                    CapabilitiesLayout::kWord54,
                                    CapabilitiesLayout::kWord56,
                                    CapabilitiesLayout::kWord58,
                                    CapabilitiesLayout::kRequestWord,
                                    CapabilitiesLayout::kExtraCapabilities,
                                    CapabilitiesLayout::kResolutionLimitX,
                                    CapabilitiesLayout::kResolutionLimitY,
                                    CapabilitiesLayout::kWord68,
                                    CapabilitiesLayout::kWord70},
                                   {CapabilitiesLayout::kList[0], CapabilitiesLayout::kList[1],
                                    CapabilitiesLayout::kList[2], CapabilitiesLayout::kList[3]},
                                   CapabilitiesLayout::kSize));
static_assert(follows_pointer_rule(
    {ScanLayout::kPixelsPerLine, ScanLayout::kLines, ScanLayout::kPassThrough[2], ScanLayout::kDataType,
     ScanLayout::kScanFlags, ScanLayout::kBits, ScanLayout::kResolution, ScanLayout::kBottom,
     ScanLayout::kModeFlags, ScanLayout::kWord90, ScanLayout::kToneSizeCode, ScanLayout::kDefaultResolutionX,
     ScanLayout::kDefaultResolutionY, ScanLayout::kPassThroughValue, ScanLayout::kSourceSelector},
    {ScanLayout::kToneTable}, ScanLayout::kSize));
static_assert(follows_pointer_rule({ScanLayout::kSourceSelector},
                                   {ScanLayout::kToneTable, ScanLayout::kProgressCallback},
                                   ScanLayout::kProgressSize));
static_assert(follows_pointer_rule({ReadLinesLayout::kWanted, ReadLinesLayout::kDelivered,
                                    ReadLinesLayout::kMore},
                                   {ReadLinesLayout::kBuffer}, ReadLinesLayout::kSize));
static_assert(follows_pointer_rule({},
                                   {ImageToFileLayout::kPath, ImageToFileLayout::kColourProfile,
                                    ImageToFileLayout::kProgress},
                                   ImageToFileLayout::kSize));
static_assert(follows_pointer_rule({SmallLayout::kCallerDataSize}, {SmallLayout::kCallerData},
                                   SmallLayout::kStoreSize));
static_assert(follows_pointer_rule({}, {SmallLayout::kCallerResult}, SmallLayout::kFetchSize));

// Values of the fields above.
constexpr uint16_t kEquipmentFlatbed = 0x01;     // always set
constexpr uint16_t kEquipmentSecondArea = 0x04;  // capabilities are asked for the second area
constexpr uint16_t kEquipmentAdapter = 0x20;
constexpr uint16_t kEquipmentFeeder = 0x40;
constexpr uint16_t kEquipmentFeature80 = 0x80;
constexpr uint16_t kOpenForScanning = 1;
constexpr uint16_t kAreaMaximum = 0x01;
constexpr uint16_t kAreaSecond = 0x08;
constexpr uint16_t kAreaThird = 0x10;
constexpr uint16_t kRequestBit = 0x8000;
constexpr uint16_t kDataTypeSingle = 1;
constexpr uint16_t kDataTypeColour = 14;
constexpr uint16_t kModeToneTable = 0x0008;
constexpr uint16_t kModeDefault = 0x0020;

// The largest block of any function code in this build's layout.
constexpr size_t kLargestBlock = ScanLayout::kProgressSize.bytes();

// Smallest block each function code reads or writes (bytes) in this build's
// layout; a caller must pass at least this much.
constexpr size_t min_block_size(uint16_t code) {
  switch (code) {
    case kOpenScanner:
      return OpenLayout::kSize.bytes();
    case kCapabilities:
      return CapabilitiesLayout::kSize.bytes();
    case kAreaAndModes:
    case kStartScan:
      return ScanLayout::kSize.bytes();
    case kStartScanWithProgress:
      return ScanLayout::kProgressSize.bytes();
    case kReadLines:
      return ReadLinesLayout::kSize.bytes();
    case kQueryFeeder:
      return FeederLayout::kSize.bytes();
    case kScanSetup:
      return SetupLayout::kSize.bytes();
    case kImageToFile:
      return ImageToFileLayout::kSize.bytes();
    case kStoreCallerData:
      return SmallLayout::kStoreSize.bytes();
    case kFetchCallerData:
      return SmallLayout::kFetchSize.bytes();
    case kDeviceSetting:
    case kScanTimeoutOption:
    case kQueryDeviceInfo:
    case kSlotCount:
    case kSelectSlot:
    case kQueryMode:
    case kDriverVersion:
      return SmallLayout::kSize.bytes();
    default:
      return 6;
  }
}

// ---------------------------------------------------------------------------
// Views.

// Access to one block's fields in this build's layout.
class BlockView {
 public:
  explicit BlockView(uint8_t* block) : block_(block) {}
  uint8_t* data() const { return block_; }

  uint16_t code() const { return get(Header::kFunctionCode); }
  void set_code(uint16_t code) { set(Header::kFunctionCode, code); }
  int32_t status() const { return static_cast<int32_t>(get(Header::kStatus)); }
  void set_status(int32_t status) { set(Header::kStatus, static_cast<uint32_t>(status)); }

  uint8_t get(U8 f) const { return block_[offset_of(f)]; }
  uint16_t get(U16 f) const {
    const uint8_t* p = block_ + offset_of(f);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  uint32_t get(U32 f) const {
    const uint8_t* p = block_ + offset_of(f);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  void set(U8 f, uint8_t v) { block_[offset_of(f)] = v; }
  void set(U16 f, uint16_t v) {
    uint8_t* p = block_ + offset_of(f);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  void set(U32 f, uint32_t v) {
    uint8_t* p = block_ + offset_of(f);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // A pointer field, read as an address of this process.
  template <typename T>
  T* pointer(Pointer f) const {
    uintptr_t address = 0;
    const uint8_t* p = block_ + offset_of(f);
    for (size_t i = 0; i < sizeof(void*); ++i) address |= static_cast<uintptr_t>(p[i]) << (8 * i);
    return reinterpret_cast<T*>(address);
  }
  void set_pointer(Pointer f, const void* pointer) {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    uint8_t* p = block_ + offset_of(f);
    for (size_t i = 0; i < sizeof(void*); ++i) p[i] = static_cast<uint8_t>(address >> (8 * i));
  }
  // Function pointers (progress callbacks) travel in pointer fields too.
  template <typename Fn>
  Fn function(Pointer f) const {
    return reinterpret_cast<Fn>(pointer<void>(f));
  }
  template <typename Fn>
  void set_function(Pointer f, Fn fn) {
    set_pointer(f, reinterpret_cast<const void*>(fn));
  }

 private:
  uint8_t* block_;
};

// One typed view per function code: the layout's names on a BlockView.
struct OpenBlock : BlockView, OpenLayout {
  using BlockView::BlockView;
};
struct CapabilitiesBlock : BlockView, CapabilitiesLayout {
  using BlockView::BlockView;
};
struct ScanBlock : BlockView, ScanLayout {
  using BlockView::BlockView;
  uint16_t channels() const { return get(kDataType) == kDataTypeColour ? 3 : 1; }
  uint8_t scan_flags() const { return static_cast<uint8_t>(get(kScanFlags)); }
  void set_area(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
    set(kLeft, left), set(kTop, top), set(kRight, right), set(kBottom, bottom);
  }
};
struct ReadLinesBlock : BlockView, ReadLinesLayout {
  using BlockView::BlockView;
};
struct FeederBlock : BlockView, FeederLayout {
  using BlockView::BlockView;
};
struct SetupBlock : BlockView, SetupLayout {
  using BlockView::BlockView;
};
struct ImageToFileBlock : BlockView, ImageToFileLayout {
  using BlockView::BlockView;
};
struct SmallBlock : BlockView, SmallLayout {
  using BlockView::BlockView;
};

// The fixed words of the answers to 0, 1 and 2, written alike by every
// implementation of the manager (the virtual scanner, the remote client).
inline void write_fixed_open_answer(OpenBlock b) {
  b.set(OpenBlock::kOpenMode, 0);
  b.set(OpenBlock::kListCount[0], 1);
  b.set(OpenBlock::kListCount[1], 1);
  b.set(OpenBlock::kListCount[2], 2);
  b.set(OpenBlock::kListCount[3], 2);
  b.set(OpenBlock::kReserved, 0);
}
inline void write_fixed_capabilities_answer(CapabilitiesBlock b) {
  using L = CapabilitiesLayout;
  b.set(L::kVersion, 1);
  b.set(L::kWord32, 15);
  b.set(L::kWord38, 7);
  b.set(L::kWord40, 0);
  b.set(L::kWord44, 8);
  b.set(L::kWord46, 0);
  b.set(L::kWord48, 0);
  b.set(L::kWord54, 0);
  b.set(L::kWord56, 31);
  b.set(L::kWord58, 2);
  b.set(L::kRequestWord, 0x8B8D);
  b.set(L::kWord68, 0);
  b.set(L::kWord70, 1);
}
inline void write_fixed_area_answer(ScanBlock b) {
  using L = ScanLayout;
  b.set(L::kLineartFlag, 7);
  b.set(L::kWord58, 5);
  b.set(L::kWord60, 0);
  b.set(L::kWord62, 0);
  b.set(L::kLeft, 0);
  b.set(L::kTop, 0);
  b.set(L::kWord76, 0);
  b.set(L::kWord78, 0);
  b.set(L::kWord82, 0);
  b.set(L::kWord84, 2);
  b.set(L::kWord86, 2);
  b.set(L::kModeFlags, kModeDefault);
  b.set(L::kWord90, 0);
  b.set(L::kToneSizeCode, 0);
  b.set_pointer(L::kToneTable, nullptr);
}

}  // namespace talvik::scanner_manager
