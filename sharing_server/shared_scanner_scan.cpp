// Scan execution on the current slot: the start-scan block built from the
// ScanSettings of a BeginScan, line and file transfer, end, forwarded calls.
#include <algorithm>
#include <cstring>

#include "sharing_server/shared_scanner.h"

namespace talvik::hallbeck {

namespace sm = scanner_manager;
using Scan = sm::ScanBlock;

namespace {

// Status the open block must hold for a start without a current slot.
constexpr int32_t kStatusNoSlotButStartable = -28;
// The scanner must deliver more than this many pixels and lines.
constexpr uint16_t kMinimumExtent = 2;
// Function 11's value is in tenths of the set-up value.
constexpr uint16_t kSetupValueScale = 10;
// Bytes function 24 hands over.
constexpr uint16_t kCallerDataSize = protocol::kForwardDataSize;

// Builds a 16-bit mask with only bit n set; for example, bit(7) is 0x80.
constexpr uint16_t bit(unsigned n) {
  return static_cast<uint16_t>(1u << n);
}

// Bits of the function 1 depth flags that a depth needs.
uint16_t depth_mask(uint16_t bits) {
  // Each depth needs its own flag and the flags of every smaller listed depth; for example, 12
  // gives bits 11, 9 and 7, which is 0xA80. Any other depth gives 0, so depth_supported treats it
  // as supported.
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

uint64_t begin_scan_required_size(const protocol::ScanSettings& s) {
  // Without a tone table, the payload is just the fixed part.
  if (s.tone_entries == 0) return protocol::kBeginScanFixedSize;
  // A count of 32768..33023 gives size code 128, which the manager reads as 65536 entries.
  const uint32_t read = std::max(s.tone_entries, sm::tone_entries(sm::tone_size_code(s.tone_entries)));
  return protocol::kBeginScanFixedSize + protocol::tone_table_bytes(read, s.image_type, s.bits_per_channel);
}

// Option 0 only passes the feeder id to the set-up call, ignores that call's status, and always
// succeeds. Options 1 to 3 need the matching feeder capability. Anything above 3 fails.
bool SharedScanner::apply_setup_option(uint16_t option, uint16_t value) {
  CommandBlock feeder;
  const auto f = feeder.as<sm::FeederBlock>();
  if (option == 0) {
    if (query_feeder(feeder)) {
      CommandBlock setup;
      setup.set_code(sm::kScanSetup);
      setup.as<sm::SetupBlock>().set(sm::SetupBlock::kFeederId, f.get(f.kFeederId));
      call(setup);
    }
    return true;
  }
  // The feeder query fills `feeder`; the id and capability bits are read through the view `f` over
  // that same block.
  if (option > 3 || !query_feeder(feeder)) return false;
  const uint32_t caps = f.get(f.kCapabilities);
  const bool supported =
      (option == 1 && (caps & 1u)) || (option == 2 && (caps & 2u)) || (option == 3 && (caps & (4u | 8u)));
  // The feeder is queried again, and this query must succeed as well. The set-up block takes its
  // feeder id from this later result.
  if (!supported || !query_feeder(feeder)) return false;
  uint32_t flags = option;  // 1 and 2 as they are
  // Option 3 accepts either capability bit and prefers 4 when both are present.
  if (option == 3) flags = (caps & 4u) ? 4u : 8u;
  CommandBlock setup;
  auto b = setup.as<sm::SetupBlock>();
  b.set_code(sm::kScanSetup);
  b.set(b.kFeederId, f.get(f.kFeederId));
  b.set(b.kFlags, flags);
  // For example, a value of 12 is sent as 120.
  b.set(b.kValue, static_cast<uint16_t>(value * kSetupValueScale));
  return call(setup) >= 0;
}

// Source 0 clears bit 2 and sets the option bits. Any other source sets bit 2, and its selector is
// 1 for source 1 and 2 for every other source.
void SharedScanner::set_source_and_options(uint16_t source_mode, uint8_t option) {
  auto b = scan_block_.as<Scan>();
  if (source_mode == 0) {
    b.set(b.kScanFlags, b.get(b.kScanFlags) & ~bit(2));
    b.set(b.kSourceSelector, 0);
    if (option == 1) {
      b.set(b.kScanFlags, b.get(b.kScanFlags) | bit(1));
    } else if (option == 2) {
      b.set(b.kScanFlags, b.get(b.kScanFlags) | bit(3));
    } else {
      // Any option other than 1 or 2 wipes every scan flag, including bits set earlier.
      b.set(b.kScanFlags, 0);
    }
  } else {
    b.set(b.kScanFlags, b.get(b.kScanFlags) | bit(2));
    b.set(b.kSourceSelector, source_mode == 1 ? 1 : 2);
  }
}

// Compares against the depth flags that the last capability query left in capabilities_block_.
bool SharedScanner::depth_supported(uint16_t bits) const {
  const uint16_t mask = depth_mask(bits);
  return (capabilities_block_.as<sm::CapabilitiesBlock>().get(sm::CapabilitiesBlock::kDepthFlags) & mask) ==
         mask;
}

// The data type and depth are set first. The file-mode and line-art overrides below apply only
// when the depth passes depth_supported.
void SharedScanner::set_type_and_depth(const protocol::ScanSettings& s) {
  auto b = scan_block_.as<Scan>();
  const uint16_t bits = s.bits_per_channel;
  b.set(b.kDataType, s.image_type == protocol::kImageTypeColour ? sm::kDataTypeColour : sm::kDataTypeSingle);
  b.set(b.kBits, bits);
  if (!depth_supported(bits)) return;
  // A non-zero file mode forces 8 bits with the line-art flag off.
  if (s.file_mode != 0) {
    b.set(b.kBits, 8);
    b.set(b.kLineartFlag, 0);
  }
  // Line art wins over the file-mode setting: one channel at 1 bit.
  if (s.image_type == protocol::kImageTypeLineart) {
    b.set(b.kDataType, sm::kDataTypeSingle);
    b.set(b.kBits, 1);
    b.set(b.kLineartFlag, 1);
  }
}

// The block keeps only a pointer into the caller's table. That is why start_scan's request table
// must outlive the start call.
void SharedScanner::set_tone_table(std::span<const uint8_t> table, uint32_t entries) {
  auto b = scan_block_.as<Scan>();
  // A count of 0 removes every trace of a table, so the manager reads none.
  if (entries == 0) {
    b.set(b.kModeFlags, b.get(b.kModeFlags) & ~sm::kModeToneTable);
    b.set_pointer(b.kToneTable, nullptr);
    b.set(b.kToneSizeCode, 0);
    return;
  }
  b.set_pointer(b.kToneTable, table.data());
  b.set(b.kToneSizeCode, sm::tone_size_code(entries));
  b.set(b.kModeFlags, b.get(b.kModeFlags) | sm::kModeToneTable);
}

// The bounds are the first and last entries of the pass-through list, taken in either order. For
// example, with entries {200, 120, 50} and a count of 3, a value of 300 becomes 200. The count is
// capped at the vector's size, so an index beyond the list is never read.
void SharedScanner::clamp_pass_through(sm::U32 field) {
  const auto open = open_block_.as<sm::OpenBlock>();
  const auto& range = pass_through_range_;
  const size_t count = std::min<size_t>(open.get(open.kListCount[2]), range.size());
  if (count == 0) return;
  auto b = scan_block_.as<Scan>();
  b.set(field,
        std::clamp(b.get(field), std::min(range[0], range[count - 1]), std::max(range[0], range[count - 1])));
}

void SharedScanner::set_feeder_bits(uint16_t source_mode) {
  auto b = scan_block_.as<Scan>();
  // `both` needs the feeder bit and feature bit 0x80 in the open flags together.
  const bool both = (open_flags_ & sm::kEquipmentFeeder) && (open_flags_ & sm::kEquipmentFeature80);
  b.set(b.kScanFlags, b.get(b.kScanFlags) & ~bit(1));
  // Bit 1 is cleared first. It comes back only when there is no adapter or source 0 is chosen. Bit
  // 0 is only ever added here, never cleared.
  if (!(open_flags_ & sm::kEquipmentAdapter) || source_mode == 0) {
    b.set(b.kScanFlags, b.get(b.kScanFlags) | (both ? bit(1) : bit(0)));
  }
}

// The scan is marked active and the counters are reset before the call, so a failure below has to
// clear scan_active_ again.
bool SharedScanner::run_start(bool progress) {
  scan_active_ = true;
  paper_jam_ = false;
  stopped_ = false;
  lines_done_ = 0;
  int32_t status;
  if (!progress) {
    scan_block_.set_code(sm::kStartScan);
    status = call(scan_block_);
  } else {
    // The shared record goes over and comes back; the rest of the larger block is the callback's.
    const size_t shared = Scan::kSize.bytes();
    std::memcpy(progress_block_.data(), scan_block_.data(), shared);
    progress_block_.set_code(sm::kStartScanWithProgress);
    // The progress callback pointer is cleared, so no callback is handed to the manager.
    progress_block_.as<Scan>().set_pointer(Scan::kProgressCallback, nullptr);
    status = call(progress_block_);
    // The results are copied back so that start_scan reads the pixel and line counts from
    // scan_block_ whichever path ran.
    std::memcpy(scan_block_.data(), progress_block_.data(), shared);
    // The code is reset so scan_block_ holds the plain start code again.
    scan_block_.set_code(sm::kStartScan);
  }
  if (status < 0) {
    stopped_ = status == sm::kStatusCancelled;
    paper_jam_ = status == sm::kStatusPaperJam;
    scan_active_ = false;
    return false;
  }
  return true;
}

// The order matters here. The set-up option goes first. Any running scan is ended. The
// area-and-modes call then loads the manager's current values into scan_block_, and those values
// are overwritten field by field.
bool SharedScanner::start_scan(const protocol::BeginScanView& request, bool progress) {
  const protocol::ScanSettings& s = request.settings;
  source_mode_ = s.source_mode;
  if (!apply_setup_option(s.file_mode, s.setup_value)) return false;
  if (scan_active_) end_scan();
  auto b = scan_block_.as<Scan>();
  b.set_code(sm::kAreaAndModes);
  // This call's status is ignored; what counts is the block contents it leaves behind.
  call(scan_block_);
  set_source_and_options(s.source_mode, s.option);
  b.set(b.kModeFlags, sm::kModeDefault);
  set_type_and_depth(s);
  b.set_area(static_cast<uint16_t>(s.left), static_cast<uint16_t>(s.top), static_cast<uint16_t>(s.right),
             static_cast<uint16_t>(s.bottom));
  b.set(b.kResolution, static_cast<uint16_t>(s.resolution));
  b.set(b.kPassThroughValue, s.pass_through_value);
  // Mode value 0 sets bit 7 and clears bit 8. Value 1 clears both. Any other value sets bit 8 and
  // clears bit 7.
  uint16_t mode = b.get(b.kModeFlags);
  if (s.mode_value == 0) {
    mode = static_cast<uint16_t>((mode | bit(7)) & ~bit(8));
  } else if (s.mode_value == 1) {
    mode = static_cast<uint16_t>(mode & ~(bit(7) | bit(8)));
  } else {
    mode = static_cast<uint16_t>((mode | bit(8)) & ~bit(7));
  }
  b.set(b.kModeFlags, mode);
  // A slot is selected only on a manager with more than one slot. A failed selection aborts the
  // start.
  if (slot_count_ > 1) {
    CommandBlock select;
    select.set_code(sm::kSelectSlot);
    select.as<sm::SmallBlock>().set(sm::SmallBlock::kSlot, s.slot);
    if (call(select) < 0) return false;
  }
  b.set(b.kModeFlags, b.get(b.kModeFlags) | bit(6));
  b.set(b.kToneSizeCode, 0);
  set_tone_table(request.tone_table, s.tone_entries);
  for (size_t i = 0; i < s.pass_through.size(); ++i) b.set(b.kPassThrough[i], s.pass_through[i]);
  // The first pass-through value is always clamped; the other two are clamped only for colour.
  clamp_pass_through(b.kPassThrough[0]);
  if (b.get(b.kDataType) == sm::kDataTypeColour) {
    clamp_pass_through(b.kPassThrough[1]);
    clamp_pass_through(b.kPassThrough[2]);
  }
  // With no current slot, a start is allowed only when the last open left status -28. With a slot,
  // the slot is reopened and the result of that reopen is ignored.
  if (current_slot_ < 0) {
    if (open_block_.status() != kStatusNoSlotButStartable) return false;
  } else {
    open_slot();
  }
  set_feeder_bits(s.source_mode);
  // Any data type that is not colour is normalised to the single-channel type.
  if (b.get(b.kDataType) != sm::kDataTypeColour) b.set(b.kDataType, sm::kDataTypeSingle);
  if (!run_start(progress)) return false;
  // `b` views scan_block_, so these are the manager's figures after the start. An image of 2 or
  // fewer pixels or lines is ended and counts as a failure.
  if (b.get(b.kPixelsPerLine) <= kMinimumExtent || b.get(b.kLines) <= kMinimumExtent) {
    end_scan();
    return false;
  }
  bytes_per_line_ = sm::bytes_per_line(b.get(b.kPixelsPerLine), b.get(b.kBits), b.channels());
  total_lines_ = b.get(b.kLines);
  return true;
}

// For example, 8 bits with 3 channels gives 24 bits per pixel and colour = 1.
protocol::ScanStarted SharedScanner::image_geometry() const {
  const auto b = scan_block_.as<Scan>();
  const uint16_t channels = b.channels();
  protocol::ScanStarted started;
  started.bits_per_pixel = static_cast<uint16_t>(b.get(b.kBits) * channels);
  started.colour = channels == 3 ? 1 : 0;
  started.bytes_per_line = bytes_per_line_;
  started.pixels_per_line = b.get(b.kPixelsPerLine);
  started.lines = b.get(b.kLines);
  return started;
}

SharedScanner::ReadResult SharedScanner::read_lines(uint32_t wanted, uint8_t* buffer) {
  // The request is capped at the lines still owed; for example, wanting 256 with 100 left asks for
  // 100.
  const uint32_t count = std::min(wanted, lines_left());
  read_block_.clear();
  auto b = read_block_.as<sm::ReadLinesBlock>();
  b.set_code(sm::kReadLines);
  b.set_pointer(b.kBuffer, buffer);
  b.set(b.kLineCount, count);
  b.set(b.kMore, count);
  stopped_ = false;
  // stopped_ is cleared first, so after this call it reflects only this read's cancel status.
  const int32_t status = call(read_block_);
  if (status < 0) {
    stopped_ = status == sm::kStatusCancelled;
    return {};
  }
  // The buffer has room for `count` lines; never report more than that.
  const uint32_t lines = std::min(b.get(b.kLineCount), count);
  lines_done_ += lines;
  // Reaching the last line clears scan_active_ without sending an end call.
  if (image_complete()) scan_active_ = false;
  // The continuation goes on as the low half of the field, as it always has.
  return {true, lines, static_cast<uint16_t>(b.get(b.kMore))};
}

// The manager receives pointers to the local strings, which stay alive until the call returns.
// Success needs a status above 0.
bool SharedScanner::scan_to_file(const std::filesystem::path& file) {
  const std::string path = file.string();
  const std::string colour = colour_profile_path(source_mode_).string();
  file_block_.clear();
  auto b = file_block_.as<sm::ImageToFileBlock>();
  b.set_code(sm::kImageToFile);
  b.set_pointer(b.kPath, path.c_str());
  b.set_pointer(b.kColourProfile, colour.c_str());
  return call(file_block_) > 0;
}

// The end call's status is ignored, and the scan is marked inactive in every case.
void SharedScanner::end_scan() {
  CommandBlock b;
  b.set_code(sm::kEndScan);
  call(b);
  scan_active_ = false;
}

bool SharedScanner::device_setting(uint16_t value, uint32_t value2) {
  CommandBlock block;
  auto b = block.as<sm::SmallBlock>();
  b.set_code(sm::kDeviceSetting);
  b.set(b.kSettingValue, value);
  b.set(b.kSettingValue2, value2);
  // Here, too, success needs a strictly positive status.
  return call(block) > 0;
}

// mode_block_ is reused without being cleared, so fields not set here keep their earlier values.
// Kind 0 is sent as 2 and any other kind as 1.
bool SharedScanner::scan_timeout_option(uint8_t set, uint16_t kind, uint16_t value) {
  auto b = mode_block_.as<sm::SmallBlock>();
  b.set_code(sm::kScanTimeoutOption);
  b.set(b.kTimeoutKind, kind == 0 ? 2 : 1);
  b.set(b.kTimeoutSet, set != 0 ? 1 : 0);
  b.set(b.kTimeoutValue, value);
  return call(mode_block_) >= 0;
}

bool SharedScanner::store_caller_data(std::span<const uint8_t> data) {
  CommandBlock block;
  auto b = block.as<sm::SmallBlock>();
  b.set_code(sm::kStoreCallerData);
  // The size sent is always the fixed forward-data size, whatever the span's length.
  b.set(b.kCallerDataSize, kCallerDataSize);
  b.set_pointer(b.kCallerData, data.data());
  return call(block) >= 0;
}

std::optional<protocol::ForwardData> SharedScanner::fetch_caller_data() {
  CommandBlock block;
  auto b = block.as<sm::SmallBlock>();
  b.set_code(sm::kFetchCallerData);
  // The member buffer is zeroed first, so bytes the manager does not write come back as 0. The
  // manager writes into caller_data_ itself, and its contents are returned only when the status is
  // non-negative.
  caller_data_.fill(0);
  b.set_pointer(b.kCallerResult, caller_data_.data());
  if (call(block) < 0) return std::nullopt;
  return caller_data_;
}

}  // namespace talvik::hallbeck
