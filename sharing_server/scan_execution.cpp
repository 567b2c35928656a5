// Scan execution on the current slot: the start-scan block built from the
// ScanSettings of a BeginScan, line and file transfer, end, forwarded calls.
#include <algorithm>
#include <cstring>

#include "common/protocol/byte_order.h"
#include "sharing_server/local_scanner.h"

namespace talvik::hallbeck {

namespace cb = command_block;
namespace sc = command_block::scan;
using protocol::load_u16;
using protocol::load_u32;

namespace {

// ScanSettings offsets (the 94-byte prefix of BeginScan).
constexpr size_t kSetResolution = 0;
constexpr size_t kSetSource = 4;
constexpr size_t kSetBits = 6;
constexpr size_t kSetImageType = 8;
constexpr size_t kSetOption = 12;
constexpr size_t kSetOptionValue = 14;
constexpr size_t kSetMode = 18;
constexpr size_t kSetSlot = 20;
constexpr size_t kSetLeft = 22;
constexpr size_t kSetPassThrough = 38;
// A 32-bit count of tone-table entries; the table itself follows the prefix in the request.
constexpr size_t kSetToneEntries = 50;
constexpr size_t kSetPassThrough86 = 86;
constexpr size_t kSetOptionByte = 88;

constexpr uint16_t kImageColour = 1;
constexpr uint16_t kImageLineart = 2;
// Status the open block must hold for a start without a current slot.
constexpr int32_t kStatusNoSlotButStartable = -28;
// The scanner must deliver more than this many pixels and lines.
constexpr uint16_t kMinimumExtent = 2;

constexpr uint16_t bit(unsigned n) {
  return static_cast<uint16_t>(1u << n);
}

// Bits of the function 1 depth flags that a depth needs.
uint16_t depth_mask(uint16_t bits) {
  // Each depth also needs the bits of every lower depth listed here. For example, 12 gives bits
  // 11, 9 and 7, which is 0x0A80. Any other depth gives 0, which depth_supported accepts whatever
  // the capabilities.
  switch (bits) {
    case 8:
      return bit(7);
    case 10:
      return bit(9) | bit(7);
    case 12:
      return bit(11) | bit(9) | bit(7);
    case 14:
      return bit(13) | bit(11) | bit(9) | bit(7);
    case 16:
      return bit(15) | bit(13) | bit(11) | bit(9) | bit(7);
    default:
      return 0;
  }
}

}  // namespace

uint16_t tone_size_code(uint32_t entries) {
  // One size code per 256 entries. For example, 4096 entries give 16. 65536 entries give 256,
  // which is sent as 128.
  const uint32_t code = entries / 256;
  return static_cast<uint16_t>(code == 256 ? 128 : code);
}

uint64_t begin_scan_required_size(std::span<const uint8_t> s) {
  const uint32_t entries = load_u32(s, kSetToneEntries);
  // Without a tone table, only the settings prefix is needed.
  if (entries == 0) return kScanSettingsPrefix;
  // A count of 32768..33023 gives size code 128, which the manager reads as 65536 entries.
  const uint64_t read = std::max<uint64_t>(entries, cb::tone_entries(tone_size_code(entries)));
  const uint64_t channels = load_u16(s, kSetImageType) == kImageColour ? 3 : 1;
  const uint64_t width = load_u16(s, kSetBits) > 8 ? 2 : 1;
  return kScanSettingsPrefix + read * channels * width;
}

bool LocalScanner::apply_setup_option(uint16_t option, uint16_t value) {
  Block feeder;
  // Option 0 sends the setup with only the feeder's value, and counts as success even when the
  // query fails.
  if (option == 0) {
    if (query_feeder(feeder)) {
      Block setup;
      setup.set_code(cb::kScanSetup);
      setup.set_u16(10, feeder.u16(10));
      call(setup);
    }
    return true;
  }
  if (option > 3 || !query_feeder(feeder)) return false;
  const uint32_t caps = feeder.u32(14);
  // Option 1 needs capability bit 1, option 2 needs bit 2, and option 3 needs bit 4 or 8.
  const bool supported =
      (option == 1 && (caps & 1u)) || (option == 2 && (caps & 2u)) || (option == 3 && (caps & (4u | 8u)));
  if (!supported || !query_feeder(feeder)) return false;
  uint32_t flags = option;  // 1 and 2 as they are
  // Option 3 uses flag 4 when both are available.
  if (option == 3) flags = (caps & 4u) ? 4u : 8u;
  Block setup;
  setup.set_code(cb::kScanSetup);
  setup.set_u16(10, feeder.u16(10));
  setup.set_u32(12, flags);
  // The value is scaled by ten, for example 3 to 30; 16-bit wrap applies above 6553.
  setup.set_u16(16, static_cast<uint16_t>(value * 10));
  return call(setup) >= 0;
}

void LocalScanner::set_source_and_options(uint16_t source_mode, uint8_t option) {
  Block& b = scan_block_;
  // Source 0 clears bit 2 and the selector. Option 1 adds bit 1, and option 2 adds bit 3. Any
  // other option clears every scan flag.
  if (source_mode == 0) {
    b.set_u16(sc::kScanFlags, b.u16(sc::kScanFlags) & ~bit(2));
    b.data()[sc::kSourceSelector] = 0;
    if (option == 1) {
      b.set_u16(sc::kScanFlags, b.u16(sc::kScanFlags) | bit(1));
    } else if (option == 2) {
      b.set_u16(sc::kScanFlags, b.u16(sc::kScanFlags) | bit(3));
    } else {
      b.set_u16(sc::kScanFlags, 0);
    }
  } else {
    b.set_u16(sc::kScanFlags, b.u16(sc::kScanFlags) | bit(2));
    // Source 1 selects 1; every other non-zero source selects 2.
    b.data()[sc::kSourceSelector] = source_mode == 1 ? 1 : 2;
  }
}

bool LocalScanner::depth_supported(uint16_t bits) const {
  const uint16_t mask = depth_mask(bits);
  // Every bit of the mask must be present.
  return (capabilities_block_.u16(36) & mask) == mask;
}

void LocalScanner::set_type_and_depth(std::span<const uint8_t> s) {
  Block& b = scan_block_;
  const uint16_t type = load_u16(s, kSetImageType);
  const uint16_t bits = load_u16(s, kSetBits);
  b.set_u16(sc::kDataType, type == kImageColour ? sc::kDataTypeColour : sc::kDataTypeSingle);
  b.set_u16(sc::kBits, bits);
  // For an unsupported depth, the requested type and bits stay, and both overrides below are
  // skipped.
  if (!depth_supported(bits)) return;
  // A set setup option forces 8 bits.
  if (load_u16(s, kSetOption) != 0) {
    b.set_u16(sc::kBits, 8);
    b.set_u16(56, 0);
  }
  // Lineart is scanned as one channel at 1 bit.
  if (type == kImageLineart) {
    b.set_u16(sc::kDataType, sc::kDataTypeSingle);
    b.set_u16(sc::kBits, 1);
    b.set_u16(56, 1);
  }
}

void LocalScanner::set_tone_table(std::span<const uint8_t> request, uint32_t entries) {
  Block& b = scan_block_;
  if (entries == 0) {
    b.set_u16(sc::kModeFlags, b.u16(sc::kModeFlags) & ~sc::kModeToneTable);
    b.set_ptr(sc::kToneTable, nullptr);
    b.set_u16(sc::kToneSizeCode, 0);
    return;
  }
  // The pointer aims into the request buffer, so that buffer must stay alive through the start
  // call.
  b.set_ptr(sc::kToneTable, request.data() + kScanSettingsPrefix);
  b.set_u16(sc::kToneSizeCode, tone_size_code(entries));
  b.set_u16(sc::kModeFlags, b.u16(sc::kModeFlags) | sc::kModeToneTable);
}

void LocalScanner::clamp_pass_through(size_t offset) {
  // Limited by both the open's count and the list size, so a count of 0 leaves the value
  // untouched.
  const size_t count = std::min<size_t>(open_block_.u16(26), list22_.size());
  if (count == 0) return;
  const uint32_t value = scan_block_.u32(offset);
  // Clamped between the first and last list entries, in either order. For example, a list from 100
  // to 1000 turns 1200 into 1000.
  scan_block_.set_u32(offset, std::clamp(value, std::min(list22_[0], list22_[count - 1]),
                                         std::max(list22_[0], list22_[count - 1])));
}

void LocalScanner::set_feeder_bits(uint16_t source_mode) {
  Block& b = scan_block_;
  const bool both = (open_flags_ & bit(6)) && (open_flags_ & bit(7));
  b.set_u16(sc::kScanFlags, b.u16(sc::kScanFlags) & ~bit(1));
  // The feeder bit is set unless open flag bit 5 is on with a non-zero source. Bit 1 is used when
  // open flag bits 6 and 7 are both on, otherwise bit 0.
  if (!(open_flags_ & bit(5)) || source_mode == 0) {
    b.set_u16(sc::kScanFlags, b.u16(sc::kScanFlags) | (both ? bit(1) : bit(0)));
  }
}

bool LocalScanner::run_start(bool progress) {
  // Scan state is reset before each start, so stale jam or stop flags never survive into a new
  // scan.
  scan_active_ = true;
  paper_jam_ = false;
  stopped_ = false;
  lines_done_ = 0;
  int32_t status;
  if (!progress) {
    scan_block_.set_code(cb::kStartScan);
    status = call(scan_block_);
  } else {
    // The progress start runs on a copy. Its results are then copied back and the code restored,
    // so later calls read scan_block_ alone.
    std::memcpy(progress_block_.data(), scan_block_.data(), cb::kScanBlockSize);
    progress_block_.set_code(cb::kStartScanWithProgress);
    progress_block_.set_ptr(sc::kProgressCallback, nullptr);
    status = call(progress_block_);
    std::memcpy(scan_block_.data(), progress_block_.data(), cb::kScanBlockSize);
    scan_block_.set_code(cb::kStartScan);
  }
  if (status < 0) {
    // Cancel and paper jam are recorded so callers can tell them from other failures.
    stopped_ = status == cb::kStatusCancelled;
    paper_jam_ = status == cb::kStatusPaperJam;
    scan_active_ = false;
    return false;
  }
  return true;
}

bool LocalScanner::start_scan(std::span<const uint8_t> request, bool progress) {
  if (request.size() < kScanSettingsPrefix) return false;
  const auto s = request.first(kScanSettingsPrefix);
  const uint16_t source = load_u16(s, kSetSource);
  source_mode_ = source;
  // The option is applied before an active scan is ended; a rejected option returns with that scan
  // still active.
  if (!apply_setup_option(load_u16(s, kSetOption), load_u16(s, kSetOptionValue))) return false;
  if (scan_active_) end_scan();
  Block& b = scan_block_;
  b.set_code(cb::kAreaAndModes);
  call(b);
  set_source_and_options(source, s[kSetOptionByte]);
  b.set_u16(sc::kModeFlags, 0x20);
  set_type_and_depth(s);
  for (size_t i = 0; i < 4; ++i) {
    // Four 32-bit area values are stored as 16-bit fields.
    b.set_u16(sc::kLeft + 2 * i, static_cast<uint16_t>(load_u32(s, kSetLeft + 4 * i)));
  }
  b.set_u16(sc::kResolution, static_cast<uint16_t>(load_u32(s, kSetResolution)));
  b.set_u16(sc::kPassThrough104, load_u16(s, kSetPassThrough86));
  uint16_t mode = b.u16(sc::kModeFlags);
  const uint16_t mode_value = load_u16(s, kSetMode);
  // Mode value 0 sets bit 7, and 1 clears both. Any other value sets bit 8.
  if (mode_value == 0) {
    mode = static_cast<uint16_t>((mode | bit(7)) & ~bit(8));
  } else if (mode_value == 1) {
    mode = static_cast<uint16_t>(mode & ~(bit(7) | bit(8)));
  } else {
    mode = static_cast<uint16_t>((mode | bit(8)) & ~bit(7));
  }
  b.set_u16(sc::kModeFlags, mode);
  // A slot is selected only on a scanner that reported more than one.
  if (slot_count_ > 1) {
    Block select;
    select.set_code(cb::kSelectSlot);
    select.set_u16(10, load_u16(s, kSetSlot));
    if (call(select) < 0) return false;
  }
  b.set_u16(sc::kModeFlags, b.u16(sc::kModeFlags) | bit(6));
  b.set_u16(sc::kToneSizeCode, 0);
  set_tone_table(request, load_u32(s, kSetToneEntries));
  for (size_t i = 0; i < 3; ++i) b.set_u32(sc::kPassThrough38 + 4 * i, load_u32(s, kSetPassThrough + 4 * i));
  clamp_pass_through(38);
  if (b.u16(sc::kDataType) == sc::kDataTypeColour) {
    clamp_pass_through(42);
    clamp_pass_through(46);
  }
  if (current_slot_ < 0) {
    // Without a current slot, a start is allowed only when the open block holds that exact status.
    if (open_block_.status() != kStatusNoSlotButStartable) return false;
  } else {
    open_slot();
  }
  set_feeder_bits(source);
  if (b.u16(sc::kDataType) != sc::kDataTypeColour) b.set_u16(sc::kDataType, sc::kDataTypeSingle);
  if (!run_start(progress)) return false;
  // For example, a result of 2 lines or 2 pixels per line ends the scan and fails the start.
  if (b.u16(sc::kPixelsPerLine) <= kMinimumExtent || b.u16(sc::kLines) <= kMinimumExtent) {
    end_scan();
    return false;
  }
  const uint16_t channels = b.u16(sc::kDataType) == sc::kDataTypeColour ? 3 : 1;
  bytes_per_line_ = cb::bytes_per_line(b.u16(sc::kPixelsPerLine), b.u16(sc::kBits), channels);
  total_lines_ = b.u16(sc::kLines);
  return true;
}

std::array<uint8_t, kGeometrySize> LocalScanner::image_geometry() const {
  std::array<uint8_t, kGeometrySize> record{};
  const Block& b = scan_block_;
  const uint16_t channels = b.u16(sc::kDataType) == sc::kDataTypeColour ? 3 : 1;
  // Bits per pixel count every channel; for example, 8-bit colour gives 24.
  cb::set_u16(record.data(), 0, static_cast<uint16_t>(b.u16(sc::kBits) * channels));
  cb::set_u16(record.data(), 2, channels == 3 ? 1 : 0);
  cb::set_u32(record.data(), 4, bytes_per_line_);
  cb::set_u32(record.data(), 8, b.u16(sc::kPixelsPerLine));
  cb::set_u32(record.data(), 12, b.u16(sc::kLines));
  return record;
}

LocalScanner::ReadResult LocalScanner::read_lines(uint32_t wanted, uint8_t* buffer) {
  // The request is capped at the lines still to come.
  const uint32_t count = std::min(wanted, lines_left());
  Block& b = read_block_;
  b.clear(26);
  b.set_code(cb::kReadLines);
  b.set_ptr(10, buffer);
  b.set_u32(14, count);
  b.set_u32(22, count);
  stopped_ = false;
  const int32_t status = call(b);
  if (status < 0) {
    stopped_ = status == cb::kStatusCancelled;
    return {};
  }
  // The buffer has room for `count` lines; never report more than that.
  const uint32_t lines = std::min(b.u32(14), count);
  lines_done_ += lines;
  // The scan counts as over once every line has arrived.
  if (image_complete()) scan_active_ = false;
  return {true, lines, b.u16(22)};
}

bool LocalScanner::scan_to_file(const std::filesystem::path& file) {
  const std::string path = file.string();
  const std::string colour = colour_profile_path(source_mode_).string();
  Block& b = file_block_;
  b.clear(24);
  b.set_code(cb::kImageToFile);
  // Both strings are locals, so the pointers are only valid during this call.
  b.set_ptr(10, path.c_str());
  b.set_ptr(14, colour.c_str());
  // Only a positive status counts; 0 is a failure here.
  return call(b) > 0;
}

void LocalScanner::end_scan() {
  Block b;
  b.set_code(cb::kEndScan);
  call(b);
  // Cleared whatever the end call reports.
  scan_active_ = false;
}

bool LocalScanner::call9(uint16_t a, uint32_t b) {
  Block block;
  block.set_code(cb::kCall9);
  block.set_u16(10, a);
  block.set_u32(12, b);
  return call(block) > 0;
}

bool LocalScanner::call23(uint8_t a, uint16_t b, uint16_t c) {
  Block& block = mode_block_;
  block.set_code(cb::kCall23);
  // b = 0 sends 2, otherwise 1. Any non-zero a sends 1.
  block.set_u16(10, b == 0 ? 2 : 1);
  block.set_u16(12, a != 0 ? 1 : 0);
  block.set_u16(14, c);
  return call(block) >= 0;
}

bool LocalScanner::call24(std::span<const uint8_t> payload) {
  Block block;
  block.set_code(cb::kCall24);
  block.set_u16(10, 32);
  block.set_ptr(12, payload.data());
  return call(block) >= 0;
}

std::optional<std::array<uint8_t, kForwardResultSize>> LocalScanner::call25() {
  Block block;
  block.set_code(cb::kCall25);
  // Zeroed first, so bytes the call does not write read as 0; the caller gets a copy.
  result25_.fill(0);
  block.set_ptr(10, result25_.data());
  if (call(block) < 0) return std::nullopt;
  return result25_;
}

}  // namespace talvik::hallbeck
