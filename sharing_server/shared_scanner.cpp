/*
 * Loads the scanner manager Brovik32.so and the interface library Heliot32.so from the scanners
 * folder, picks a connected model listed in [SSModel] of Orvella.ini and opens it. While opening,
 * it caches the capability replies that fill_properties copies into the protocol record. refresh
 * and select drive the sequence load, enumerate, full_open; unload resets all of it, and every
 * failure path ends in unload. Every manager command goes through call, which keeps the last
 * negative status for failure_text. report logs each change of the not-serving reason once, and
 * the named manager event, created on load, shows other programs on the PC that the manager is
 * held.
 */
#include "sharing_server/shared_scanner.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "common/log.h"
#include "common/profile.h"

namespace talvik::hallbeck {

namespace sm = scanner_manager;

namespace {

constexpr char kCommon[] = "Common";
constexpr char kSupportedKey[] = "OrvellaSupportedScanner";
// Values of "OrvellaSupportedScanner" read by the client library.
constexpr int kNoScanner = 0;
constexpr int kUnsupportedOnly = 1;
constexpr int kSupported = 2;
// The three capability queries of a full open, in order; the last one is the
// one whose other outputs the properties record reports.
constexpr uint16_t kAreaQueries[] = {sm::kAreaSecond, sm::kAreaThird, sm::kAreaMaximum};
// The two modes function 22 is asked about; each offered one sets its bit.
constexpr uint16_t kQueriedModes[] = {1, 2};
// This is the maximum length given to the profile read of CMSPath.
constexpr size_t kPathFieldMax = 254;

// Any address inside the program serves as its instance handle.
int instance_marker;

// Identifiers of devices whose missing [SSModel] line was logged already.
std::set<int32_t> unlisted_reported;

}  // namespace

// The program folder is the parent directory of the executable, and every path in ServerPaths is
// built from it.
ServerPaths ServerPaths::of_program() {
  return ServerPaths{executable_path().parent_path()};
}

// The list of supported models is read here, before any load.
SharedScanner::SharedScanner(ServerPaths paths, Hooks hooks)
    : paths_(std::move(paths)), hooks_(std::move(hooks)) {
  read_supported_models();
}

SharedScanner::~SharedScanner() {
  unload();
}

// Without a bound manager, the block itself is marked failed, so callers that read block.status()
// see the same failure as the return value.
int32_t SharedScanner::call(CommandBlock& block) {
  if (manager_.scanner_call == nullptr) {
    block.as<sm::BlockView>().set_status(sm::kStatusFailed);
    return sm::kStatusFailed;
  }
  // The manager reports its status in the block. Only negative statuses overwrite last_failure_,
  // so a later success keeps the last failure text available.
  manager_.scanner_call(&instance_marker, nullptr, block.data());
  const int32_t status = block.status();
  if (status < 0) last_failure_ = status;
  return status;
}

std::string SharedScanner::failure_text() const {
  // The buffer has room beyond kErrorTextMax and is terminated by hand, so an unterminated message
  // is cut off. A missing export, no recorded failure, a failed lookup or an empty text all fall
  // back to the numeric status.
  char text[kErrorTextMax + 26] = {};
  if (manager_.get_error_msg == nullptr || last_failure_ >= 0 ||
      manager_.get_error_msg(text, last_failure_) < 0 || text[0] == '\0')
    return "the scanner gave no reason (status " + std::to_string(last_failure_) + ")";
  text[sizeof text - 1] = '\0';
  return text;
}

bool SharedScanner::query_feeder(CommandBlock& block) {
  block.clear();
  block.set_code(sm::kQueryFeeder);
  const bool ok = call(block) >= 0;
  // A failed query leaves the capabilities at 0, so fill_properties then reports no feeder
  // property.
  feeder_capabilities_ = ok ? block.as<sm::FeederBlock>().get(sm::FeederBlock::kCapabilities) : 0;
  return ok;
}

void SharedScanner::read_supported_models() {
  const auto file = paths_.orvella_ini();
  int count = profile::read_int(file, "SSModel", "ScannerCount", 0);
  // ScannerCount is clamped to 0..kMaxSupportedModels, and any missing Model<i> key reads as model
  // 0.
  count = std::clamp(count, 0, static_cast<int>(kMaxSupportedModels));
  models_.clear();
  for (int i = 0; i < count; ++i) {
    const std::string key = "Model" + std::to_string(i);
    models_.push_back(static_cast<uint16_t>(profile::read_int(file, "SSModel", key, 0)));
  }
}

void SharedScanner::report(const std::string& reason) {
  // Only changes are logged. Repeated refreshes with the same reason stay silent, and an empty
  // reason after a non-empty one logs the recovery once.
  if (reason == reason_) return;
  if (reason.empty()) {
    log::info("scanner ready: served again");
  } else {
    log::warn("not serving: %s", reason.c_str());
  }
  reason_ = reason;
}

bool SharedScanner::load_module(Module& module, const char* name) {
  // A module that is already loaded is kept, so a repeated load after a later failure does not
  // reload Brovik32.so.
  if (module.loaded()) return true;
  const auto file = paths_.scanners() / name;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    report(file.string() + " is missing: " +
           (std::string(name) == "Brovik32.so"
                ? "put the scanner manager there (the scanner driver, the SANE bridge Brovik32-sane.so or "
                  "the virtual scanner) under this name"
                : "put the interface library there (it comes with the scanner manager; the build lays "
                  "it in scanners/)"));
    return false;
  }
  if (!module.load(file)) {
    const char* why = ::dlerror();
    report(file.string() + " cannot be loaded (" + (why != nullptr ? why : "unknown error") +
           "): replace it with a working copy built for this machine");
    return false;
  }
  return true;
}

bool SharedScanner::load() {
  // This check runs before anything is loaded, so when another program holds the manager, neither
  // module is touched.
  if (NamedEvent::exists(kManagerEvent)) {
    report(
        "another program of this PC holds the scanner manager (a scanning application or Orvella's "
        "local scan): close it");
    return false;
  }
  if (!load_module(brovik_, "Brovik32.so")) return false;
  // All eight exports must be present; only three are called.
  sm::ManagerExports manager;
  const char* missing = nullptr;
  // When binding fails, only Brovik32.so has been loaded, so only it is unloaded.
  if (!manager.bind(brovik_, &missing)) {
    report((paths_.scanners() / "Brovik32.so").string() + " is incomplete: it has no export " +
           (missing != nullptr ? missing : "?") + "; it is not a scanner manager, put one there");
    brovik_.unload();
    return false;
  }
  // Heliot32.so is only checked for the GetInterfaceInfo export here; nothing in it is called.
  if (!load_module(heliot_, "Heliot32.so")) return false;
  if (heliot_.function<GetInterfaceInfoFn>("GetInterfaceInfo") == nullptr) {
    report((paths_.scanners() / "Heliot32.so").string() +
           " is incomplete: it has no export GetInterfaceInfo; put the interface library that comes with "
           "the scanner manager there");
    heliot_.unload();
    return false;
  }
  // The exports reach manager_ only after both modules pass their checks, so call() stays disabled
  // after any earlier failure.
  manager_ = manager;
  if (!manager_event_.create(kManagerEvent)) return false;
  loaded_ = true;
  return true;
}

void SharedScanner::unload() {
  // This resets everything that load, enumerate and full_open set, including ready_ and the event,
  // so the next refresh starts with a fresh load.
  unused_list_.clear();
  second_list_.clear();
  pass_through_range_.clear();
  resolutions_.clear();
  brovik_.unload();
  heliot_.unload();
  manager_ = {};
  loaded_ = false;
  current_slot_ = -1;
  scan_active_ = false;
  manager_event_.close();
  ready_ = false;
}

bool SharedScanner::model_supported(int32_t identifier) {
  // Only the low 16 bits of the identifier are compared with the list.
  const auto id = static_cast<uint16_t>(identifier);
  const bool supported = std::find(models_.begin(), models_.end(), id) != models_.end();
  // Each lookup writes OrvellaSupportedScanner: 2 for a listed model and 1 otherwise. When no slot
  // qualifies, enumerate then overwrites the value with 1 or 0.
  profile::write_int(paths_.orvella_ini(), kCommon, kSupportedKey, supported ? kSupported : kUnsupportedOnly);
  return supported;
}

void SharedScanner::enumerate() {
  if (manager_.get_scsi_chain_info == nullptr) return;
  manager_.get_scsi_chain_info(chain_.data());
  current_slot_ = -1;
  bool any_present = false;
  // Slots are scanned from the highest down, so the highest-numbered supported device wins. For
  // example, supported devices at slots 2 and 5 select slot 5.
  for (int slot = static_cast<int>(kChainEntries) - 1; slot >= 0; --slot) {
    ChainEntry entry = chain_entry(slot);
    if (entry.identifier == kNoDevice) continue;
    any_present = true;
    if (model_supported(entry.identifier)) {
      current_slot_ = slot;
      return;
    }
    // Once per identifier: the line that lets the user share this device.
    if (unlisted_reported.insert(entry.identifier).second) {
      // The suggested key index is the current list size, so the line appends. With 3 models
      // listed, it suggests Model3 and ScannerCount 4.
      log::warn(
          "scanner \"%.*s\" (identifier %d) is not listed: add Model%zu=%d to [SSModel] of %s and raise "
          "ScannerCount to %zu",
          static_cast<int>(strnlen(entry.model, sizeof entry.model)), entry.model, entry.identifier,
          models_.size(), entry.identifier, paths_.orvella_ini().string().c_str(), models_.size() + 1);
    }
    // An unsupported device counts as an empty position from now on.
    entry.identifier = kNoDevice;
    // Writing the blanked entry back into chain_ makes select reject that slot.
    set_chain_entry(chain_.data(), static_cast<size_t>(slot), entry);
  }
  profile::write_int(paths_.orvella_ini(), kCommon, kSupportedKey,
                     any_present ? kUnsupportedOnly : kNoScanner);
  // This is reached only when no slot qualified, and no_model_reason uses it to tell an empty
  // chain from unlisted models.
  any_device_ = any_present;
}

std::string SharedScanner::no_model_reason() const {
  if (!any_device_) {
    return "the scanner manager reports no scanner: connect the scanner and switch it on (the SANE bridge: "
           "name the device in scanners/SaneScanner.ini)";
  }
  return "no supported model: the scanner's model is not listed in [SSModel] of " +
         paths_.orvella_ini().string() + " (the line to add is logged above)";
}

int SharedScanner::open_slot() {
  // Returns 0 when there is nothing to open, the negative status when the open fails, and 1 on
  // success.
  if (current_slot_ < 0 || manager_.scanner_call == nullptr) return 0;
  open_block_.clear();
  auto open = open_block_.as<sm::OpenBlock>();
  open.set_code(sm::kOpenScanner);
  open.set(open.kSlot, static_cast<uint16_t>(current_slot_));
  open.set(open.kDeviceCode, sm::device_code(chain_entry(current_slot_).identifier));
  open.set(open.kOpenMode, sm::kOpenForScanning);
  const int32_t status = call(open_block_);
  if (status < 0) return status;
  // The equipment bits of the open reply give fill_properties its feeder and adapter flags.
  open_flags_ = open.get(open.kEquipment);
  CommandBlock count;
  count.set_code(sm::kSlotCount);
  // If the slot-count query fails, one slot is assumed.
  slot_count_ = call(count) < 0 ? 1 : count.as<sm::SmallBlock>().get(sm::SmallBlock::kSlotCount);
  return 1;
}

bool SharedScanner::allocate_lists() {
  // Sized from the counts the open reported; a count of 0 still gets room.
  const auto open = open_block_.as<sm::OpenBlock>();
  unused_list_.assign(open.get(open.kListCount[0]) + 1u, 0);
  second_list_.assign(open.get(open.kListCount[1]) + 1u, 0);
  pass_through_range_.assign(open.get(open.kListCount[2]) + 1u, 0);
  resolutions_.assign(open.get(open.kListCount[3]) + 1u, 0);
  return true;
}

bool SharedScanner::capability_query(uint16_t flags) {
  // The lists are reallocated for each query, so after full_open they hold the replies to the last
  // query, kAreaMaximum.
  if (!allocate_lists()) return false;
  auto b = capabilities_block_.as<sm::CapabilitiesBlock>();
  b.set_code(sm::kCapabilities);
  b.set_pointer(b.kList[0], unused_list_.data());
  b.set_pointer(b.kList[1], second_list_.data());
  b.set_pointer(b.kList[2], pass_through_range_.data());
  b.set_pointer(b.kList[3], resolutions_.data());
  b.set(b.kAreaFlags, flags);
  // capabilities_block_ is never cleared, so the OR keeps the request-word bits left by earlier
  // queries.
  b.set(b.kRequestWord, b.get(b.kRequestWord) | sm::kRequestBit);
  b.set(b.kResolutionLimitX, 0);
  if (call(capabilities_block_) < 0) return false;
  const Area area{b.get(b.kAreaWidth), b.get(b.kAreaLength)};
  // Each area is stored under the flag that asked for it; a reply to any other flag value is not
  // stored.
  if (flags == sm::kAreaSecond) second_area_ = area;
  if (flags == sm::kAreaThird) third_area_ = area;
  if (flags == sm::kAreaMaximum) maximum_area_ = area;
  return true;
}

int SharedScanner::full_open(int slot) {
  // open_slot reads current_slot_, so it is set first, and it stays set even when the open fails.
  current_slot_ = slot;
  const int opened = open_slot();
  // A 0 or negative status from the open is passed straight back, while a failed capability query
  // returns -1.
  if (opened != 1) return opened;
  CommandBlock option;
  option.set_code(sm::kQueryOption);
  option_present_ = call(option) >= 0;
  CommandBlock info;
  info.set_code(sm::kQueryDeviceInfo);
  device_info_ = call(info) >= 0 ? info.as<sm::SmallBlock>().get(sm::SmallBlock::kDeviceInfo) : 0;
  CommandBlock driver;
  driver.set_code(sm::kDriverVersion);
  driver_version_ = call(driver) >= 0 ? driver.as<sm::SmallBlock>().get(sm::SmallBlock::kDriverVersion) : 0;
  CommandBlock feeder;
  query_feeder(feeder);
  for (uint16_t flags : kAreaQueries) {
    if (!capability_query(flags)) return -1;
  }
  mode_bits_ = 0;
  for (uint16_t mode : kQueriedModes) {
    mode_block_.clear();
    auto b = mode_block_.as<sm::SmallBlock>();
    b.set_code(sm::kQueryMode);
    b.set(b.kMode, mode);
    // The mode values double as bits: mode 1 sets bit 0 and mode 2 sets bit 1, so both modes
    // offered give 3.
    if (call(mode_block_) >= 0 && b.get(b.kModeOffered) == 1) mode_bits_ |= static_cast<uint8_t>(mode);
  }
  // The slot is opened a second time, and the result of this open is not checked.
  open_slot();
  scan_block_.set_code(sm::kAreaAndModes);
  // scan_block_ gets only a new code and is never cleared. Its reply supplies the defaults that
  // fill_properties reads, and its status is the result of full_open.
  return call(scan_block_);
}

bool SharedScanner::health_check() {
  // The scanner counts as healthy only with a current slot and a paper-sensor export that does not
  // return -1.
  return current_slot_ >= 0 && manager_.check_paper_sensor != nullptr && manager_.check_paper_sensor() != -1;
}

void SharedScanner::refresh(bool keep) {
  // While hooks_.busy() is true, refresh changes nothing.
  if (hooks_.busy()) return;
  // keep skips the health check. When the check fails, the scanner is released through the hook
  // before unload, and the code below loads and opens it again.
  if (ready_ && !keep) {
    if (health_check()) return;
    log::warn("scanner health check failed; reopening");
    hooks_.release_scanner();
    unload();
  }
  if (!loaded_ && !load()) {
    ready_ = false;
    return;
  }
  enumerate();
  if (current_slot_ < 0) {
    report(no_model_reason());
    unload();
    return;
  }
  // With keep and a ready scanner, the chain is only enumerated again; the scanner is not
  // reopened.
  if (keep && ready_) return;
  if (full_open(current_slot_) > 0) {
    ready_ = true;
    report({});
  } else {
    report("the scanner could not be opened: " + failure_text() +
           "; check that it is switched on and connected, then restart Hallbeck");
    unload();
  }
}

bool SharedScanner::select(int slot) {
  // A manager that is already loaded is reused; load runs only when the scanner is neither ready
  // nor loaded.
  if (!ready_ && !loaded_ && !load()) {
    ready_ = false;
    return false;
  }
  // Selecting the current slot again returns true without reopening it.
  if (slot == current_slot_) return true;
  enumerate();
  // The slot must be in range and not blanked by enumerate, so a device whose model is not listed
  // cannot be selected.
  const bool valid =
      slot >= 0 && slot < static_cast<int>(kChainEntries) && chain_entry(slot).identifier != kNoDevice;
  if (valid && full_open(slot) > 0) {
    ready_ = true;
    return true;
  }
  // Any failure unloads everything and leaves current_slot_ at -1.
  unload();
  return false;
}

void SharedScanner::fill_properties(protocol::PropertiesRecord& r) const {
  const auto caps = capabilities_block_.as<sm::CapabilitiesBlock>();
  const auto scan = scan_block_.as<sm::ScanBlock>();  // the defaults of function 2
  // The record is reset first, so any field not set below keeps its default.
  r = protocol::PropertiesRecord{};
  r.set_slot_index(static_cast<uint16_t>(current_slot_));
  r.set_capability_value(caps.get(caps.kCapabilityValue));
  r.set_max_width(maximum_area_.width);
  r.set_max_length(maximum_area_.length);
  r.set_second_area_width(second_area_.width);
  r.set_second_area_length(second_area_.length);
  r.set_optical_resolution(caps.get(caps.kOpticalResolution));
  r.set_default_scan_flags(scan.get(scan.kScanFlags));
  r.set_default_bits(scan.get(scan.kBits));
  r.set_depth_flags(caps.get(caps.kDepthFlags));
  r.set_extra_capabilities(caps.get(caps.kExtraCapabilities));
  r.set_default_data_type(scan.get(scan.kDataType));
  r.set_max_pixels_per_line(scan.get(scan.kPixelsPerLine));
  r.set_max_lines(scan.get(scan.kLines));
  r.set_option_value(option_present_ ? 1 : 0);
  r.set_device_info(static_cast<uint16_t>(device_info_));
  // Only bit 0 of the feeder capabilities is reported.
  r.set_feeder_property(static_cast<uint8_t>(feeder_capabilities_ & 1u));
  r.set_has_feeder((open_flags_ & kOptionFeeder) ? 1 : 0);
  r.set_has_adapter((open_flags_ & kOptionAdapter) ? 1 : 0);
  r.set_status(0);
  r.set_mode_bits(mode_bits_);
  r.set_third_area_width(third_area_.width);
  r.set_third_area_length(third_area_.length);
  r.set_driver_version(driver_version_);
}

std::filesystem::path SharedScanner::colour_profile_path(uint16_t source_mode) const {
  // The system's colour profile folder stands in for "<Windows>\System\Color".
  static constexpr char kDefaultFolder[] = "/usr/share/color/icc";
  std::string folder =
      profile::read_string(paths_.kernel_ini(), "Path", "CMSPath", kDefaultFolder, kPathFieldMax);
  // A trailing slash is added so the name joins as a file; an empty CMSPath becomes "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  // Without a current slot, identifier 0 is used.
  const auto id = current_slot_ >= 0 ? static_cast<uint32_t>(chain_entry(current_slot_).identifier) : 0u;
  char name[32];
  // Mode 1 and any mode other than 2 put the identifier into the name in hex; for example,
  // identifier 26 gives QV1aTK.ICM or QV1aRK.ICM. Mode 2 uses one fixed name.
  if (source_mode == 1) {
    std::snprintf(name, sizeof name, "QV%xTK.ICM", static_cast<unsigned>(id));
  } else if (source_mode == 2) {
    std::snprintf(name, sizeof name, "QVGENRK.ICM");
  } else {
    std::snprintf(name, sizeof name, "QV%xRK.ICM", static_cast<unsigned>(id));
  }
  return folder + name;
}

}  // namespace talvik::hallbeck
