/*
 * Binds the local scanner manager and describes its scanner by driving the manager's block
 * interface directly. load refuses when the named event shows that another program holds the
 * manager; otherwise it takes the event itself and binds the exports from Brovik32.so, which probe
 * needs. probe picks the highest occupied chain position and opens it. It then runs the
 * slot-count, option, capability, area, feeder and mode queries, each on its own zeroed block.
 * Their answers and the chain entry are folded into one ScannerInfoRecord.
 */
#include "scanner_access/local_scanner.h"

#include <array>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/scanner_manager/command_block.h"
#include "common/strings.h"
#include "scanner_access/client_messages.h"
#include "scanner_access/client_strings.h"

namespace talvik::client {
namespace {

namespace sm = talvik::scanner_manager;

constexpr const char* kManagerEvent = "TalvikScannerManagerIsRunning";
// Room for every block the probe passes, with a margin for a manager that
// writes more than the interface asks of it.
constexpr size_t kProbeBlockSize = 256;
static_assert(kProbeBlockSize >= sm::kLargestBlock);
constexpr uint16_t kModeOne = 1;
constexpr uint16_t kModeOther = 2;
constexpr uint8_t kModeOneBit = 0x01;
constexpr uint8_t kOtherModesBit = 0x02;

using Block = std::array<uint8_t, kProbeBlockSize>;

// Writes the command code into the block, hands the block to the manager and reads back the status
// the manager left in it; a negative status means failure.
int32_t run(const LocalScanner& scanner, void* instance, Block& block, uint16_t code) {
  sm::BlockView view(block.data());
  view.set_code(code);
  scanner.scanner_call(instance, nullptr, block.data());
  return view.status();
}

// The highest chain position that holds a device, or -1.
int choose_position(const uint8_t* chain) {
  // Scans downwards, so the highest occupied position wins: with devices at 2 and 5, position 5 is
  // chosen.
  for (int i = static_cast<int>(kChainEntries) - 1; i >= 0; --i) {
    if (chain_entry(chain, static_cast<size_t>(i)).identifier != kNoDevice) return i;
  }
  return -1;
}

}  // namespace

bool LocalScanner::load(const std::filesystem::path& library_folder) {
  // The event is held by whichever process loaded the manager, so its presence means the manager
  // is in use and nothing is bound.
  if (NamedEvent::exists(kManagerEvent)) {
    const std::string holder = local_manager_holder(host_settings_folder());
    show_text(format(text(kTextUsedBy).c_str(), holder.c_str()), MessageIcon::Error);
    return false;
  }
  // Taken before the module loads, and kept even when the load or the binding below fails.
  busy_event_.create(kManagerEvent);
  if (!module_.load(library_folder / "Brovik32.so")) {
    log::info("no local scanner manager in %s", library_folder.c_str());
    return false;
  }
  // Any missing export makes the manager unusable.
  const char* missing = nullptr;
  if (!exports_.bind(module_, &missing)) {
    log::warn("the local scanner manager lacks %s", missing ? missing : "an export");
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
  const uint16_t device_code = sm::device_code(entry.identifier);

  Block open{};
  sm::OpenBlock open_view(open.data());
  open_view.set(sm::OpenLayout::kSlot, static_cast<uint16_t>(position));
  open_view.set(sm::OpenLayout::kDeviceCode, device_code);
  open_view.set(sm::OpenLayout::kOpenMode, sm::kOpenForScanning);
  // The open call fills in the equipment word and the list counts read below, so it must run
  // first; its failure ends the probe.
  if (run(*this, instance, open, sm::kOpenScanner) < 0) return std::nullopt;
  const uint16_t equipment = open_view.get(sm::OpenLayout::kEquipment);

  Block slots{};
  // A failed slot-count query counts as one slot.
  const uint16_t slot_count = run(*this, instance, slots, sm::kSlotCount) < 0
                                  ? 1
                                  : sm::SmallBlock(slots.data()).get(sm::SmallLayout::kSlotCount);
  // The second-area equipment bit decides which area flag is given to the capability call and the
  // mode query.
  const uint16_t flags = (equipment & sm::kEquipmentSecondArea) ? sm::kAreaSecond : sm::kAreaMaximum;
  Block option{};
  const bool option_present = run(*this, instance, option, sm::kQueryOption) >= 0;

  // Buffers of the capability call, sized by the counts the open call reported:
  // 4 bytes a unit for the first three lists, 2 bytes a unit plus 2 for the fourth.
  std::vector<uint8_t> buffers[4];
  Block caps{};
  sm::CapabilitiesBlock caps_view(caps.data());
  for (size_t i = 0; i < 4; ++i) {
    const size_t count = open_view.get(sm::OpenLayout::kListCount[i]);
    try {
      // With a reported count of 3, each of the first three lists gets 12 bytes and the fourth
      // gets 8. A count of 0 leaves one of the first three lists empty, and it is passed as null,
      // while the fourth always has at least 2 bytes. The vectors stay alive until the capability
      // call returns.
      buffers[i].assign(i < 3 ? 4u * count : 2u * count + 2u, 0);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    caps_view.set_pointer(sm::CapabilitiesLayout::kList[i], buffers[i].empty() ? nullptr : buffers[i].data());
  }
  caps_view.set(sm::CapabilitiesLayout::kAreaFlags, flags);
  if (run(*this, instance, caps, sm::kCapabilities) < 0) return std::nullopt;
  Block area{};
  if (run(*this, instance, area, sm::kAreaAndModes) < 0) return std::nullopt;
  Block feeder{};
  // Its status is ignored: the block starts zeroed, so a call that writes nothing leaves the
  // feeder capabilities at 0.
  run(*this, instance, feeder, sm::kQueryFeeder);
  Block mode{};
  sm::SmallBlock(mode.data()).set(sm::SmallLayout::kMode, flags == sm::kAreaMaximum ? kModeOne : kModeOther);
  const bool mode_supported = run(*this, instance, mode, sm::kQueryMode) >= 0;

  using C = sm::CapabilitiesLayout;
  using A = sm::ScanLayout;
  const sm::ScanBlock area_view(area.data());
  protocol::ScannerInfoRecord r;
  // The feature bits are read from the low byte of the equipment word only.
  const uint8_t options = static_cast<uint8_t>(equipment);
  r.set_slot_index(static_cast<uint16_t>(position));
  r.set_local(1);
  r.set_device_id(static_cast<uint16_t>(entry.identifier));
  // The model field may fill its array with no terminator, so its length is bounded by the array
  // size.
  r.set_model_name(std::string(entry.model, strnlen(entry.model, sizeof entry.model)));
  r.set_chain_value(entry.firmware);
  r.set_feature_a(options & sm::kEquipmentFeature80);
  r.set_feature_b(options & sm::kEquipmentAdapter);
  r.set_has_feeder(options & sm::kEquipmentFeeder);
  r.set_has_adapter(options & sm::kEquipmentAdapter);
  r.set_server_name(computer_name);
  const uint16_t width = caps_view.get(C::kAreaWidth);
  const uint16_t length = caps_view.get(C::kAreaLength);
  r.set_max_width(width);
  r.set_max_length(length);
  r.set_second_area_width(width);
  r.set_second_area_length(length);
  r.set_third_area_width(width);
  r.set_third_area_length(length);
  r.set_optical_resolution(caps_view.get(C::kOpticalResolution));
  r.set_capability_value(caps_view.get(C::kCapabilityValue));
  r.set_depth_flags(caps_view.get(C::kDepthFlags));
  r.set_extra_capabilities(caps_view.get(C::kExtraCapabilities));
  r.set_max_pixels_per_line(area_view.get(A::kPixelsPerLine));
  r.set_max_lines(area_view.get(A::kLines));
  r.set_default_data_type(area_view.get(A::kDataType));
  r.set_default_scan_flags(area_view.get(A::kScanFlags));
  r.set_default_bits(area_view.get(A::kBits));
  r.set_feeder_property(sm::FeederBlock(feeder.data()).get(sm::FeederLayout::kCapabilities) != 0 ? 1 : 0);
  // This is 0 when the mode query failed; otherwise it is 0x01 or 0x02, according to the area flag
  // chosen above.
  r.set_mode_bits(mode_supported ? (flags == sm::kAreaMaximum ? kModeOneBit : kOtherModesBit) : 0);
  r.set_option_value(option_present ? 1 : 0);
  r.set_device_code(device_code);
  r.set_slot_count(slot_count);
  return r;
}

}  // namespace talvik::client
