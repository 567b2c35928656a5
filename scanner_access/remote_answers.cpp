/*
 * Answers scanner-manager command blocks from a ScannerInfoRecord instead of asking the server,
 * and fills the scanner chain table. answer_from_record reads the block's function code and hands
 * the block to a filler for that code. Each filler writes record values into the caller's block
 * through a typed view, and the call returns a status, or nullopt for a code it does not answer.
 * answer_open builds the open answer, with the slot, the equipment bits and the firmware.
 * fill_chain_remote first marks every chain entry absent through fill_chain_absent, then
 * overwrites entry 0 from the record.
 */
#include "scanner_access/remote_answers.h"

#include <cstring>

#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "scanner_access/client_strings.h"

namespace talvik::client {
namespace {

namespace sm = talvik::scanner_manager;
using protocol::ScannerInfoRecord;

// Written as the feeder capability word when the record reports a feeder property, and 0
// otherwise.
constexpr uint32_t kFeederAnswer = 5;
// Mode 1 is checked against the 0x01 bit of the record's mode bits, and every other mode against
// the 0x02 bit.
constexpr uint8_t kModeOneBit = 0x01;
constexpr uint8_t kOtherModesBit = 0x02;
constexpr uint16_t kModeOne = 1;
// The pass-through list takes two values, every other list one.
constexpr size_t kPassThroughList = 2;
// Index of the resolution list. Its first word holds the optical resolution in the high 16 bits
// and kResolutionEntryLow in the low 16: an optical 600 gives 0x02580006.
constexpr size_t kResolutionList = 3;
constexpr uint32_t kResolutionEntryLow = 6;

// Word `index` of the caller's capability list `list`, when the caller gave one.
void write_list_word(const sm::CapabilitiesBlock& b, size_t list, size_t index, uint32_t value) {
  // A null list pointer means the caller gave no list, and nothing is written.
  auto* target = b.pointer<uint8_t>(sm::CapabilitiesLayout::kList[list]);
  if (!target) return;
  target += 4 * index;
  // Stores the word byte by byte, low byte first, so the target needs no alignment: 0x02580006
  // becomes bytes 06 00 58 02.
  for (size_t i = 0; i < 4; ++i) target[i] = static_cast<uint8_t>(value >> (8 * i));
}

void answer_capabilities(sm::CapabilitiesBlock b, const ScannerInfoRecord& r) {
  using L = sm::CapabilitiesLayout;
  const uint16_t optical = r.optical_resolution();
  const uint16_t flags = b.get(L::kAreaFlags);
  // Clears word 0 of lists 0 to 2, and the next line clears word 1 of the pass-through list, so
  // that list ends up with two zero words.
  for (size_t list = 0; list < kResolutionList; ++list) write_list_word(b, list, 0, 0);
  write_list_word(b, kPassThroughList, 1, 0);
  write_list_word(b, kResolutionList, 0, (static_cast<uint32_t>(optical) << 16) | kResolutionEntryLow);
  uint16_t width = static_cast<uint16_t>(r.max_width());
  uint16_t length = static_cast<uint16_t>(r.max_length());
  // The second area wins when both area flags are set. With neither flag set, the record's maximum
  // width and length are used, cut to 16 bits.
  if (flags & sm::kAreaSecond) {
    width = static_cast<uint16_t>(r.second_area_width());
    length = static_cast<uint16_t>(r.second_area_length());
  } else if (flags & sm::kAreaThird) {
    width = r.third_area_width();
    length = r.third_area_length();
  }
  b.set(L::kCapabilityValue, r.capability_value());
  b.set(L::kOpticalResolution, optical);
  b.set(L::kDepthFlags, r.depth_flags());
  b.set(L::kAreaWidth, width);
  b.set(L::kAreaLength, length);
  b.set(L::kExtraCapabilities, r.extra_capabilities());
  b.set(L::kResolutionLimitX, optical);
  b.set(L::kResolutionLimitY, optical);
  sm::write_fixed_capabilities_answer(b);
}

void answer_area(sm::ScanBlock b, const ScannerInfoRecord& r) {
  using L = sm::ScanLayout;
  const uint16_t optical = r.optical_resolution();
  b.set(L::kPixelsPerLine, r.max_pixels_per_line());
  b.set(L::kLines, r.max_lines());
  b.set(L::kDataType, r.default_data_type());
  b.set(L::kScanFlags, r.default_scan_flags());
  b.set(L::kBits, r.default_bits());
  b.set(L::kResolution, optical);
  // Right and bottom are the last pixel and line indices, inclusive: 2550 pixels per line gives a
  // right edge of 2549.
  b.set(L::kRight, static_cast<uint16_t>(r.max_pixels_per_line() - 1));
  b.set(L::kBottom, static_cast<uint16_t>(r.max_lines() - 1));
  b.set(L::kDefaultResolutionX, optical);
  b.set(L::kDefaultResolutionY, optical);
  sm::write_fixed_area_answer(b);
}

LocalAnswer answer_feeder(sm::FeederBlock b, const ScannerInfoRecord& r) {
  using L = sm::FeederLayout;
  b.set(L::kFeederId, 0);
  b.set(L::kWord12, 0);
  b.set(L::kCapabilities, r.feeder_property() ? kFeederAnswer : 0);
  b.set(L::kWord18, 0);
  b.set(L::kWord20, 0);
  return {sm::kStatusOk};
}

LocalAnswer answer_mode(sm::SmallBlock b, const ScannerInfoRecord& r) {
  // Sets kModeOffered to 1 and returns OK only when the record has the bit for the asked mode.
  // Otherwise it writes 0 and fails.
  const uint8_t bit = b.get(sm::SmallLayout::kMode) == kModeOne ? kModeOneBit : kOtherModesBit;
  const bool supported = (r.mode_bits() & bit) != 0;
  b.set(sm::SmallLayout::kModeOffered, supported ? 1 : 0);
  return {supported ? sm::kStatusOk : sm::kStatusFailed};
}

}  // namespace

std::optional<LocalAnswer> answer_from_record(uint8_t* block, const ScannerInfoRecord& r) {
  const uint16_t code = sm::BlockView(block).code();
  // No-op codes succeed before any block view is built or any field is touched.
  if (sm::is_no_op(code)) return LocalAnswer{sm::kStatusOk};
  sm::SmallBlock small(block);
  switch (code) {
    case sm::kCapabilities:
      answer_capabilities(sm::CapabilitiesBlock(block), r);
      return LocalAnswer{sm::kStatusOk};
    case sm::kAreaAndModes:
      answer_area(sm::ScanBlock(block), r);
      return LocalAnswer{sm::kStatusOk};
    case sm::kNotOfferedRemotely:
      return LocalAnswer{sm::kStatusFailed};
    case sm::kQueryOption:
      return LocalAnswer{r.option_value() > 0 ? sm::kStatusOk : sm::kStatusFailed};
    case sm::kQueryFeeder:
      return answer_feeder(sm::FeederBlock(block), r);
    case sm::kQueryDeviceInfo:
      small.set(sm::SmallLayout::kDeviceInfo, r.device_info());
      return LocalAnswer{sm::kStatusOk};
    case sm::kSlotCount:
      small.set(sm::SmallLayout::kSlotCount, r.slot_count());
      return LocalAnswer{sm::kStatusOk};
    case sm::kSelectSlot:
      // Slot selection succeeds only with more than one slot. Otherwise the last error text is set
      // to the illegal-setting text.
      if (r.slot_count() > 1) return LocalAnswer{sm::kStatusOk};
      return LocalAnswer{sm::kStatusFailed, kTextIllegalSetting};
    case sm::kQueryMode:
      return answer_mode(small, r);
    case sm::kDriverVersion:
      // A driver version of 0 fails and leaves the block unwritten.
      if (r.driver_version() == 0) return LocalAnswer{sm::kStatusFailed};
      small.set(sm::SmallLayout::kDriverVersion, r.driver_version());
      return LocalAnswer{sm::kStatusOk};
    default:
      return std::nullopt;
  }
}

void answer_open(uint8_t* block, const ScannerInfoRecord& r, bool feature_80) {
  // Flatbed is always set, and the feeder, adapter and feature-80 bits are ORed in as the record
  // and caller report them.
  uint16_t equipment = sm::kEquipmentFlatbed;
  if (r.has_feeder()) equipment |= sm::kEquipmentFeeder;
  if (r.has_adapter()) equipment |= sm::kEquipmentAdapter;
  if (feature_80) equipment |= sm::kEquipmentFeature80;
  sm::OpenBlock b(block);
  b.set(sm::OpenLayout::kSlot, r.slot_index());
  b.set(sm::OpenLayout::kEquipment, equipment);
  b.set(sm::OpenLayout::kFirmware, r.chain_value());
  sm::write_fixed_open_answer(b);
}

void fill_chain_remote(uint8_t* chain, const ScannerInfoRecord& r) {
  // Entries 1 onward must read as having no device, so the whole table is reset first.
  fill_chain_absent(chain);
  ChainEntry entry{};
  entry.identifier = r.device_id();
  const std::string model = r.model_name();
  // Copies at most size minus one bytes into the zero-initialised entry. A longer name is cut, and
  // the model field keeps a terminating zero.
  std::memcpy(entry.model, model.data(), std::min(model.size(), sizeof entry.model - 1));
  entry.firmware = r.chain_value();
  entry.options =
      static_cast<uint16_t>((r.has_feeder() ? kOptionFeeder : 0) | (r.has_adapter() ? kOptionAdapter : 0));
  set_chain_entry(chain, 0, entry);
}

void fill_chain_absent(uint8_t* chain) {
  // Zeroes the whole table first, so bytes not covered by any entry stay zero.
  std::memset(chain, 0, kChainTableSize);
  ChainEntry absent{};
  absent.identifier = kNoDevice;
  for (size_t i = 0; i < kChainEntries; ++i) set_chain_entry(chain, i, absent);
}

}  // namespace talvik::client
