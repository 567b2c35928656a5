/*
 * Drives the local scanner through the library's ScannerCall entry. load opens the two libraries
 * and checks their exports. enumerate picks a chain slot whose model is listed in the settings
 * file. full_open opens that slot and runs the queries whose results fill_properties reports.
 * refresh and select are the public ways into this sequence: each loads on demand, enumerates
 * again and unloads on failure, so ready_ true means a slot was opened and queried. Every block
 * goes through call, which marks the block failed when ScannerCall is not resolved.
 */
#include "sharing_server/local_scanner.h"

#include <cstdio>

#include "common/log.h"
#include "common/profile.h"

namespace talvik::hallbeck {

namespace cb = command_block;

namespace {

constexpr char kCommon[] = "Common";
constexpr char kSupportedKey[] = "OrvellaSupportedScanner";
// Values of "OrvellaSupportedScanner" read by the client library.
constexpr int kNoScanner = 0;
constexpr int kUnsupportedOnly = 1;
constexpr int kSupported = 2;
// The three capability queries of a full open, in order; the last one is the
// one whose other outputs the properties record reports.
constexpr uint16_t kAreaSecond = 8;
constexpr uint16_t kAreaThird = 16;
constexpr uint16_t kAreaMaximum = 1;
constexpr uint16_t kCapabilityRequestBit = 0x8000;
constexpr size_t kPathFieldMax = 254;

// Any address inside the program serves as its instance handle.
int instance_marker;

}  // namespace

ServerPaths ServerPaths::of_program() {
  return ServerPaths{executable_path().parent_path()};
}

LocalScanner::LocalScanner(ServerPaths paths, Hooks hooks)
    : paths_(std::move(paths)), hooks_(std::move(hooks)) {
  // The model list is read once, so later changes to the file need a new object.
  read_supported_models();
}

LocalScanner::~LocalScanner() {
  unload();
}

int32_t LocalScanner::call(Block& block) {
  if (scanner_call_ == nullptr) {
    // The status is also stored in the block, so callers that read block.status() see the failure
    // too.
    command_block::set_status(block.data(), cb::kStatusFailed);
    return cb::kStatusFailed;
  }
  // The library reports through the block; the status is read back from it, not from a return
  // value.
  scanner_call_(&instance_marker, nullptr, block.data());
  return block.status();
}

bool LocalScanner::query_feeder(Block& block) {
  block.clear(24);
  block.set_code(cb::kQueryFeeder);
  const bool ok = call(block) >= 0;
  // feeder_property_ falls back to 0 when the query fails.
  feeder_property_ = ok ? block.u32(14) : 0;
  return ok;
}

void LocalScanner::read_supported_models() {
  const auto file = paths_.orvella_ini();
  int count = profile::read_int(file, "SSModel", "ScannerCount", 0);
  // A negative count reads no model, and a count above the maximum reads only the maximum.
  count = std::clamp(count, 0, static_cast<int>(kMaxSupportedModels));
  models_.clear();
  for (int i = 0; i < count; ++i) {
    const std::string key = "Model" + std::to_string(i);
    models_.push_back(static_cast<uint16_t>(profile::read_int(file, "SSModel", key, 0)));
  }
}

bool LocalScanner::load() {
  // load gives up while an event of this name exists and creates it itself at the end, so only one
  // loader holds it at a time.
  if (NamedEvent::exists(kManagerEvent)) return false;
  const auto folder = paths_.scanners();
  // Libraries loaded by an earlier attempt are kept, so a retry after a later failure does not
  // load them again.
  if (!brovik_.loaded() && !brovik_.load(folder / "Brovik32.so")) return false;
  // All eight exports must be present; only three are called.
  for (const char* name : {"ScannerCall", "ShowScsiProbe", "ShowInterfaceInfo", "ShowScannerInfo",
                           "GetScsiChainInfo", "AutoPaperDetect", "vCheckPaperSensor", "GetErrorMsg"}) {
    if (brovik_.symbol(name) == nullptr) return false;
  }
  if (!heliot_.loaded() && !heliot_.load(folder / "Heliot32.so")) return false;
  if (heliot_.symbol("GetInterfaceInfo") == nullptr) return false;
  scanner_call_ = brovik_.function<ScannerCallFn>("ScannerCall");
  chain_info_ = brovik_.function<GetScsiChainInfoFn>("GetScsiChainInfo");
  check_sensor_ = brovik_.function<CheckPaperSensorFn>("vCheckPaperSensor");
  // The event is created last; if it fails, the libraries stay loaded but loaded_ stays false.
  if (!manager_event_.create(kManagerEvent)) return false;
  loaded_ = true;
  return true;
}

void LocalScanner::unload() {
  list14_.clear();
  list18_.clear();
  list22_.clear();
  list26_.clear();
  brovik_.unload();
  heliot_.unload();
  scanner_call_ = nullptr;
  chain_info_ = nullptr;
  check_sensor_ = nullptr;
  loaded_ = false;
  // After unload the slot is gone and ready_ is false, so the next refresh enumerates and opens in
  // full.
  current_slot_ = -1;
  scan_active_ = false;
  manager_event_.close();
  ready_ = false;
}

bool LocalScanner::model_supported(int32_t identifier) {
  // The identifier is cut to 16 bits before the lookup, since models_ holds 16-bit values.
  const auto id = static_cast<uint16_t>(identifier);
  const bool supported = std::find(models_.begin(), models_.end(), id) != models_.end();
  // Each check rewrites the key, so the last checked device decides its value.
  profile::write_int(paths_.orvella_ini(), kCommon, kSupportedKey, supported ? kSupported : kUnsupportedOnly);
  return supported;
}

void LocalScanner::enumerate() {
  if (chain_info_ == nullptr) return;
  chain_info_(chain_.data());
  current_slot_ = -1;
  bool any_present = false;
  // The scan runs from the last slot down, so the highest-numbered supported slot wins. For
  // example, supported devices at slots 2 and 5 give slot 5.
  for (int slot = static_cast<int>(kChainEntries) - 1; slot >= 0; --slot) {
    ChainEntry entry = chain_entry(slot);
    if (entry.identifier == kNoDevice) continue;
    any_present = true;
    if (model_supported(entry.identifier)) {
      current_slot_ = slot;
      return;
    }
    // An unsupported device counts as an empty position from now on.
    entry.identifier = kNoDevice;
    // Written back into chain_, so select later sees that slot as empty.
    set_chain_entry(chain_.data(), static_cast<size_t>(slot), entry);
  }
  // Reached only when no supported device was found.
  profile::write_int(paths_.orvella_ini(), kCommon, kSupportedKey,
                     any_present ? kUnsupportedOnly : kNoScanner);
}

int LocalScanner::open_slot() {
  // 0, not a negative status, when there is nothing to open. full_open passes this on, and refresh
  // and select treat it as failure.
  if (current_slot_ < 0 || scanner_call_ == nullptr) return 0;
  open_block_.clear(32);
  open_block_.set_code(cb::kOpenScanner);
  open_block_.set_u16(12, static_cast<uint16_t>(current_slot_));
  open_block_.set_u16(14, cb::device_code(chain_entry(current_slot_).identifier));
  open_block_.set_u16(20, 1);
  const int32_t status = call(open_block_);
  if (status < 0) return status;
  open_flags_ = open_block_.u16(16);
  Block count;
  count.set_code(cb::kSlotCount);
  // A failed count query is taken as a single slot.
  slot_count_ = call(count) < 0 ? 1 : count.u16(12);
  return 1;
}

bool LocalScanner::allocate_lists() {
  // Sized from the counts the open reported; a count of 0 still gets room.
  list14_.assign(open_block_.u16(22) + 1u, 0);
  list18_.assign(open_block_.u16(24) + 1u, 0);
  list22_.assign(open_block_.u16(26) + 1u, 0);
  list26_.assign(open_block_.u16(28) + 1u, 0);
  return true;
}

bool LocalScanner::capability_query(uint16_t flags) {
  Block& block = capabilities_block_;
  if (!allocate_lists()) return false;
  block.set_code(cb::kCapabilities);
  block.set_ptr(14, list14_.data());
  block.set_ptr(18, list18_.data());
  block.set_ptr(22, list22_.data());
  block.set_ptr(26, list26_.data());
  block.set_u16(34, flags);
  // Sets the request bit and keeps the block's other bits in that field.
  block.set_u16(60, block.u16(60) | kCapabilityRequestBit);
  block.set_u16(64, 0);
  if (call(block) < 0) return false;
  const Area area{block.u16(50), block.u16(52)};
  // Each area is stored by the query that produced it. kAreaMaximum runs last, so
  // capabilities_block_ keeps that query's other outputs.
  if (flags == kAreaSecond) area8_ = area;
  if (flags == kAreaThird) area16_ = area;
  if (flags == kAreaMaximum) area1_ = area;
  return true;
}

int LocalScanner::full_open(int slot) {
  current_slot_ = slot;
  const int opened = open_slot();
  if (opened != 1) return opened;
  Block option;
  option.set_code(cb::kQueryOption);
  option_present_ = call(option) >= 0;
  Block info;
  info.set_code(cb::kQueryInfo18);
  info18_ = call(info) >= 0 ? info.u32(10) : 0;
  Block driver;
  driver.set_code(cb::kDriverVersion);
  driver_version_ = call(driver) >= 0 ? driver.u16(10) : 0;
  Block feeder;
  // Only feeder_property_ is kept; the block itself is discarded.
  query_feeder(feeder);
  for (uint16_t flags : {kAreaSecond, kAreaThird, kAreaMaximum}) {
    if (!capability_query(flags)) return -1;
  }
  mode_bits_ = 0;
  // Each of modes 1 and 2 whose query answers 1 sets its own bit, so mode_bits_ ends in the range
  // 0..3.
  for (uint16_t mode : {1, 2}) {
    mode_block_.clear(16);
    mode_block_.set_code(cb::kQueryMode);
    mode_block_.set_u16(10, mode);
    if (call(mode_block_) >= 0 && mode_block_.u16(12) == 1) mode_bits_ |= static_cast<uint8_t>(mode);
  }
  // The slot is opened again after the queries, and its result is ignored. The area-and-modes call
  // below then decides full_open's result.
  open_slot();
  scan_block_.set_code(cb::kAreaAndModes);
  return call(scan_block_);
}

bool LocalScanner::health_check() {
  // check_sensor_ returning -1 is the failure; without a slot or the function the check fails too.
  return current_slot_ >= 0 && check_sensor_ != nullptr && check_sensor_() != -1;
}

void LocalScanner::refresh(bool keep) {
  // While busy, refresh changes nothing at all.
  if (hooks_.busy()) return;
  // keep skips the health check here, and below skips the full open when already ready.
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
    unload();
    return;
  }
  if (keep && ready_) return;
  if (full_open(current_slot_) > 0) {
    ready_ = true;
  } else {
    unload();
  }
}

bool LocalScanner::select(int slot) {
  // A scanner that is ready or loaded is not loaded again.
  if (!ready_ && !loaded_ && !load()) {
    ready_ = false;
    return false;
  }
  // The current slot is accepted as it is, without a new open.
  if (slot == current_slot_) return true;
  enumerate();
  // The range is checked before chain_entry reads the slot.
  const bool valid =
      slot >= 0 && slot < static_cast<int>(kChainEntries) && chain_entry(slot).identifier != kNoDevice;
  if (valid && full_open(slot) > 0) {
    ready_ = true;
    return true;
  }
  unload();
  return false;
}

// Every byte not set below stays 0. last is the kAreaMaximum query's block, because that query
// runs last in full_open.
void LocalScanner::fill_properties(std::span<uint8_t, kPropertiesSize> record) const {
  std::fill(record.begin(), record.end(), 0);
  uint8_t* r = record.data();
  const Block& last = capabilities_block_;
  cb::set_u16(r, 0, static_cast<uint16_t>(current_slot_));
  cb::set_u16(r, 2, last.u16(10));
  cb::set_u32(r, 4, area1_.width);
  cb::set_u32(r, 8, area1_.length);
  cb::set_u32(r, 12, area8_.width);
  cb::set_u32(r, 16, area8_.length);
  cb::set_u16(r, 20, last.u16(30));
  cb::set_u16(r, 22, scan_block_.u16(52));
  cb::set_u16(r, 24, scan_block_.u16(54));
  cb::set_u16(r, 26, last.u16(36));
  cb::set_u16(r, 28, last.u16(62));
  cb::set_u16(r, 30, scan_block_.u16(50));
  cb::set_u32(r, 32, scan_block_.u16(10));
  cb::set_u32(r, 36, scan_block_.u16(12));
  cb::set_u16(r, 40, option_present_ ? 1 : 0);
  cb::set_u16(r, 42, static_cast<uint16_t>(info18_));
  // Only the lowest capability bit is reported.
  r[46] = static_cast<uint8_t>(feeder_property_ & 1u);
  r[47] = (open_flags_ & kOptionFeeder) ? 1 : 0;
  r[48] = (open_flags_ & kOptionAdapter) ? 1 : 0;
  r[49] = 0;
  r[50] = mode_bits_;
  cb::set_u16(r, 51, area16_.width);
  cb::set_u16(r, 53, area16_.length);
  cb::set_u16(r, 55, driver_version_);
}

std::filesystem::path LocalScanner::colour_profile_path(uint16_t source_mode) const {
  // The system's colour profile folder stands in for "<Windows>\System\Color".
  static constexpr char kDefaultFolder[] = "/usr/share/color/icc";
  std::string folder =
      profile::read_string(paths_.kernel_ini(), "Path", "CMSPath", kDefaultFolder, kPathFieldMax);
  // A missing trailing slash is added, so the file name joins as a child of the folder.
  if (folder.empty() || folder.back() != '/') folder += '/';
  // Without a current slot the identifier is 0.
  const auto id = current_slot_ >= 0 ? static_cast<uint32_t>(chain_entry(current_slot_).identifier) : 0u;
  char name[32];
  // Source mode 1 uses the device's TK profile, and 2 uses the generic one. Any other mode uses
  // the RK profile. For example, identifier 0x1a2 with mode 0 gives QV1a2RK.ICM.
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
