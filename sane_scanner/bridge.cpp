/*
 * Serves the scanner manager's call blocks from a local SANE device. call guards against
 * exceptions and records the status; dispatch routes each function code to open, the capability
 * and area queries, a scan start, line reads, writing to a file, or small_call. A chain of local
 * devices is built from sane_get_devices and the settings file. Each device's option flags and
 * facts are cached by name, so queries and opens can be answered without taking a device another
 * program holds. A scan runs start (options, source, mode, depth, resolution, area, sane_start),
 * then read_lines or image_to_file until the last line, which calls end_scan. The device and its
 * lock stay held until release_if_idle finds them unused for the settings' delay.
 */
#include "sane_scanner/bridge.h"

#include <poll.h>
#include <sane/saneopts.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <thread>

#include "common/scanner_manager/exports.h"
#include "sane_scanner/backend_threads.h"
#include "virtual_scanner/jpeg_writer.h"

namespace talvik::sane_scanner {

namespace sm = scanner_manager;

namespace {

// One byte is kept back, so the model text in the zeroed entry always ends with a zero after
// strncpy.
constexpr size_t kModelMax = sizeof(ChainEntry::model) - 1;
constexpr uint16_t kFirmware = 0x0100;
constexpr uint32_t kPassThroughMax = 255;
constexpr uint32_t kResolutionEntryTag = 6;
// Function 10: set-up option 1 (file mode) always; option 3 with a feeder.
constexpr uint32_t kFeederCapsBase = 1;
constexpr uint32_t kFeederCapsFeeder = 4;
// An image whose length the device knows only at its end (hand scanners) or
// that comes in three passes is gathered whole before the first line goes
// out; larger ones are refused.
constexpr size_t kMaxBufferedImage = size_t{256} << 20;
// Upper bound for pixels, lines, area and resolution, which all go out in 16-bit fields.
constexpr uint32_t kMaxDimension = 65535;
// The value a progress callback returns to stop the scan.
constexpr int32_t kCancelRequest = -1;
// How long a cancel waits for the backend's reader to park (see backend_threads.h).
constexpr std::chrono::milliseconds kReaderParkLimit{2000};
// Source selector values of the scan block when its source bit is set.
constexpr uint8_t kSelectAdapter = 1;
constexpr uint8_t kSelectFeeder = 2;
// The bit of the scan flags that makes kSourceSelector count; without it, the settings' source or
// the flatbed is used.
constexpr uint8_t kSourceBit = 0x04;

const char* const kTextNotOpen = "Scanner not opened.";
const char* const kTextIllegal = "Illegal setting.";
const char* const kTextNoScan = "No scan in progress.";

// Strips spaces, tabs, CR and double quotes at both ends, so `Name = "x"` gives x and an all-blank
// text gives an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\"");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\"");
  return text.substr(first, last - first + 1);
}

bool same(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// Writes `value` as four little-endian bytes at 4 × `index`.
void store_list_value(uint8_t* list, size_t index, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) list[4 * index + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The mode names of the device for colour, grey and lineart.
struct Modes {
  std::string colour, gray, lineart;
};
// Compares names without regard to case, and the first name that contains a role's word wins that
// role. For example, {"Color", "Gray", "Lineart"} fills all three roles, while a list holding only
// "Halftone" fills none.
Modes classify_modes(const std::vector<std::string>& names) {
  Modes m;
  for (const std::string& name : names) {
    std::string l = name;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    auto has = [&](const char* part) { return l.find(part) != std::string::npos; };
    if ((has("color") || has("colour")) && m.colour.empty()) m.colour = name;
    if ((has("gray") || has("grey")) && m.gray.empty()) m.gray = name;
    if ((has("lineart") || has("binary") || has("black")) && m.lineart.empty()) m.lineart = name;
  }
  return m;
}

// Whole dots per inch of a resolution option's value.
uint32_t dpi_of(const SANE_Option_Descriptor* d, SANE_Word value) {
  // A fixed value is rounded to whole dpi, so 299.6 gives 300; an integer option, or no
  // descriptor, is taken as it stands.
  return d != nullptr && d->type == SANE_TYPE_FIXED ? static_cast<uint32_t>(SANE_UNFIX(value) + 0.5)
                                                    : static_cast<uint32_t>(value);
}

// State that image_to_file shares with file_row through write_jpeg's context pointer. `status`
// keeps the last read result so that a stop can be explained afterwards.
struct FileRows {
  SaneBridge* bridge;
  std::vector<uint8_t> line;
  uint32_t bits, channels;
  SANE_Status status = SANE_STATUS_GOOD;
  std::function<SANE_Status(uint8_t*)> next;
};

// Fetches one block line through `next` and widens it to 8-bit samples. The pixel count comes from
// the line length: 900 bytes of 8-bit RGB give 900×8/8/3 = 300 pixels. A false return stops the
// writer.
bool file_row(void* context, uint32_t, uint8_t* samples) {
  auto& f = *static_cast<FileRows*>(context);
  f.status = f.next(f.line.data());
  if (f.status != SANE_STATUS_GOOD) return false;
  const size_t pixels = f.line.size() * 8 / std::max<uint32_t>(f.bits, 1) / f.channels;
  if (f.bits == 1) {
    // 1-bit lines are lineart with a single channel, because start refuses 1-bit colour. Each bit,
    // most significant first, becomes 255 or 0.
    for (size_t i = 0; i < pixels; ++i) samples[i] = (f.line[i / 8] >> (7 - i % 8)) & 1u ? 255 : 0;
  } else if (f.bits == 16) {
    for (size_t k = 0; k < pixels * f.channels; ++k)
      samples[k] = static_cast<uint8_t>((f.line[2 * k] | f.line[2 * k + 1] << 8) * 255u / 65535u);
  } else {
    std::memcpy(samples, f.line.data(), pixels * f.channels);
  }
  return true;
}

}  // namespace

// Reads the settings text as INI. Sections and keys are matched without regard to case, and a
// later line overwrites an earlier one. Lines before any section, or without '=', are ignored.
BridgeSettings parse_bridge_settings(const std::string& text) {
  BridgeSettings s;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // Checked after trimming, so " [Device] " still opens a section.
    if (line.front() == '[' && line.back() == ']') {
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (same(section, "Device") && same(key, "Name")) s.device = value;
    if (same(section, "Device") && same(key, "Source")) s.source = value;
    if (same(section, "Device") && same(key, "LockFolder") && !value.empty()) s.lock_folder = value;
    if (same(section, "Device") && same(key, "ReleaseAfter")) {
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      // A negative or non-numeric value leaves the default in place; values above one day are
      // capped at 86400 seconds.
      if (end != value.c_str() && seconds >= 0)
        s.release_after = std::chrono::seconds(std::min(seconds, 86400L));
    }
    // Options keep their order and duplicates, and apply_options sets them in that order, so the
    // last line for an option wins.
    if (same(section, "Options") && !key.empty()) s.options.emplace_back(key, value);
  }
  return s;
}

SaneBridge::SaneBridge(std::filesystem::path settings_file) : settings_file_(std::move(settings_file)) {
  // The settings are read again by build_chain and by start, so edits take effect without a
  // restart.
  load_settings();
}

SaneBridge::~SaneBridge() {
  // The scan is cancelled while the device handle is still open, and sane_exit comes only after
  // the device is closed.
  end_scan();
  close_device();
  if (sane_ready_) sane_exit();
}

void SaneBridge::load_settings() {
  std::ifstream in(settings_file_);
  std::stringstream text;
  // A missing or unreadable file gives an empty text and so the default settings.
  text << in.rdbuf();
  settings_ = parse_bridge_settings(text.str());
}

bool SaneBridge::ensure_sane() {
  // A failed sane_init is not remembered and is tried again on the next call.
  if (!sane_ready_) sane_ready_ = sane_init(&sane_version_, nullptr) == SANE_STATUS_GOOD;
  return sane_ready_;
}

int32_t SaneBridge::fail(int32_t status, const std::string& text) {
  // The text is kept for error_message, which shows it for this status or for code 0.
  last_error_ = text;
  return status;
}

int32_t SaneBridge::fail_sane(SANE_Status status) {
  return fail(manager_status(status), status_text(status));
}

// Local devices only, so that a share never shares a network scanner again;
// the one the settings name, or all of them (at most seven) when none is named.
void SaneBridge::build_chain() {
  // Settings are reread, so a changed Name picks a different device on the next query.
  load_settings();
  chain_.clear();
  if (!ensure_sane()) return;
  const SANE_Device** list = nullptr;
  // SANE_TRUE asks for local devices only.
  if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || list == nullptr) return;
  for (const SANE_Device** d = list; *d != nullptr && chain_.size() < kChainEntries; ++d) {
    const std::string name = (*d)->name ? (*d)->name : "";
    if (!settings_.device.empty() && name != settings_.device) continue;
    ChainDevice entry;
    entry.name = name;
    entry.model = (*d)->model ? (*d)->model : name;
    entry.identifier = model_identifier((*d)->vendor ? (*d)->vendor : "", entry.model);
    auto cached = option_cache_.find(name);
    // Option flags are cached per device name for the life of the bridge, so later chains do not
    // touch the device again.
    if (cached == option_cache_.end()) {
      Sources s;
      bool known = true;
      if (device_.is_open() && device_.name() == name) {
        s = sources();
      } else if (!scanning_ && !scan_) {
        // Opened for good: the open that usually follows finds it ready (a
        // USB scanner's open may take long). One that another program holds
        // is looked at later.
        known = open_device(name) == SANE_STATUS_GOOD;
        if (known) s = sources();
      } else {
        // During a scan the scanning device must stay open, so another device is looked at through
        // its own lock and handle.
        DeviceLock probe_lock;
        SaneDevice probe;
        known = probe_lock.acquire(settings_.lock_folder, name) != DeviceLock::Result::kBusy &&
                probe.open(name) == SANE_STATUS_GOOD;
        if (known) s = classify_sources(probe.strings(SANE_NAME_SCAN_SOURCE));
      }
      const uint16_t options = static_cast<uint16_t>((s.feeder.empty() ? 0 : kOptionFeeder) |
                                                     (s.adapter.empty() ? 0 : kOptionAdapter));
      // A device that was busy or failed to open is not cached, so the next build_chain tries it
      // again; until then it shows no feeder or adapter.
      if (known) cached = option_cache_.emplace(name, options).first;
      entry.options = options;
    } else {
      entry.options = cached->second;
    }
    chain_.push_back(std::move(entry));
  }
}

void SaneBridge::chain_info(uint8_t* chain) {
  // Every query rebuilds the chain. Positions beyond the chain are filled with kNoDevice, so no
  // earlier entry lingers in the caller's block.
  build_chain();
  for (size_t position = 0; position < kChainEntries; ++position) {
    ChainEntry entry{};
    entry.identifier = kNoDevice;
    if (position < chain_.size()) {
      const ChainDevice& d = chain_[position];
      entry.identifier = d.identifier;
      std::strncpy(entry.model, d.model.c_str(), kModelMax);
      entry.firmware = kFirmware;
      entry.options = d.options;
    }
    set_chain_entry(chain, position, entry);
  }
}

int32_t SaneBridge::call(uint8_t* block) {
  sm::BlockView view(block);
  int32_t result = sm::kStatusFailed;
  try {
    // An exception ends any scan, so a half-read image cannot be continued after the failure.
    result = dispatch(view);
  } catch (const std::bad_alloc&) {
    end_scan();
    result = fail(sm::kStatusOutOfMemory, "Out of memory.");
  } catch (const std::exception&) {
    end_scan();
    result = fail(sm::kStatusFailed, "Internal scanner error.");
  }
  view.set_status(result);
  // Only failures are remembered, so error_message can match the code a caller passes back.
  if (result < 0) last_status_ = result;
  // Every call counts as use, which postpones release_if_idle.
  last_use_ = std::chrono::steady_clock::now();
  return result;
}

int32_t SaneBridge::dispatch(sm::BlockView block) {
  const uint16_t code = block.code();
  uint8_t* const data = block.data();
  if (sm::is_no_op(code)) return sm::kStatusOk;
  if (code == sm::kOpenScanner) return open(sm::OpenBlock(data));
  if (code == sm::kEndScan) {
    end_scan();
    return sm::kStatusOk;
  }
  // These codes are answered without an opened scanner.
  if (code == sm::kStoreCallerData || code == sm::kFetchCallerData || code == sm::kDeviceSetting ||
      code == sm::kScanSetup || code == sm::kScanTimeoutOption)
    return small_call(block, code);
  // Everything below needs a successful open first.
  if (open_name_.empty()) return fail(sm::kStatusFailed, kTextNotOpen);
  SANE_Status status = SANE_STATUS_GOOD;
  switch (code) {
    case sm::kCapabilities:
    case sm::kAreaAndModes: {
      const Facts* facts = current_facts(status);
      if (facts == nullptr) return fail_sane(status);
      return code == sm::kCapabilities ? capabilities(sm::CapabilitiesBlock(data), *facts)
                                       : area_and_modes(sm::ScanBlock(data), *facts);
    }
    case sm::kStartScan:
    case sm::kStartScanWithProgress:
      // The device may have been released while idle; a scan takes it back, or fails busy when
      // another program holds it.
      status = ensure_device();
      if (status != SANE_STATUS_GOOD) return fail_sane(status);
      return start(sm::ScanBlock(data), code == sm::kStartScanWithProgress);
    case sm::kReadLines:
      return read_lines(sm::ReadLinesBlock(data));
    case sm::kImageToFile:
      return image_to_file(sm::ImageToFileBlock(data));
    default:
      return small_call(block, code);
  }
}

int32_t SaneBridge::open(sm::OpenBlock b) {
  const uint16_t position = b.get(b.kSlot);
  // Open works even when chain_info was never called.
  if (chain_.empty()) build_chain();
  if (position >= chain_.size()) return fail(sm::kStatusFailed, "No scanner at this position.");
  const ChainDevice& d = chain_[position];
  if (b.get(b.kDeviceCode) != sm::device_code(d.identifier))
    return fail(sm::kStatusFailed, "Wrong device code.");
  // A device looked at before is not taken again for an open: what it said
  // then answers (also while another program holds it); a scan takes it.
  auto known = facts_.find(d.name);
  const SANE_Status status = known == facts_.end() ? open_device(d.name) : SANE_STATUS_GOOD;
  // Looked up again, because open_device may have just added facts for this name.
  known = facts_.find(d.name);
  // A busy device still opens when facts from an earlier look are known. Example: a scanner probed
  // once and now held by another program opens with its old equipment, and only a scan needs it
  // free.
  if (status != SANE_STATUS_GOOD && (status != SANE_STATUS_DEVICE_BUSY || known == facts_.end()))
    return fail_sane(status);
  open_position_ = position;
  open_name_ = d.name;
  b.set(b.kSlot, position);
  // `known` is valid here: success means either facts were already present or open_device stored
  // them.
  b.set(b.kEquipment, known->second.equipment);
  b.set(b.kFirmware, kFirmware);
  sm::write_fixed_open_answer(b);
  return sm::kStatusOk;
}

Sources SaneBridge::sources() const {
  return classify_sources(device_.strings(SANE_NAME_SCAN_SOURCE));
}

uint32_t SaneBridge::optical_resolution() const {
  const SANE_Option_Descriptor* d = device_.descriptor(device_.find(SANE_NAME_SCAN_RESOLUTION));
  const auto max = device_.maximum(SANE_NAME_SCAN_RESOLUTION);
  // 300 dpi when the device gives no maximum; never above 65535.
  return max ? std::min<uint32_t>(dpi_of(d, *max), kMaxDimension) : 300;
}

// The largest value of an area option, in thousandths of an inch.
uint32_t SaneBridge::max_area(const char* option) const {
  const SANE_Option_Descriptor* d = device_.descriptor(device_.find(option));
  const auto max = device_.maximum(option);
  if (d == nullptr || !max) return 0;
  uint32_t mil = 0;
  if (d->unit == SANE_UNIT_PIXEL) {
    // A pixel maximum is converted at the optical resolution: 2550 px at 300 dpi give 8500 mil.
    mil = static_cast<uint32_t>(uint64_t(std::max(*max, 0)) * 1000 /
                                std::max<uint32_t>(optical_resolution(), 1));
  } else if (d->type == SANE_TYPE_FIXED) {
    mil = fixed_mm_to_mil(*max);
  } else {
    // An integer is read as millimetres: 216 mm give 2160000/254 = 8503 mil.
    mil = static_cast<uint32_t>(uint64_t(std::max(*max, 0)) * 10000 / 254);
  }
  return std::min<uint32_t>(mil, kMaxDimension);
}

SANE_Status SaneBridge::open_device(const std::string& name) {
  last_use_ = std::chrono::steady_clock::now();
  // The same device already open keeps its handle and any running scan.
  if (device_.is_open() && device_.name() == name) return SANE_STATUS_GOOD;
  end_scan();
  close_device();
  // Only kBusy refuses; the device is then left closed, with no lock held.
  if (lock_.acquire(settings_.lock_folder, name) == DeviceLock::Result::kBusy) return SANE_STATUS_DEVICE_BUSY;
  const SANE_Status status = device_.open(name);
  if (status != SANE_STATUS_GOOD) {
    // The lock is held only while the device is actually open.
    lock_.release();
    return status;
  }
  // Facts are refreshed at each real open, so current_facts and open can answer later without the
  // device.
  facts_[name] = read_facts();
  return SANE_STATUS_GOOD;
}

// The device the caller opened, opened again after an idle release.
SANE_Status SaneBridge::ensure_device() {
  return open_device(open_name_);
}

void SaneBridge::close_device() {
  device_.close();
  lock_.release();
}

void SaneBridge::release_if_idle() {
  // Never during a scan, or while buffered lines are still waiting to be read.
  if (!device_.is_open() || scanning_ || scan_) return;
  if (std::chrono::steady_clock::now() - last_use_ < settings_.release_after) return;
  close_device();
}

SaneBridge::Facts SaneBridge::read_facts() const {
  Facts f;
  const Sources s = sources();
  // A flatbed is always reported; a feeder and an adapter are added when the source list names
  // them.
  f.equipment = sm::kEquipmentFlatbed;
  if (!s.feeder.empty()) f.equipment |= sm::kEquipmentFeeder;
  if (!s.adapter.empty()) f.equipment |= sm::kEquipmentAdapter;
  f.optical = optical_resolution();
  // Depths: 8 bits always (SANE's default); 16 when the depth option offers it.
  f.depth_flags = 0x0080;
  const auto depths = device_.word_list(SANE_NAME_BIT_DEPTH);
  if (std::find(depths.begin(), depths.end(), 16) != depths.end()) f.depth_flags = 0xAA80;
  f.width = max_area(SANE_NAME_SCAN_BR_X);
  f.length = max_area(SANE_NAME_SCAN_BR_Y);
  f.colour = !classify_modes(device_.strings(SANE_NAME_SCAN_MODE)).colour.empty();
  return f;
}

// The facts of the opened device: read now while it is open, else the ones
// kept from the last time, so that a query does not take a released device;
// it is opened only when nothing is known of it yet (null with `status` when
// that fails).
const SaneBridge::Facts* SaneBridge::current_facts(SANE_Status& status) {
  status = SANE_STATUS_GOOD;
  const auto known = facts_.find(open_name_);
  // While the device is open, its facts are read afresh and also stored for later.
  if (device_.is_open() && device_.name() == open_name_) return &(facts_[open_name_] = read_facts());
  if (known != facts_.end()) return &known->second;
  status = ensure_device();
  // ensure_device stores the facts through open_device, so the map entry exists on success.
  return status == SANE_STATUS_GOOD ? &facts_[open_name_] : nullptr;
}

int32_t SaneBridge::capabilities(sm::CapabilitiesBlock b, const Facts& f) {
  const uint32_t optical = f.optical;
  // The caller may pass null list pointers; each list is written only when given.
  if (auto* list = b.pointer<uint8_t>(b.kList[0])) store_list_value(list, 0, 0);
  if (auto* list = b.pointer<uint8_t>(b.kList[1])) store_list_value(list, 0, 0);
  if (auto* list = b.pointer<uint8_t>(b.kList[2])) {
    store_list_value(list, 0, 0);
    store_list_value(list, 1, kPassThroughMax);
  }
  if (auto* list = b.pointer<uint8_t>(b.kList[3]))
    store_list_value(list, 0, optical << 16 | kResolutionEntryTag);
  b.set(b.kCapabilityValue, 1);
  b.set(b.kOpticalResolution, static_cast<uint16_t>(optical));
  b.set(b.kDepthFlags, f.depth_flags);
  b.set(b.kAreaWidth, static_cast<uint16_t>(f.width));
  b.set(b.kAreaLength, static_cast<uint16_t>(f.length));
  b.set(b.kExtraCapabilities, 0);
  b.set(b.kResolutionLimitX, static_cast<uint16_t>(optical));
  b.set(b.kResolutionLimitY, static_cast<uint16_t>(optical));
  sm::write_fixed_capabilities_answer(b);
  return sm::kStatusOk;
}

int32_t SaneBridge::area_and_modes(sm::ScanBlock b, const Facts& f) {
  const auto optical = static_cast<uint16_t>(f.optical);
  const auto width = static_cast<uint16_t>(f.width);
  const auto length = static_cast<uint16_t>(f.length);
  const bool colour = f.colour;
  b.set(b.kPixelsPerLine, width);
  b.set(b.kLines, length);
  b.set(b.kDataType, colour ? sm::kDataTypeColour : sm::kDataTypeSingle);
  b.set(b.kScanFlags, 0);
  b.set(b.kBits, 8);
  b.set(b.kResolution, optical);
  sm::write_fixed_area_answer(b);
  // Right and bottom are the last unit included: a width of 8500 gives 8499; a width of 0 gives 0.
  b.set(b.kRight, static_cast<uint16_t>(width > 0 ? width - 1 : 0));
  b.set(b.kBottom, static_cast<uint16_t>(length > 0 ? length - 1 : 0));
  b.set(b.kDefaultResolutionX, optical);
  b.set(b.kDefaultResolutionY, optical);
  return sm::kStatusOk;
}

std::string SaneBridge::chosen_source(sm::ScanBlock b) const {
  const Sources s = sources();
  // A selector honoured only with the source bit set. Any other selector value, such as 0, falls
  // back to the settings' source or the flatbed.
  if (b.scan_flags() & kSourceBit) {
    const uint8_t selector = b.get(b.kSourceSelector);
    if (selector == kSelectAdapter) return s.adapter;
    if (selector == kSelectFeeder) return s.feeder;
  }
  return settings_.source.empty() ? s.flatbed : settings_.source;
}

// Options keep their values on the device (even across a close), so an
// option the settings no longer list gets back the value it had before.
void SaneBridge::restore_options() {
  // Erasing through the returned iterator keeps the loop valid while entries are removed.
  for (auto it = originals_.begin(); it != originals_.end();) {
    const bool listed = std::any_of(settings_.options.begin(), settings_.options.end(),
                                    [&](const auto& option) { return option.first == it->first; });
    if (listed) {
      ++it;
      continue;
    }
    if (const auto* word = std::get_if<SANE_Word>(&it->second)) {
      device_.set_word(it->first.c_str(), *word);
    } else {
      device_.set_text(it->first.c_str(), std::get<std::string>(it->second));
    }
    it = originals_.erase(it);
  }
}

// The [Options] of the settings, as the option types read them.
bool SaneBridge::apply_options() {
  for (const auto& [name, value] : settings_.options) {
    const SANE_Option_Descriptor* d = device_.descriptor(device_.find(name.c_str()));
    // Options the device does not have are skipped, not refused.
    if (d == nullptr) continue;
    // The first value seen is kept only once, so after many scans it is still the value the device
    // had before the bridge changed it.
    if (!originals_.count(name)) {
      if (d->type == SANE_TYPE_STRING) {
        if (auto text = device_.text(name.c_str())) originals_.emplace(name, *text);
      } else if (auto word = device_.word(name.c_str())) {
        originals_.emplace(name, *word);
      }
    }
    bool ok = true;
    if (d->type == SANE_TYPE_STRING) {
      ok = device_.set_text(name.c_str(), value);
    } else if (d->type == SANE_TYPE_BOOL) {
      // "yes" and "true" match without regard to case; "1" must match exactly. Anything else sets
      // false.
      ok = device_.set_word(name.c_str(), same(value, "yes") || same(value, "true") || value == "1");
    } else if (d->type == SANE_TYPE_FIXED) {
      // Text strtod cannot read becomes 0.
      ok = device_.set_word(name.c_str(), SANE_FIX(std::strtod(value.c_str(), nullptr)));
    } else if (d->type == SANE_TYPE_INT) {
      ok = device_.set_word(name.c_str(), static_cast<SANE_Word>(std::strtol(value.c_str(), nullptr, 10)));
    }
    // The comma operator records the error text and still returns false.
    if (!ok) return fail(sm::kStatusFailed, "Option refused: " + name), false;
  }
  return true;
}

// Source, mode, depth and resolution; false (with the error set) when the
// device cannot give what the block asks.
bool SaneBridge::apply_settings(sm::ScanBlock b, uint32_t& dpi) {
  // Options come first, so the source list and mode list seen below reflect them.
  if (!apply_options()) return false;
  const std::string source = chosen_source(b);
  // An explicit feeder or adapter that the device lacks is refused, rather than scanning the
  // flatbed instead.
  if (source.empty() && (b.scan_flags() & kSourceBit) && b.get(b.kSourceSelector) != 0)
    return fail(sm::kStatusFailed, "Source not available."), false;
  if (!source.empty() && !device_.set_text(SANE_NAME_SCAN_SOURCE, source))
    return fail(sm::kStatusFailed, "Source not available."), false;

  const uint16_t bits = b.get(b.kBits);
  const bool colour = b.get(b.kDataType) == sm::kDataTypeColour;
  if (bits != 1 && bits != 8 && bits != 16) return fail(sm::kStatusFailed, "Bit depth not supported."), false;
  if (colour && bits == 1) return fail(sm::kStatusFailed, "Bit depth not supported."), false;
  const Modes modes = classify_modes(device_.strings(SANE_NAME_SCAN_MODE));
  std::string mode = colour ? modes.colour : modes.gray;
  // 1-bit grey uses the lineart mode when the device has one; otherwise the grey mode is used at
  // depth 1.
  if (bits == 1 && !modes.lineart.empty()) mode = modes.lineart;
  if (mode.empty() || !device_.set_text(SANE_NAME_SCAN_MODE, mode))
    return fail(sm::kStatusFailed, "Mode not available."), false;
  if (!device_.set_word(SANE_NAME_BIT_DEPTH, bits))
    return fail(sm::kStatusFailed, "Bit depth not supported."), false;
  // Again: options that only the chosen mode activates.
  if (!apply_options()) return false;

  dpi = b.get(b.kResolution);
  if (dpi == 0) return fail(sm::kStatusFailed, "Illegal resolution."), false;
  for (const char* option :
       {SANE_NAME_SCAN_RESOLUTION, SANE_NAME_SCAN_X_RESOLUTION, SANE_NAME_SCAN_Y_RESOLUTION}) {
    const SANE_Option_Descriptor* d = device_.descriptor(device_.find(option));
    if (d == nullptr) continue;
    // The same whole dpi, in the option's own type.
    const SANE_Word wanted = d->type == SANE_TYPE_FIXED ? SANE_FIX(dpi) : static_cast<SANE_Word>(dpi);
    SANE_Word took = wanted;
    if (!device_.set_word(option, wanted, &took))
      return fail(sm::kStatusFailed, "Illegal resolution."), false;
    // dpi becomes what the device took for the main and X resolutions, and that value is reported
    // back by start. For example, 250 asked and 300 taken gives 300.
    if (std::strcmp(option, SANE_NAME_SCAN_Y_RESOLUTION) != 0) dpi = dpi_of(d, took);
  }
  return set_area(b, dpi);
}

bool SaneBridge::set_area(sm::ScanBlock b, uint32_t dpi) {
  const std::pair<const char*, uint16_t> area[] = {{SANE_NAME_SCAN_TL_X, b.get(b.kLeft)},
                                                   {SANE_NAME_SCAN_TL_Y, b.get(b.kTop)},
                                                   {SANE_NAME_SCAN_BR_X, b.get(b.kRight)},
                                                   {SANE_NAME_SCAN_BR_Y, b.get(b.kBottom)}};
  // Empty or inverted areas are refused before any option is set.
  if (area[0].second >= area[2].second || area[1].second >= area[3].second)
    return fail(sm::kStatusFailed, "Scan area out of range."), false;
  for (const auto& [option, mil] : area) {
    const SANE_Option_Descriptor* d = device_.descriptor(device_.find(option));
    if (d == nullptr) continue;
    SANE_Word value = 0;
    if (d->unit == SANE_UNIT_PIXEL) {
      // Pixel options use the resolution the device took, not the one asked for.
      value = mil_to_pixels(mil, dpi);
    } else if (d->type == SANE_TYPE_FIXED) {
      value = mil_to_fixed_mm(mil);
    } else {
      // Integer millimetres are truncated: 8500 mil gives 215 mm.
      value = static_cast<SANE_Word>(uint32_t{mil} * 254 / 10000);
    }
    if (!device_.set_word(option, value)) return fail(sm::kStatusFailed, "Scan area out of range."), false;
  }
  return true;
}

void SaneBridge::end_scan() {
  if (scanning_) {
    // A cancel right after sane_start (a read that failed at once) must not
    // stop the reader while it still sets itself up.
    wait_until_parked(backend_threads_, kReaderParkLimit);
    sane_cancel(device_.handle());
  }
  host_signals_.restore();
  scanning_ = false;
  backend_threads_.clear();
  scan_.reset();
}

// sane_start, noting the threads it started.
SANE_Status SaneBridge::start_device() {
  // Host handlers are captured before the first sane_start, then put back at once if sane_start
  // changed them.
  host_signals_.keep();
  const std::vector<pid_t> before = thread_ids();
  const SANE_Status status = sane_start(device_.handle());
  host_signals_.restore();
  // Appended, so the readers started for later frames of a three-pass scan are waited for too.
  const std::vector<pid_t> started = new_threads(before, thread_ids());
  backend_threads_.insert(backend_threads_.end(), started.begin(), started.end());
  return status;
}

int32_t SaneBridge::start(sm::ScanBlock b, bool with_progress) {
  end_scan();
  load_settings();
  // After the reload, options no longer listed get their first values back before the new ones are
  // set.
  restore_options();
  uint32_t dpi = 0;
  if (!apply_settings(b, dpi)) return sm::kStatusFailed;
  Scan scan;
  if ((b.get(b.kModeFlags) & sm::kModeToneTable) && b.get(b.kToneSizeCode) != 0) {
    const auto* table = b.pointer<const uint8_t>(b.kToneTable);
    if (table == nullptr) return fail(sm::kStatusFailed, "Illegal tone table.");
    // The table is built from the bits and channels the caller asked for; start refuses a device
    // that delivers anything else.
    scan.tone = ToneMap(table, sm::tone_entries(b.get(b.kToneSizeCode)), b.get(b.kBits), b.channels());
  }
  const SANE_Status started = start_device();
  if (started != SANE_STATUS_GOOD) return fail_sane(started);
  // Set right after sane_start, so every failure below cancels the device through end_scan.
  scanning_ = true;
  SANE_Parameters p{};
  if (sane_get_parameters(device_.handle(), &p) != SANE_STATUS_GOOD) {
    end_scan();
    return fail(sm::kStatusFailed, "The scanner gives no image size.");
  }
  const bool three_pass =
      p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
  scan.channels = p.format == SANE_FRAME_RGB || three_pass ? 3 : 1;
  scan.bits = static_cast<uint32_t>(p.depth);
  scan.pixels = static_cast<uint32_t>(std::max(p.pixels_per_line, 0));
  // block_bpl is the line as the caller gets it; sane_bpl may be longer, with padding that
  // read_block_lines drops.
  scan.block_bpl =
      sm::bytes_per_line(scan.pixels, static_cast<uint16_t>(scan.bits), static_cast<uint16_t>(scan.channels));
  scan.sane_bpl = static_cast<uint32_t>(std::max(p.bytes_per_line, 0));
  // Never an image other than the one asked for: a device that changed the
  // depth or the colour, or whose lines are not what they say, is refused.
  if (scan.bits != b.get(b.kBits) || scan.channels != b.channels() ||
      (p.format != SANE_FRAME_RGB && p.format != SANE_FRAME_GRAY && !three_pass)) {
    end_scan();
    return fail(sm::kStatusFailed, "The scanner changed the image type.");
  }
  // A three-pass frame carries one channel, so its lines need only a third of a block line.
  const uint32_t frame_bpl = three_pass ? scan.block_bpl / 3 : scan.block_bpl;
  if (scan.pixels == 0 || scan.pixels > kMaxDimension || scan.sane_bpl < frame_bpl ||
      (three_pass && scan.bits == 1)) {
    end_scan();
    return fail(sm::kStatusFailed, "Image size out of range.");
  }
  // Must be set before buffer_image and read_exact, which work on scan_.
  scan_ = std::move(scan);
  // An unknown length (lines < 0) and three separate passes are both gathered whole, so the line
  // count is known before the first line goes out.
  if (p.lines < 0 || three_pass) {
    const SANE_Status status = buffer_image(p);
    if (status != SANE_STATUS_GOOD) {
      end_scan();
      return status == SANE_STATUS_EOF ? fail(sm::kStatusFailed, "Image too large to buffer.")
                                       : fail_sane(status);
    }
  } else {
    scan_->lines = static_cast<uint32_t>(p.lines);
    // The first byte now, so that a jam or an empty feeder is a failed start.
    uint8_t first = 0;
    const SANE_Status status = read_exact(&first, 1);
    if (status != SANE_STATUS_GOOD) {
      end_scan();
      return status == SANE_STATUS_EOF ? fail(sm::kStatusFailed, "The scanner sent no image.")
                                       : fail_sane(status);
    }
    scan_->first_byte = first;
  }
  // Also catches a buffered image that came out with no whole line.
  if (scan_->lines == 0 || scan_->lines > kMaxDimension) {
    end_scan();
    return fail(sm::kStatusFailed, "Image size out of range.");
  }
  if (with_progress) {
    const auto progress = b.function<ScanProgressFn>(b.kProgressCallback);
    // The first report, at 0, lets the caller cancel before any line is read.
    if (progress != nullptr && progress(0, 0) == kCancelRequest) {
      end_scan();
      return fail(sm::kStatusCancelled, "The scan was cancelled.");
    }
  }
  b.set(b.kPixelsPerLine, static_cast<uint16_t>(scan_->pixels));
  b.set(b.kLines, static_cast<uint16_t>(scan_->lines));
  b.set(b.kDataType, scan_->channels == 3 ? sm::kDataTypeColour : sm::kDataTypeSingle);
  b.set(b.kBits, static_cast<uint16_t>(scan_->bits));
  b.set(b.kResolution, static_cast<uint16_t>(dpi));
  return sm::kStatusOk;
}

// Exactly `bytes` from sane_read (short only at the end of the image: EOF).
SANE_Status SaneBridge::read_exact(uint8_t* out, size_t bytes) {
  size_t done = 0;
  // The byte start read to check the device goes out first.
  if (bytes > 0 && scan_ && scan_->first_byte) {
    out[done++] = *scan_->first_byte;
    scan_->first_byte.reset();
  }
  while (done < bytes) {
    SANE_Int got = 0;
    // Asks for at most 2^30 bytes per call, which always fits a SANE_Int.
    const auto want = static_cast<SANE_Int>(std::min<size_t>(bytes - done, 1u << 30));
    const SANE_Status status = sane_read(device_.handle(), out + done, want, &got);
    if (status != SANE_STATUS_GOOD) return status;
    if (got == 0) {
      // Non-blocking devices answer "nothing yet": wait on their descriptor.
      SANE_Int fd = -1;
      if (sane_get_select_fd(device_.handle(), &fd) == SANE_STATUS_GOOD && fd >= 0) {
        pollfd pfd{fd, POLLIN, 0};
        // Waits at most 100 ms, then reads again, so a silent descriptor cannot stall the loop.
        poll(&pfd, 1, 100);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // A negative count is treated as nothing read.
    done += static_cast<size_t>(std::max(got, 0));
  }
  return SANE_STATUS_GOOD;
}

// `count` block lines straight into `out`; only padded SANE lines go
// through a line of their own.
SANE_Status SaneBridge::read_block_lines(uint8_t* out, uint32_t count) {
  Scan& s = *scan_;
  if (s.buffered) {
    // A buffered image is already converted and tone-mapped; the lines are only copied out.
    std::memcpy(out, s.image.data() + size_t{s.lines_done} * s.block_bpl, size_t{count} * s.block_bpl);
  } else if (s.sane_bpl == s.block_bpl) {
    const SANE_Status status = read_exact(out, size_t{count} * s.block_bpl);
    if (status != SANE_STATUS_GOOD) return status;
    to_block_samples(out, size_t{count} * s.block_bpl, static_cast<int>(s.bits));
  } else {
    // Padded lines go through their own buffer: with sane_bpl 3004 and block_bpl 3000, the last 4
    // bytes of each line are dropped.
    std::vector<uint8_t> line(s.sane_bpl);
    for (uint32_t k = 0; k < count; ++k) {
      const SANE_Status status = read_exact(line.data(), line.size());
      if (status != SANE_STATUS_GOOD) return status;
      to_block_samples(line.data(), s.block_bpl, static_cast<int>(s.bits));
      std::memcpy(out + size_t{k} * s.block_bpl, line.data(), s.block_bpl);
    }
  }
  // A buffered image had its tone applied in buffer_image, so it is not applied twice.
  if (s.tone.active() && !s.buffered)
    for (uint32_t k = 0; k < count; ++k) s.tone.apply(out + size_t{k} * s.block_bpl, s.pixels);
  return SANE_STATUS_GOOD;
}

// Reads the whole image (every frame of a three-pass scan) into memory as
// block lines. EOF as a result means "larger than the bound".
SANE_Status SaneBridge::buffer_image(const SANE_Parameters& first) {
  Scan& s = *scan_;
  const uint32_t sample_bytes = s.bits == 16 ? 2 : 1;
  std::vector<uint8_t> frame;
  SANE_Parameters p = first;
  for (int pass = 0;; ++pass) {
    frame.clear();
    uint8_t chunk[65536];
    for (;;) {
      SANE_Int got = 0;
      const SANE_Status status = sane_read(device_.handle(), chunk, sizeof chunk, &got);
      if (status == SANE_STATUS_EOF) break;
      if (status != SANE_STATUS_GOOD) return status;
      // Each of the three frames may hold at most a third of the bound, so the whole image stays
      // within it.
      if (frame.size() + static_cast<size_t>(got) >
          kMaxBufferedImage / (p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB ? 1 : 3))
        return SANE_STATUS_EOF;
      frame.insert(frame.end(), chunk, chunk + got);
      // A device with nothing ready yet gets 1 ms before the next read.
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // For example, 10000 bytes at 3004 per line give 3 lines.
    const uint32_t lines = static_cast<uint32_t>(frame.size() / s.sane_bpl);  // a cut last line is dropped
    if (p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) {
      s.lines = lines;
      s.image.resize(size_t{lines} * s.block_bpl);
      for (uint32_t y = 0; y < lines; ++y)
        std::memcpy(s.image.data() + size_t{y} * s.block_bpl, frame.data() + size_t{y} * s.sane_bpl,
                    s.block_bpl);
    } else {
      const size_t channel = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1 : 2;
      if (pass == 0) s.lines = lines;
      // The shortest frame sets the line count, so every kept line has all three channels.
      if (lines < s.lines) s.lines = lines;
      s.image.resize(size_t{s.lines} * s.block_bpl);
      for (uint32_t y = 0; y < s.lines; ++y)
        for (uint32_t x = 0; x < s.pixels; ++x)
          std::memcpy(s.image.data() + size_t{y} * s.block_bpl + (size_t{x} * 3 + channel) * sample_bytes,
                      frame.data() + size_t{y} * s.sane_bpl + size_t{x} * sample_bytes, sample_bytes);
    }
    if (p.last_frame) break;
    // More than three frames are refused.
    if (pass >= 2) return SANE_STATUS_INVAL;
    const SANE_Status next = start_device();
    if (next != SANE_STATUS_GOOD) return next;
    // Each later frame must match the first frame's depth and width, or the channels would not
    // line up.
    if (sane_get_parameters(device_.handle(), &p) != SANE_STATUS_GOOD ||
        static_cast<uint32_t>(p.depth) != s.bits || static_cast<uint32_t>(p.pixels_per_line) != s.pixels)
      return SANE_STATUS_INVAL;
  }
  // Conversion and tone run once over the whole image, after all frames are in.
  to_block_samples(s.image.data(), s.image.size(), static_cast<int>(s.bits));
  if (s.tone.active())
    for (uint32_t y = 0; y < s.lines; ++y) s.tone.apply(s.image.data() + size_t{y} * s.block_bpl, s.pixels);
  s.buffered = true;
  return SANE_STATUS_GOOD;
}

int32_t SaneBridge::read_lines(sm::ReadLinesBlock b) {
  if (!scan_) return fail(sm::kStatusFailed, kTextNoScan);
  const uint32_t wanted = b.get(b.kWanted);
  auto* buffer = b.pointer<uint8_t>(b.kBuffer);
  if (wanted > 0 && buffer == nullptr) return fail(sm::kStatusFailed, kTextIllegal);
  // Reads only what is left: asking for 50 lines with 20 left gives 20, and a request for 0 lines
  // reads nothing.
  const uint32_t count = std::min(wanted, scan_->lines - scan_->lines_done);
  const SANE_Status status = read_block_lines(buffer, count);
  // A reader thread may have reset the host's signal handlers during the read.
  host_signals_.restore();
  if (status != SANE_STATUS_GOOD) {
    end_scan();
    // An image that ends before its last line is not an image.
    return status == SANE_STATUS_EOF ? fail(sm::kStatusFailed, "The image ended early.") : fail_sane(status);
  }
  scan_->lines_done += count;
  b.set(b.kLineCount, count);
  b.set(b.kDelivered, count);
  const bool more = scan_->lines_done < scan_->lines;
  b.set(b.kMore, more ? 1 : 0);
  // The last line ends the device's scan: callers need not say so, and the
  // device may then be handed back when idle.
  if (!more) end_scan();
  return sm::kStatusOk;
}

// Writes the lines still unread as a JPEG, with write_jpeg pulling each row through file_row and
// the `next` lambda.
int32_t SaneBridge::image_to_file(sm::ImageToFileBlock b) {
  if (!scan_) return fail(sm::kStatusFailed, kTextNoScan);
  const char* path = b.pointer<const char>(b.kPath);
  if (path == nullptr) return fail(sm::kStatusFailed, kTextIllegal);
  const auto progress = b.function<FileProgressFn>(b.kProgress);
  FileRows rows{this, std::vector<uint8_t>(scan_->block_bpl), scan_->bits, scan_->channels, SANE_STATUS_GOOD,
                {}};
  const uint32_t lines = scan_->lines - scan_->lines_done;
  uint32_t row = 0;
  int32_t next_report = 10;
  bool cancelled = false;
  rows.next = [&](uint8_t* line) {
    // A progress report at each tenth of the lines: with 200 lines, 10 is reported before row 20,
    // 20 before row 40, and so on.
    if (progress != nullptr && uint64_t{row} * 100 >= uint64_t(next_report) * lines) {
      if (progress(next_report) == kCancelRequest) {
        cancelled = true;
        return SANE_STATUS_CANCELLED;
      }
      next_report += 10;
    }
    const SANE_Status status = read_block_lines(line, 1);
    // The shared line counter advances too, so read_block_lines copies the right rows from a
    // buffered image.
    if (status == SANE_STATUS_GOOD) ++scan_->lines_done, ++row;
    return status;
  };
  const auto result = virtual_scanner::write_jpeg(path, scan_->pixels, lines,
                                                  static_cast<int>(scan_->channels), file_row, &rows);
  // kStopped means file_row returned false: either a cancel or a failed read, told apart by
  // `cancelled` and rows.status.
  if (result == virtual_scanner::JpegResult::kStopped) {
    end_scan();
    if (cancelled) return fail(sm::kStatusCancelled, "The scan was cancelled.");
    return rows.status == SANE_STATUS_EOF ? fail(sm::kStatusFailed, "The image ended early.")
                                          : fail_sane(rows.status);
  }
  if (result == virtual_scanner::JpegResult::kCannotWrite)
    return fail(sm::kStatusFailed, "Cannot write the image file.");
  if (progress != nullptr) progress(100);
  end_scan();
  return sm::kStatusOk;
}

int32_t SaneBridge::small_call(sm::BlockView block, uint16_t code) {
  sm::SmallBlock b(block.data());
  switch (code) {
    case sm::kStoreCallerData: {
      const auto* data = b.pointer<const uint8_t>(b.kCallerData);
      if (data == nullptr) return fail(sm::kStatusFailed, kTextIllegal);
      // Copies exactly the size of caller_data_, both when storing and when fetching.
      std::memcpy(caller_data_.data(), data, caller_data_.size());
      return sm::kStatusOk;
    }
    case sm::kFetchCallerData: {
      auto* result = b.pointer<uint8_t>(b.kCallerResult);
      if (result == nullptr) return fail(sm::kStatusFailed, kTextIllegal);
      std::memcpy(result, caller_data_.data(), caller_data_.size());
      return sm::kStatusOk;
    }
    // These codes are accepted and have no effect.
    case sm::kDeviceSetting:
    case sm::kScanSetup:
    case sm::kScanTimeoutOption:
    case sm::kQueryOption:
      return sm::kStatusOk;
    case sm::kQueryFeeder: {
      sm::FeederBlock f(block.data());
      f.set(f.kFeederId, 0);
      f.set(f.kWord12, 0);
      const auto known = facts_.find(open_name_);
      // Answered from the stored facts only, without taking the device.
      const bool feeder = known != facts_.end() && (known->second.equipment & sm::kEquipmentFeeder);
      f.set(f.kCapabilities, kFeederCapsBase | (feeder ? kFeederCapsFeeder : 0));
      f.set(f.kWord18, 0);
      f.set(f.kWord20, 0);
      return sm::kStatusOk;
    }
    case sm::kQueryDeviceInfo:
      b.set(b.kDeviceInfo, 0);
      return sm::kStatusOk;
    case sm::kSlotCount:
      b.set(b.kSlotCount, 1);
      return sm::kStatusOk;
    case sm::kQueryMode:
      b.set(b.kModeOffered, 1);
      return sm::kStatusOk;
    case sm::kDriverVersion:
      // Major version in the high byte, minor in the low: SANE 1.3 gives 0x0103.
      b.set(b.kDriverVersion, static_cast<uint16_t>(SANE_VERSION_MAJOR(sane_version_) << 8 |
                                                    SANE_VERSION_MINOR(sane_version_)));
      return sm::kStatusOk;
    default:  // 6 (not offered remotely), 21 (one slot only) and unknown codes
      return fail(sm::kStatusFailed, "Function not available.");
  }
}

int SaneBridge::check_paper_sensor() const {
  // 0 when nothing is open or facts are known for the opened device; -1 otherwise.
  return open_position_ < 0 || facts_.count(open_name_) ? 0 : -1;
}

int SaneBridge::error_message(char* buffer, int code) const {
  if (buffer == nullptr) return -1;
  std::string text;
  if (code == 0 || code == last_status_) {
    text = last_error_.empty() ? "No error." : last_error_;
  } else if (code == sm::kStatusPaperJam) {
    text = "Paper jam.";
  } else if (code == sm::kStatusCancelled) {
    text = "The scan was stopped.";
  } else if (code == sm::kStatusOutOfMemory) {
    text = "Out of memory.";
  } else {
    text = "Scanner error " + std::to_string(code) + ".";
  }
  // Cut to kErrorTextMax, then copied with its ending zero, so `buffer` must hold kErrorTextMax +
  // 1 bytes.
  text.resize(std::min(text.size(), kErrorTextMax));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

std::string SaneBridge::describe() const {
  if (chain_.empty()) return "no SANE device";
  const size_t position = open_position_ >= 0 ? static_cast<size_t>(open_position_) : 0;
  // The position is clamped to the chain, so a rebuilt, shorter chain still names a device.
  const ChainDevice& d = chain_[std::min(position, chain_.size() - 1)];
  char line[200];
  std::snprintf(line, sizeof line, "%s (SANE device %s, identifier 0x%04X)%s%s", d.model.c_str(),
                d.name.c_str(), static_cast<unsigned>(d.identifier),
                (d.options & kOptionFeeder) ? ", document feeder" : "",
                (d.options & kOptionAdapter) ? ", transparency adapter" : "");
  return line;
}

}  // namespace talvik::sane_scanner
