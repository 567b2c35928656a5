#include "scanner_access/local_scanner.h"

#include <array>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/strings.h"
#include "scanner_access/client_messages.h"
#include "scanner_access/client_strings.h"

namespace talvik::client {
namespace {

namespace cb = talvik::command_block;

constexpr const char* kManagerEvent = "TalvikScannerManagerIsRunning";
// Large enough for every block the probe passes (function 2 writes up to 104).
constexpr size_t kProbeBlockSize = 256;
constexpr uint16_t kEquipmentBit2 = 0x04;
constexpr uint16_t kCapabilityFlagsWide = 8;
constexpr uint16_t kCapabilityFlagsPlain = 1;
constexpr uint16_t kModeOne = 1;
constexpr uint16_t kModeOther = 2;
constexpr uint8_t kOption80 = 0x80;
constexpr uint8_t kOptionAdapter = 0x20;
constexpr uint8_t kOptionFeeder = 0x40;

using Block = std::array<uint8_t, kProbeBlockSize>;

int32_t run(const LocalScanner& scanner, void* instance, Block& block, uint16_t code) {
  cb::set_function_code(block.data(), code);
  scanner.scanner_call(instance, nullptr, block.data());
  return cb::status(block.data());
}

// The highest chain position that holds a device, or -1.
int choose_position(const uint8_t* chain) {
  for (int i = static_cast<int>(kChainEntries) - 1; i >= 0; --i) {
    if (chain_entry(chain, static_cast<size_t>(i)).identifier != kNoDevice) return i;
  }
  return -1;
}

}  // namespace

bool LocalScanner::load(const std::filesystem::path& library_folder) {
  if (NamedEvent::exists(kManagerEvent)) {
    const std::string holder = local_manager_holder(host_settings_folder());
    show_text(format(text(kTextUsedBy).c_str(), holder.c_str()), MessageIcon::Error);
    return false;
  }
  busy_event_.create(kManagerEvent);
  if (!module_.load(library_folder / "Brovik32.so")) {
    log::info("no local scanner manager in %s", library_folder.c_str());
    return false;
  }
  return bind();
}

bool LocalScanner::bind() {
  // Looked up in this order; the first missing export makes the manager unusable.
  call_ = module_.function<ScannerCallFn>("ScannerCall");
  if (call_) show_probe_ = module_.function<ShowScsiProbeFn>("ShowScsiProbe");
  if (show_probe_) show_interface_ = module_.function<ShowInterfaceInfoFn>("ShowInterfaceInfo");
  if (show_interface_) show_info_ = module_.function<ShowScannerInfoFn>("ShowScannerInfo");
  if (show_info_) chain_ = module_.function<GetScsiChainInfoFn>("GetScsiChainInfo");
  if (chain_) paper_detect_ = module_.function<AutoPaperDetectFn>("AutoPaperDetect");
  if (paper_detect_) paper_sensor_ = module_.function<CheckPaperSensorFn>("vCheckPaperSensor");
  if (paper_sensor_) error_ = module_.function<GetErrorMsgFn>("GetErrorMsg");
  if (!error_) {
    log::warn("the local scanner manager lacks an export");
    call_ = nullptr;
    return false;
  }
  return true;
}

std::optional<protocol::ScannerInfoRecord> LocalScanner::probe(void* instance,
                                                               const std::string& computer_name) {
  std::array<uint8_t, kChainTableSize> chain{};
  chain_info(chain.data());
  const int position = choose_position(chain.data());
  if (position < 0) return std::nullopt;
  const ChainEntry entry = chain_entry(chain.data(), static_cast<size_t>(position));
  const uint16_t device_code = cb::device_code(entry.identifier);

  Block open{};
  cb::set_u16(open.data(), 12, static_cast<uint16_t>(position));
  cb::set_u16(open.data(), 14, device_code);
  cb::set_u16(open.data(), 20, 1);
  if (run(*this, instance, open, cb::kOpenScanner) < 0) return std::nullopt;
  const uint16_t equipment = cb::get_u16(open.data(), 16);

  Block slots{};
  const uint16_t slot_count =
      run(*this, instance, slots, cb::kSlotCount) < 0 ? 1 : cb::get_u16(slots.data(), 12);
  const uint16_t flags = (equipment & kEquipmentBit2) ? kCapabilityFlagsWide : kCapabilityFlagsPlain;
  Block option{};
  const bool option_present = run(*this, instance, option, cb::kQueryOption) >= 0;

  // Buffers of the capability call, sized by the counts the open call reported.
  std::vector<uint8_t> buffers[4];
  const size_t sizes[4] = {4u * cb::get_u16(open.data(), 22), 4u * cb::get_u16(open.data(), 24),
                           4u * cb::get_u16(open.data(), 26), 2u * cb::get_u16(open.data(), 28) + 2u};
  Block caps{};
  for (size_t i = 0; i < 4; ++i) {
    try {
      buffers[i].assign(sizes[i], 0);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    cb::set_ptr(caps.data(), 14 + 4 * i, buffers[i].empty() ? nullptr : buffers[i].data());
  }
  cb::set_u16(caps.data(), 34, flags);
  if (run(*this, instance, caps, cb::kCapabilities) < 0) return std::nullopt;
  Block area{};
  if (run(*this, instance, area, cb::kAreaAndModes) < 0) return std::nullopt;
  Block feeder{};
  run(*this, instance, feeder, cb::kQueryFeeder);
  Block mode{};
  cb::set_u16(mode.data(), 10, flags == kCapabilityFlagsPlain ? kModeOne : kModeOther);
  const bool mode_supported = run(*this, instance, mode, cb::kQueryMode) >= 0;

  protocol::ScannerInfoRecord r;
  const uint8_t options = static_cast<uint8_t>(equipment);
  r.set_slot_index(static_cast<uint16_t>(position));
  r.set_local(1);
  r.set_device_id(static_cast<uint16_t>(entry.identifier));
  r.set_model_name(std::string(entry.model, strnlen(entry.model, sizeof entry.model)));
  r.set_chain_value(entry.firmware);
  r.set_feature_a(options & kOption80);
  r.set_feature_b(options & kOptionAdapter);
  r.set_has_feeder(options & kOptionFeeder);
  r.set_has_adapter(options & kOptionAdapter);
  r.set_server_name(computer_name);
  const uint16_t width = cb::get_u16(caps.data(), 50);
  const uint16_t length = cb::get_u16(caps.data(), 52);
  r.set_max_width(width);
  r.set_max_length(length);
  r.set_second_area_width(width);
  r.set_second_area_length(length);
  r.set_third_area_width(width);
  r.set_third_area_length(length);
  r.set_optical_resolution(cb::get_u16(caps.data(), 30));
  r.set_prop2(cb::get_u16(caps.data(), 10));
  r.set_prop26(cb::get_u16(caps.data(), 36));
  r.set_prop28(cb::get_u16(caps.data(), 62));
  r.set_prop32(cb::get_u16(area.data(), 10));
  r.set_prop36(cb::get_u16(area.data(), 12));
  r.set_prop30(cb::get_u16(area.data(), 50));
  r.set_prop22(cb::get_u16(area.data(), 52));
  r.set_prop24(cb::get_u16(area.data(), 54));
  r.set_feeder_property(cb::get_u32(feeder.data(), 14) != 0 ? 1 : 0);
  r.set_mode_bits(mode_supported ? (flags == kCapabilityFlagsPlain ? 0x01 : 0x02) : 0);
  r.set_option_value(option_present ? 1 : 0);
  r.set_device_code(device_code);
  r.set_slot_count(slot_count);
  return r;
}

}  // namespace talvik::client
