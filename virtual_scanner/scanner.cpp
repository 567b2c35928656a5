/*
 * Simulates a chain of scanners driven through command blocks. call wraps dispatch, which routes
 * each function code to a handler that reads and writes fields of the block and returns a status;
 * fail records the text that error_message later returns. The settings file is reread on open, on
 * each start, on chain queries and on the paper-sensor check, so edits to it take effect between
 * calls. A scan runs open, then start (which builds a ScanJob and resets the line counter), then
 * either repeated read_lines or one image_to_file, and ends with the end-scan code; job_,
 * lines_done_ and stop_after_lines_ are the state shared along that path.
 */
#include "virtual_scanner/scanner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "virtual_scanner/jpeg_writer.h"

namespace talvik::virtual_scanner {

namespace sm = scanner_manager;

namespace {

// Range reported in the third function-1 list for the pass-through values of
// the scan block (callers clamp them into it).
constexpr uint32_t kPassThroughMin = 0;
constexpr uint32_t kPassThroughMax = 255;
// Low half of the one entry of the resolution list (the optical resolution is
// the high half).
constexpr uint32_t kResolutionEntryTag = 6;
// Lines a start reports with the TooFewLines fault: too few to be an image.
constexpr uint32_t kTooFewLines = 2;
// Function 14 reports progress in steps of this many percent.
constexpr int32_t kFileProgressStep = 10;
// Value a progress callback returns to ask for a stop; both warm_up and file_row compare against
// it.
constexpr int32_t kCancelRequest = -1;

// Fixed texts shared by several handlers; fail copies the chosen text into last_error_.
const char* const kTextNotOpen = "Scanner not opened.";
const char* const kTextIllegal = "Illegal setting.";
const char* const kTextNotAvailable = "Function not available.";
const char* const kTextStopped = "The scan was stopped.";
const char* const kTextCancelled = "The scan was cancelled.";
const char* const kTextFeederEmpty = "The document feeder is empty.";

// The scan flags' bit that lets the source selector choose; selector 1 is the
// transparency adapter, 2 the document feeder (as the server sets them).
constexpr uint8_t kScanFlagSource = 0x04;
constexpr uint8_t kSelectAdapter = 1;
constexpr uint8_t kSelectFeeder = 2;

// Where the sheet comes from; start refuses Adapter or Feeder when the open device lacks that
// equipment.
enum class Source { Flatbed, Adapter, Feeder };

// Without the source bit the selector is ignored, and any selector other than 1 or 2 also means
// the flatbed: flags 0x04 with selector 2 gives Feeder, flags 0 with selector 2 gives Flatbed.
Source source_of(sm::ScanBlock b) {
  if (!(b.scan_flags() & kScanFlagSource)) return Source::Flatbed;
  const uint8_t selector = b.get(b.kSourceSelector);
  if (selector == kSelectAdapter) return Source::Adapter;
  if (selector == kSelectFeeder) return Source::Feeder;
  return Source::Flatbed;
}

// State handed to file_row through write_jpeg's context pointer: the job to render from, one raw
// line buffer, the caller's progress callback, the row limit, the next percentage to report and
// whether the callback asked to cancel.
struct FileJob {
  ScanJob* job;
  std::vector<uint8_t> line;
  FileProgressFn progress;
  uint32_t stop_at;  // rows after which the scanner stops
  int32_t next_report = 0;
  bool cancelled = false;
};

// The function-1 lists hold little-endian u32 values at any alignment.
void store_list_value(uint8_t* list, size_t index, uint32_t value) {
  // Byte i of an entry takes bits 8*i to 8*i+7, so 0x01020304 at index 1 is stored as 04 03 02 01
  // in bytes 4 to 7.
  for (size_t i = 0; i < 4; ++i) list[4 * index + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Converts one delivered line into 8-bit JPEG samples.
void to_jpeg_samples(const Geometry& g, const uint8_t* line, uint8_t* samples) {
  const uint32_t count = g.pixels * g.channels;
  // A 1-bit line packs eight pixels per byte, most significant bit first, and yields one sample
  // per pixel without using the channel count; a set bit becomes 255.
  if (g.bits == 1) {
    for (uint32_t i = 0; i < g.pixels; ++i) samples[i] = (line[i / 8] >> (7 - i % 8)) & 1u ? 255 : 0;
  } else if (g.bits > 8) {
    // The high byte of each little-endian sample, scaled to 8 bits.
    for (uint32_t k = 0; k < count; ++k) {
      // The 16-bit value is scaled over its full range: with 12 bits, 4095 gives 255 and 2048
      // gives 127.
      samples[k] = static_cast<uint8_t>(load_sample16(line, k) * 255u / ((1u << g.bits) - 1u));
    }
  } else if (g.bits < 8) {
    // Below 8 bits each byte holds one sample, stretched the same way: with 4 bits, 15 gives 255
    // and 5 gives 85.
    for (uint32_t k = 0; k < count; ++k)
      samples[k] = static_cast<uint8_t>(line[k] * 255u / ((1u << g.bits) - 1u));
  } else {
    // At 8 bits the line already holds the samples byte for byte.
    std::memcpy(samples, line, count);
  }
}

// Row callback for write_jpeg; returning false ends the file early, either at the stop row or when
// the progress callback asks to cancel, and cancelled tells the two apart afterwards.
bool file_row(void* context, uint32_t row, uint8_t* samples) {
  auto& f = *static_cast<FileJob*>(context);
  const Geometry& g = f.job->geometry();
  if (row >= f.stop_at) return false;
  // Reports each 10 percent step reached by this row, catching up several steps at once when lines
  // are few. With 50 lines, row 5 is the first where 500 >= 10*50, so 10 is reported there; the 0
  // step only advances the counter, and 100 is never reached here because row stays below lines.
  while (f.progress != nullptr && static_cast<int64_t>(row) * 100 >= int64_t{f.next_report} * g.lines) {
    if (f.next_report > 0 && f.progress(f.next_report) == kCancelRequest) {
      f.cancelled = true;
      return false;
    }
    f.next_report += kFileProgressStep;
  }
  // The raw line is rendered first and then converted into the sample buffer the writer supplied.
  f.job->render_line(row, f.line.data());
  to_jpeg_samples(g, f.line.data(), samples);
  return true;
}

}  // namespace

VirtualScanner::VirtualScanner(std::filesystem::path settings_file)
    : settings_file_(std::move(settings_file)) {
  // Loading at construction gives describe and chain_info devices before any open.
  reload();
}

void VirtualScanner::reload() {
  std::vector<std::string> problems;
  settings_ = load_settings(settings_file_, problems);
  for (const auto& problem : problems) {
    // reload runs on many calls, so each distinct problem text is printed only once for the life
    // of the object.
    if (reported_problems_.insert(problem).second) std::fprintf(stderr, "Brovik32: %s\n", problem.c_str());
  }
}

const Device* VirtualScanner::open_device() const {
  // Null before any open and also when a reload has since removed the device at the open position.
  if (open_position_ < 0 || !settings_.chain[open_position_]) return nullptr;
  return &*settings_.chain[open_position_];
}

// Stores the text for error_message and passes the status through, so handlers can return
// fail(...) directly.
int32_t VirtualScanner::fail(int32_t status, const char* text) {
  last_error_ = text;
  return status;
}

// Exceptions never leave call: an allocation failure or any other standard exception drops the
// scan in progress and becomes a failure status. The status is written into the block in every
// case, and only negative ones are kept as last_status_, which error_message uses to pick the
// stored text.
int32_t VirtualScanner::call(uint8_t* block) {
  sm::BlockView view(block);
  int32_t result = sm::kStatusFailed;
  try {
    result = dispatch(view);
  } catch (const std::bad_alloc&) {
    job_.reset();
    result = fail(sm::kStatusOutOfMemory, "Out of memory.");
  } catch (const std::exception&) {
    job_.reset();
    result = fail(sm::kStatusFailed, "Internal scanner error.");
  }
  view.set_status(result);
  if (result < 0) last_status_ = result;
  return result;
}

int32_t VirtualScanner::dispatch(sm::BlockView block) {
  const uint16_t code = block.code();
  uint8_t* const data = block.data();
  // No-op codes succeed before any other check, even with no device open.
  if (sm::is_no_op(code)) return sm::kStatusOk;
  switch (code) {
    case sm::kOpenScanner:
      return open(sm::OpenBlock(data));
    case sm::kReadLines:
      return read_lines(sm::ReadLinesBlock(data));
    case sm::kEndScan:
      job_.reset();
      return sm::kStatusOk;
    case sm::kImageToFile:
      return image_to_file(sm::ImageToFileBlock(data));
    case sm::kDeviceSetting:
    case sm::kScanSetup:
    case sm::kScanTimeoutOption:
    case sm::kStoreCallerData:
    case sm::kFetchCallerData:
      // These codes need no open device.
      return stored_call(sm::SmallBlock(data), code);
    default:
      break;
  }
  // Codes that need an opened device; a code found neither here nor in the first switch is
  // rejected as unknown.
  const bool needs_device = code == sm::kCapabilities || code == sm::kAreaAndModes ||
                            code == sm::kStartScan || code == sm::kStartScanWithProgress ||
                            code == sm::kQueryOption || code == sm::kQueryFeeder ||
                            code == sm::kQueryDeviceInfo || code == sm::kSlotCount ||
                            code == sm::kSelectSlot || code == sm::kQueryMode || code == sm::kDriverVersion;
  if (!needs_device) return fail(sm::kStatusFailed, "Unknown function code.");
  // Rereading here makes faults and feeder counts edited between scans apply to this scan.
  if (code == sm::kStartScan || code == sm::kStartScanWithProgress) reload();
  const Device* device = open_device();
  if (device == nullptr) return fail(sm::kStatusFailed, kTextNotOpen);
  switch (code) {
    case sm::kCapabilities:
      return capabilities(sm::CapabilitiesBlock(data), *device);
    case sm::kAreaAndModes:
      return area_and_modes(sm::ScanBlock(data), *device);
    case sm::kStartScan:
      return start(sm::ScanBlock(data), *device, false);
    case sm::kStartScanWithProgress:
      return start(sm::ScanBlock(data), *device, true);
    default:
      // The remaining device codes are simple queries answered from the device settings.
      return device_query(block, code, *device);
  }
}

// Rereads the settings, then accepts the slot only when a device sits there and the caller's
// device code matches that device's identifier.
int32_t VirtualScanner::open(sm::OpenBlock b) {
  reload();
  if (settings_.faults.open_fails) return fail(sm::kStatusFailed, "The scanner does not answer.");
  const uint16_t position = b.get(b.kSlot);
  if (position >= kChainEntries || !settings_.chain[position]) {
    return fail(sm::kStatusFailed, "No scanner at this position.");
  }
  const Device& device = *settings_.chain[position];
  if (b.get(b.kDeviceCode) != sm::device_code(device.identifier)) {
    return fail(sm::kStatusFailed, "Wrong device code.");
  }
  // Only a successful open moves the open position; a failed one leaves any earlier device open.
  open_position_ = position;
  b.set(b.kSlot, position);
  b.set(b.kEquipment, device.equipment_flags());
  b.set(b.kFirmware, device.firmware);
  sm::write_fixed_open_answer(b);  // among them the entry counts of the four function-1 lists
  return sm::kStatusOk;
}

// The area flags pick the second area before the third; with neither set the maximum area is
// reported.
int32_t VirtualScanner::capabilities(sm::CapabilitiesBlock b, const Device& device) {
  const uint16_t flags = b.get(b.kAreaFlags);
  uint32_t width = device.max_width, length = device.max_length;
  if (flags & sm::kAreaSecond) {
    width = device.second_width, length = device.second_length;
  } else if (flags & sm::kAreaThird) {
    width = device.third_width, length = device.third_length;
  }
  // The caller's lists, each written only where the caller gave one.
  if (auto* list = b.pointer<uint8_t>(b.kList[0])) store_list_value(list, 0, 0);
  if (auto* list = b.pointer<uint8_t>(b.kList[1])) store_list_value(list, 0, 0);
  // The third list is a pair, minimum then maximum: 0 and 255.
  if (auto* list = b.pointer<uint8_t>(b.kList[2])) {
    store_list_value(list, 0, kPassThroughMin);
    store_list_value(list, 1, kPassThroughMax);
  }
  if (auto* list = b.pointer<uint8_t>(b.kList[3])) {
    // One entry, the optical resolution in the high 16 bits above the tag: 600 dpi gives 600 << 16
    // | 6 = 0x02580006.
    store_list_value(list, 0, static_cast<uint32_t>(device.optical_resolution) << 16 | kResolutionEntryTag);
  }
  const uint16_t optical = device.optical_resolution;
  b.set(b.kCapabilityValue, device.capability_value);
  b.set(b.kOpticalResolution, optical);
  b.set(b.kDepthFlags, device.depth_flags);
  // The settings cap area values at 65535, so the 16-bit casts lose nothing for values read from
  // the file.
  b.set(b.kAreaWidth, static_cast<uint16_t>(width));
  b.set(b.kAreaLength, static_cast<uint16_t>(length));
  b.set(b.kExtraCapabilities, 0);
  b.set(b.kResolutionLimitX, optical);
  b.set(b.kResolutionLimitY, optical);
  sm::write_fixed_capabilities_answer(b);
  return sm::kStatusOk;
}

// The whole glass at optical resolution, in the device's default mode.
int32_t VirtualScanner::area_and_modes(sm::ScanBlock b, const Device& device) {
  const uint16_t optical = device.optical_resolution;
  const auto width = static_cast<uint16_t>(device.max_width);
  const auto length = static_cast<uint16_t>(device.max_length);
  b.set(b.kPixelsPerLine, width);
  b.set(b.kLines, length);
  b.set(b.kDataType, device.default_data_type);
  b.set(b.kScanFlags, 0);
  b.set(b.kBits, device.default_bits);
  b.set(b.kResolution, optical);
  sm::write_fixed_area_answer(b);  // left and top 0, no tone table
  // Right and bottom are inclusive pixel indices, so a width of 2550 ends at 2549.
  b.set(b.kRight, static_cast<uint16_t>(width - 1));
  b.set(b.kBottom, static_cast<uint16_t>(length - 1));
  b.set(b.kDefaultResolutionX, optical);
  b.set(b.kDefaultResolutionY, optical);
  return sm::kStatusOk;
}

// An empty image path means the generated chart for the given sheet. Otherwise the file time is
// read first: if it cannot be read no page is made; the cached image is reused while path and time
// match, else the file is read again, and a failed read leaves image_ empty and yields null.
std::unique_ptr<Page> VirtualScanner::make_page(uint32_t sheet) {
  const auto& path = settings_.page.image;
  if (path.empty()) return make_chart_page(sheet);
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return nullptr;
  if (!image_ || path != image_path_ || time != image_time_) {
    image_ = read_pnm(path);
    image_path_ = path;
    image_time_ = time;
  }
  return image_ ? make_image_page(image_, settings_.page.image_resolution) : nullptr;
}

// Calls the progress callback of function 29 while the lamp "warms up";
// false when the caller asked to cancel.
bool VirtualScanner::warm_up(sm::ScanBlock b) {
  const auto progress = b.function<ScanProgressFn>(b.kProgressCallback);
  constexpr int32_t kWarmUpPhase = 1;
  // Counts down from progress_steps to 1, passing the steps left and sleeping between calls; with
  // zero steps only the closing call is made.
  for (uint32_t left = settings_.timing.progress_steps; left > 0; --left) {
    if (progress != nullptr && progress(kWarmUpPhase, static_cast<int32_t>(left)) == kCancelRequest)
      return false;
    if (settings_.timing.progress_step_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(settings_.timing.progress_step_ms));
    }
  }
  // The closing (0, 0) call ends the warm-up; its return value is not checked.
  if (progress != nullptr) progress(0, 0);
  return true;
}

int32_t VirtualScanner::start(sm::ScanBlock b, const Device& device, bool with_progress) {
  // The previous job is dropped first, so a start that fails leaves no scan in progress.
  job_.reset();
  ScanRequest request;
  request.data_type = b.get(b.kDataType);
  request.bits = b.get(b.kBits);
  request.resolution = b.get(b.kResolution);
  request.left = b.get(b.kLeft);
  request.top = b.get(b.kTop);
  request.right = b.get(b.kRight);
  request.bottom = b.get(b.kBottom);
  // The tone table is read only when the mode flags ask for it; otherwise request keeps its
  // defaults.
  if (b.get(b.kModeFlags) & sm::kModeToneTable) {
    request.tone_size_code = b.get(b.kToneSizeCode);
    request.tone_table = b.pointer<const uint8_t>(b.kToneTable);
  }
  const Source source = source_of(b);
  if (source == Source::Feeder && !device.feeder) return fail(sm::kStatusFailed, "No document feeder.");
  if (source == Source::Adapter && !device.adapter)
    return fail(sm::kStatusFailed, "No transparency adapter.");
  // The feeder's next sheet; one that was loaded without a count is the plain chart.
  FeederPaper& paper = settings_.feeder;
  // Sheets are numbered from 1 only for a feeder with a sheet count; the flatbed, the adapter and
  // an uncounted feeder all ask for page 0. With taken = 2 the next sheet is 3.
  const bool counted = source == Source::Feeder && paper.sheets.has_value();
  auto page = make_page(counted ? paper.taken + 1 : 0);
  if (!page) return fail(sm::kStatusFailed, "Cannot read the page image.");
  std::string error;
  auto job = ScanJob::create(request, device, std::move(page), error);
  if (!job) return fail(sm::kStatusFailed, error.c_str());
  // Order of checks: the job is built and validated before the warm-up, and the faults fire after
  // it, so a bad request fails without waiting while a fault is reported only after the warm-up.
  if (with_progress && !warm_up(b)) return fail(sm::kStatusCancelled, kTextCancelled);
  const Faults& faults = settings_.faults;
  if (faults.start_fails) return fail(sm::kStatusFailed, "The scanner failed to start.");
  if (faults.paper_jam_at_start) return fail(sm::kStatusPaperJam, "Paper jam.");
  if (faults.stop_at_start) return fail(sm::kStatusCancelled, kTextStopped);
  // A sheet is counted only after every fault check has passed, and the file is written before the
  // in-memory count changes, so a failed write changes neither.
  if (counted) {
    if (paper.taken >= *paper.sheets) return fail(sm::kStatusCancelled, kTextFeederEmpty);
    // A sheet that cannot be counted would come again and again: refused.
    if (!write_setting(settings_file_, "Feeder", "Taken", std::to_string(paper.taken + 1)))
      return fail(sm::kStatusFailed, "Cannot count the feeder's sheets.");
    ++paper.taken;
  }
  // Cutting to 2 lines happens before the geometry is written back, so the caller sees the short
  // image.
  if (faults.too_few_lines) job->limit_lines(kTooFewLines);
  const Geometry& g = job->geometry();
  // The block returns the geometry the job actually produces, which may differ from the request.
  b.set(b.kPixelsPerLine, static_cast<uint16_t>(g.pixels));
  b.set(b.kLines, static_cast<uint16_t>(g.lines));
  b.set(b.kDataType, g.colour() ? sm::kDataTypeColour : sm::kDataTypeSingle);
  b.set(b.kBits, static_cast<uint16_t>(g.bits));
  // Only a fully accepted start installs the job and resets the line counter and the stop point.
  job_ = std::move(job);
  lines_done_ = 0;
  stop_after_lines_ = faults.stop_after_lines;
  return sm::kStatusOk;
}

int32_t VirtualScanner::read_lines(sm::ReadLinesBlock b) {
  if (!job_) return fail(sm::kStatusFailed, "No scan in progress.");
  const uint32_t wanted = b.get(b.kWanted);
  auto* buffer = b.pointer<uint8_t>(b.kBuffer);
  // Asking for zero lines without a buffer is valid and only reports the state.
  if (wanted > 0 && buffer == nullptr) return fail(sm::kStatusFailed, kTextIllegal);
  const Geometry& g = job_->geometry();
  uint32_t limit = g.lines;
  // With a stop point, a call made once that many lines are out ends the scan as stopped, unless
  // the image was already complete. With stop 10 on a 100-line image, a first request for 30 gives
  // 10 lines with more set, and the next call fails as stopped.
  if (stop_after_lines_) {
    if (lines_done_ >= *stop_after_lines_ && lines_done_ < g.lines) {
      job_.reset();
      return fail(sm::kStatusCancelled, kTextStopped);
    }
    limit = std::min(limit, *stop_after_lines_);
  }
  // The inner min keeps the subtraction from wrapping when lines_done_ is already past the limit.
  const uint32_t count = std::min(wanted, limit - std::min(limit, lines_done_));
  for (uint32_t k = 0; k < count; ++k) {
    // Lines go one after another into the caller's buffer, bytes_per_line apart, continuing from
    // lines_done_.
    job_->render_line(lines_done_ + k, buffer + static_cast<size_t>(k) * g.bytes_per_line);
  }
  lines_done_ += count;
  // The count also where the server's form of the block reads it.
  b.set(b.kLineCount, count);
  b.set(b.kDelivered, count);
  // More stays 1 while the image is incomplete, even when a stop point has capped delivery.
  b.set(b.kMore, lines_done_ < g.lines ? 1 : 0);
  return sm::kStatusOk;
}

int32_t VirtualScanner::image_to_file(sm::ImageToFileBlock b) {
  if (!job_) return fail(sm::kStatusFailed, "No scan in progress.");
  const char* path = b.pointer<const char>(b.kPath);
  if (path == nullptr) return fail(sm::kStatusFailed, kTextIllegal);
  // The job leaves job_ while the progress callback may call back in (and,
  // say, end the scan), so that such a call cannot pull it from under us.
  std::unique_ptr<ScanJob> job = std::move(job_);
  const Geometry g = job->geometry();
  // Rows stop at the stop point when one is set, otherwise the whole image is written.
  FileJob f{job.get(), std::vector<uint8_t>(g.bytes_per_line), b.function<FileProgressFn>(b.kProgress),
            stop_after_lines_.value_or(g.lines)};
  const JpegResult result = write_jpeg(path, g.pixels, g.lines, static_cast<int>(g.channels), file_row, &f);
  // A stopped write returns without putting the job back, so the scan is over; cancelled chooses
  // between the two texts.
  if (result == JpegResult::kStopped)
    return fail(sm::kStatusCancelled, f.cancelled ? kTextCancelled : kTextStopped);
  // The job comes back only if no call made during the write installed a new one; after a full
  // write the counter sits at the end, so read_lines has nothing more to give.
  if (!job_) {
    job_ = std::move(job);
    lines_done_ = result == JpegResult::kOk ? g.lines : lines_done_;
  }
  // The job is already back in place here, so after a write failure the scan can still be read or
  // ended.
  if (result == JpegResult::kCannotWrite) return fail(sm::kStatusFailed, "Cannot write the image file.");
  // The 100 percent report is made only here, since file_row never reaches it.
  if (f.progress != nullptr) f.progress(100);
  return sm::kStatusOk;
}

int32_t VirtualScanner::device_query(sm::BlockView block, uint16_t code, const Device& device) {
  sm::SmallBlock b(block.data());
  switch (code) {
    case sm::kQueryOption:
      // An option value of 0 means the option is absent.
      return device.option_value > 0 ? sm::kStatusOk : fail(sm::kStatusFailed, kTextNotAvailable);
    case sm::kQueryFeeder: {
      sm::FeederBlock feeder(block.data());
      feeder.set(feeder.kFeederId, 0);
      feeder.set(feeder.kWord12, 0);
      // Feeder capabilities are reported only when the device has a feeder.
      feeder.set(feeder.kCapabilities, device.feeder ? device.feeder_caps : 0);
      feeder.set(feeder.kWord18, 0);
      feeder.set(feeder.kWord20, 0);
      return sm::kStatusOk;
    }
    case sm::kQueryDeviceInfo:
      b.set(b.kDeviceInfo, device.info_value);
      return sm::kStatusOk;
    case sm::kSlotCount:
      b.set(b.kSlotCount, device.slots);
      return sm::kStatusOk;
    case sm::kSelectSlot:
      // Selecting needs more than one slot and an index below the slot count.
      return b.get(b.kSlot) < device.slots && device.slots > 1 ? sm::kStatusOk
                                                               : fail(sm::kStatusFailed, kTextIllegal);
    case sm::kQueryMode: {
      // Mode 1 tests bit 0x01; any other mode value tests bit 0x02.
      const uint8_t bit = b.get(b.kMode) == 1 ? 0x01 : 0x02;
      const bool offered = (device.mode_bits & bit) != 0;
      b.set(b.kModeOffered, offered ? 1 : 0);
      return offered ? sm::kStatusOk : fail(sm::kStatusFailed, kTextNotAvailable);
    }
    case sm::kDriverVersion:
      // A driver version of 0 means none is reported.
      if (device.driver_version == 0) return fail(sm::kStatusFailed, kTextNotAvailable);
      b.set(b.kDriverVersion, device.driver_version);
      return sm::kStatusOk;
    default:
      return fail(sm::kStatusFailed, "Unknown function code.");
  }
}

// Calls whose values the virtual scanner only keeps: 9, 11, 23 accept
// anything; 24 stores 32 bytes that 25 gives back.
int32_t VirtualScanner::stored_call(sm::SmallBlock b, uint16_t code) {
  if (code == sm::kStoreCallerData) {
    const auto* data = b.pointer<const uint8_t>(b.kCallerData);
    if (data == nullptr) return fail(sm::kStatusFailed, kTextIllegal);
    // Exactly 32 bytes are copied each way, so the caller's memory must hold that many.
    std::memcpy(caller_data_.data(), data, caller_data_.size());
  } else if (code == sm::kFetchCallerData) {
    auto* result = b.pointer<uint8_t>(b.kCallerResult);
    if (result == nullptr) return fail(sm::kStatusFailed, kTextIllegal);
    std::memcpy(result, caller_data_.data(), caller_data_.size());
  }
  return sm::kStatusOk;
}

// Rereads the settings and writes every chain entry; empty positions get kNoDevice and a zeroed
// model.
void VirtualScanner::chain_info(uint8_t* chain) {
  reload();
  for (size_t position = 0; position < kChainEntries; ++position) {
    ChainEntry entry{};
    entry.identifier = kNoDevice;
    if (const auto& device = settings_.chain[position]) {
      entry.identifier = device->identifier;
      // At most size minus one bytes are copied into the zero-initialised entry, so the model
      // stays terminated.
      std::strncpy(entry.model, device->model.c_str(), sizeof entry.model - 1);
      entry.firmware = device->firmware;
      entry.options = device->option_flags();
    }
    set_chain_entry(chain, position, entry);
  }
}

// Reports not answering when the fault is set, or when a device was opened and the reread settings
// no longer have it; a scanner never opened counts as answering.
int VirtualScanner::check_paper_sensor() {
  reload();
  constexpr int kNotAnswering = -1;
  if (settings_.faults.health_check_fails) return kNotAnswering;
  if (open_position_ >= 0 && open_device() == nullptr) return kNotAnswering;
  return 0;
}

// Code 0 or the last failure's status give the stored text; other known statuses get fixed texts,
// and any other code a generic one such as "Scanner error -7.". The text is cut to kErrorTextMax
// before it is copied with its terminator.
int VirtualScanner::error_message(char* buffer, int code) const {
  if (buffer == nullptr) return -1;
  std::string text;
  if (code == 0 || code == last_status_) {
    text = last_error_.empty() ? "No error." : last_error_;
  } else if (code == sm::kStatusPaperJam) {
    text = "Paper jam.";
  } else if (code == sm::kStatusCancelled) {
    text = kTextStopped;
  } else if (code == sm::kStatusOutOfMemory) {
    text = "Out of memory.";
  } else {
    text = "Scanner error " + std::to_string(code) + ".";
  }
  text.resize(std::min(text.size(), kErrorTextMax));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// Falls back to the first configured position when nothing is open; the firmware word prints as
// its high and low bytes, so 0x0102 shows as 1.02.
std::string VirtualScanner::describe() const {
  const Device* device = open_device();
  int position = open_position_;
  for (size_t p = 0; device == nullptr && p < kChainEntries; ++p) {
    if (settings_.chain[p]) device = &*settings_.chain[p], position = static_cast<int>(p);
  }
  if (device == nullptr) return "no scanner";
  char line[160];
  std::snprintf(line, sizeof line, "%s (identifier 0x%04X) at position %d, firmware %u.%02u, %u dpi%s%s",
                device->model.c_str(), static_cast<unsigned>(device->identifier), position,
                device->firmware >> 8, device->firmware & 0xFFu, device->optical_resolution,
                device->feeder ? ", document feeder" : "", device->adapter ? ", transparency adapter" : "");
  return line;
}

}  // namespace talvik::virtual_scanner
