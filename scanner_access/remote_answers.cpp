#include "scanner_access/remote_answers.h"

#include <cstring>

#include "common/command_block.h"
#include "scanner_access/client_strings.h"

namespace talvik::client {
namespace {

namespace cb = talvik::command_block;
using protocol::ScannerInfoRecord;

constexpr uint16_t kEquipmentBase = 0x01;  // always set: the flatbed
constexpr uint16_t kEquipmentFeeder = 0x40;
constexpr uint16_t kEquipmentAdapter = 0x20;
constexpr uint16_t kEquipment80 = 0x80;
constexpr uint16_t kCapabilityFlagSecondArea = 0x08;
constexpr uint16_t kCapabilityFlagThirdArea = 0x10;
constexpr uint32_t kFeederAnswer = 5;
constexpr uint8_t kModeOneBit = 0x01;
constexpr uint8_t kOtherModesBit = 0x02;
constexpr uint16_t kModeOne = 1;

void write_u32_at(uint8_t* block, size_t pointer_offset, size_t index, uint32_t value) {
  if (auto* target = cb::get_ptr<uint8_t>(block, pointer_offset)) cb::set_u32(target, 4 * index, value);
}

void answer_capabilities(uint8_t* block, const ScannerInfoRecord& r) {
  const uint16_t optical = r.optical_resolution();
  const uint16_t flags = cb::get_u16(block, 34);
  cb::set_u16(block, 10, r.prop2());
  cb::set_u16(block, 12, 1);
  write_u32_at(block, 14, 0, 0);
  write_u32_at(block, 18, 0, 0);
  write_u32_at(block, 22, 0, 0);
  write_u32_at(block, 22, 1, 0);
  write_u32_at(block, 26, 0, (static_cast<uint32_t>(optical) << 16) | 6);
  cb::set_u16(block, 30, optical);
  cb::set_u16(block, 32, 15);
  cb::set_u16(block, 36, r.prop26());
  cb::set_u16(block, 38, 7);
  cb::set_u32(block, 40, 0);
  cb::set_u16(block, 44, 8);
  cb::set_u16(block, 46, 0);
  cb::set_u16(block, 48, 0);
  uint16_t width = static_cast<uint16_t>(r.max_width());
  uint16_t length = static_cast<uint16_t>(r.max_length());
  if (flags & kCapabilityFlagSecondArea) {
    width = static_cast<uint16_t>(r.second_area_width());
    length = static_cast<uint16_t>(r.second_area_length());
  } else if (flags & kCapabilityFlagThirdArea) {
    width = r.third_area_width();
    length = r.third_area_length();
  }
  cb::set_u16(block, 50, width);
  cb::set_u16(block, 52, length);
  cb::set_u16(block, 54, 0);
  cb::set_u16(block, 56, 31);
  cb::set_u16(block, 58, 2);
  cb::set_u16(block, 60, 0x8B8D);
  cb::set_u16(block, 62, r.prop28());
  cb::set_u16(block, 64, optical);
  cb::set_u16(block, 66, optical);
  cb::set_u16(block, 68, 0);
  cb::set_u16(block, 70, 1);
}

void answer_area(uint8_t* block, const ScannerInfoRecord& r) {
  const uint16_t optical = r.optical_resolution();
  cb::set_u16(block, 10, r.prop32());
  cb::set_u16(block, 12, r.prop36());
  cb::set_u16(block, 50, r.prop30());
  cb::set_u16(block, 52, r.prop22());
  cb::set_u16(block, 54, r.prop24());
  cb::set_u16(block, 56, 7);
  cb::set_u16(block, 58, 5);
  cb::set_u16(block, 60, 0);
  cb::set_u32(block, 62, 0);
  cb::set_u16(block, 66, optical);
  cb::set_u16(block, 68, 0);
  cb::set_u16(block, 70, 0);
  cb::set_u16(block, 72, static_cast<uint16_t>(r.prop32() - 1));
  cb::set_u16(block, 74, static_cast<uint16_t>(r.prop36() - 1));
  cb::set_u16(block, 76, 0);
  cb::set_u32(block, 78, 0);
  cb::set_u16(block, 82, 0);
  cb::set_u16(block, 84, 2);
  cb::set_u16(block, 86, 2);
  cb::set_u16(block, 88, 0x20);
  cb::set_u32(block, 90, 0);
  cb::set_u16(block, 94, 0);
  cb::set_u32(block, 96, 0);
  cb::set_u16(block, 100, optical);
  cb::set_u16(block, 102, optical);
}

LocalAnswer answer_feeder(uint8_t* block, const ScannerInfoRecord& r) {
  cb::set_u16(block, 10, 0);
  cb::set_u16(block, 12, 0);
  cb::set_u32(block, 14, r.feeder_property() ? kFeederAnswer : 0);
  cb::set_u16(block, 18, 0);
  cb::set_u32(block, 20, 0);
  return {cb::kStatusOk};
}

LocalAnswer answer_mode(uint8_t* block, const ScannerInfoRecord& r) {
  const uint8_t bit = cb::get_u16(block, 10) == kModeOne ? kModeOneBit : kOtherModesBit;
  const bool supported = (r.mode_bits() & bit) != 0;
  cb::set_u16(block, 12, supported ? 1 : 0);
  return {supported ? cb::kStatusOk : cb::kStatusFailed};
}

}  // namespace

std::optional<LocalAnswer> answer_from_record(uint8_t* block, const ScannerInfoRecord& r) {
  switch (cb::function_code(block)) {
    case 1:
      answer_capabilities(block, r);
      return LocalAnswer{cb::kStatusOk};
    case 2:
      answer_area(block, r);
      return LocalAnswer{cb::kStatusOk};
    case 6:
      return LocalAnswer{cb::kStatusFailed};
    case 8:
      return LocalAnswer{r.option_value() > 0 ? cb::kStatusOk : cb::kStatusFailed};
    case 10:
      return answer_feeder(block, r);
    case 12:
    case 13:
    case 15:
    case 16:
    case 17:
    case 99:
    case 100:
    case 101:
      return LocalAnswer{cb::kStatusOk};
    case 18:
      cb::set_u32(block, 10, r.prop42());
      return LocalAnswer{cb::kStatusOk};
    case 20:
      cb::set_u16(block, 12, r.slot_count());
      return LocalAnswer{cb::kStatusOk};
    case 21:
      if (r.slot_count() > 1) return LocalAnswer{cb::kStatusOk};
      return LocalAnswer{cb::kStatusFailed, kTextIllegalSetting};
    case 22:
      return answer_mode(block, r);
    case 33:
      if (r.driver_version() == 0) return LocalAnswer{cb::kStatusFailed};
      cb::set_u16(block, 10, r.driver_version());
      return LocalAnswer{cb::kStatusOk};
    default:
      return std::nullopt;
  }
}

void answer_open(uint8_t* block, const ScannerInfoRecord& r, bool feature_80) {
  uint16_t equipment = kEquipmentBase;
  if (r.has_feeder()) equipment |= kEquipmentFeeder;
  if (r.has_adapter()) equipment |= kEquipmentAdapter;
  if (feature_80) equipment |= kEquipment80;
  cb::set_u16(block, 12, r.slot_index());
  cb::set_u16(block, 16, equipment);
  cb::set_u16(block, 18, r.chain_value());
  cb::set_u16(block, 20, 0);
  cb::set_u16(block, 22, 1);
  cb::set_u16(block, 24, 1);
  cb::set_u16(block, 26, 2);
  cb::set_u16(block, 28, 2);
  cb::set_u16(block, 30, 0);
}

void fill_chain_remote(uint8_t* chain, const ScannerInfoRecord& r) {
  fill_chain_absent(chain);
  ChainEntry entry{};
  entry.identifier = r.device_id();
  const std::string model = r.model_name();
  std::memcpy(entry.model, model.data(), std::min(model.size(), sizeof entry.model - 1));
  entry.firmware = r.chain_value();
  entry.options =
      static_cast<uint16_t>((r.has_feeder() ? kOptionFeeder : 0) | (r.has_adapter() ? kOptionAdapter : 0));
  set_chain_entry(chain, 0, entry);
}

void fill_chain_absent(uint8_t* chain) {
  std::memset(chain, 0, kChainTableSize);
  ChainEntry absent{};
  absent.identifier = kNoDevice;
  for (size_t i = 0; i < kChainEntries; ++i) set_chain_entry(chain, i, absent);
}

}  // namespace talvik::client
