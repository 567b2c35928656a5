#include "virtual_scanner/scanner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "common/command_block.h"
#include "virtual_scanner/jpeg_writer.h"

namespace talvik::virtual_scanner {

namespace cb = command_block;

namespace {

// Range reported in the function-1 list at pointer 22 for the pass-through
// values at 38, 42 and 46 (callers clamp them into it).
constexpr uint32_t kPassThroughMin = 0;
constexpr uint32_t kPassThroughMax = 255;
// Lines a start reports with the TooFewLines fault: too few to be an image.
constexpr uint32_t kTooFewLines = 2;
// Function 14 reports progress in steps of this many percent.
constexpr int32_t kFileProgressStep = 10;
constexpr int32_t kCancelRequest = -1;

const char* const kTextNotOpen = "Scanner not opened.";
const char* const kTextIllegal = "Illegal setting.";
const char* const kTextNotAvailable = "Function not available.";
const char* const kTextStopped = "The scan was stopped.";
const char* const kTextCancelled = "The scan was cancelled.";

struct FileJob {
  ScanJob* job;
  std::vector<uint8_t> line;
  FileProgressFn progress;
  uint32_t stop_at;  // rows after which the scanner stops
  int32_t next_report = 0;
  bool cancelled = false;
};

// Converts one delivered line into 8-bit JPEG samples.
void to_jpeg_samples(const Geometry& g, const uint8_t* line, uint8_t* samples) {
  const uint32_t count = g.pixels * g.channels;
  if (g.bits == 1) {
    for (uint32_t i = 0; i < g.pixels; ++i) samples[i] = (line[i / 8] >> (7 - i % 8)) & 1u ? 255 : 0;
  } else if (g.bits > 8) {
    // The high byte of each little-endian sample, scaled to 8 bits.
    for (uint32_t k = 0; k < count; ++k) {
      samples[k] = static_cast<uint8_t>(cb::get_u16(line, 2 * k) * 255u / ((1u << g.bits) - 1u));
    }
  } else if (g.bits < 8) {
    for (uint32_t k = 0; k < count; ++k)
      samples[k] = static_cast<uint8_t>(line[k] * 255u / ((1u << g.bits) - 1u));
  } else {
    std::memcpy(samples, line, count);
  }
}

bool file_row(void* context, uint32_t row, uint8_t* samples) {
  auto& f = *static_cast<FileJob*>(context);
  const Geometry& g = f.job->geometry();
  if (row >= f.stop_at) return false;
  while (f.progress != nullptr && static_cast<int64_t>(row) * 100 >= int64_t{f.next_report} * g.lines) {
    if (f.next_report > 0 && f.progress(f.next_report) == kCancelRequest) {
      f.cancelled = true;
      return false;
    }
    f.next_report += kFileProgressStep;
  }
  f.job->render_line(row, f.line.data());
  to_jpeg_samples(g, f.line.data(), samples);
  return true;
}

}  // namespace

VirtualScanner::VirtualScanner(std::filesystem::path settings_file)
    : settings_file_(std::move(settings_file)) {
  reload();
}

void VirtualScanner::reload() {
  std::vector<std::string> problems;
  settings_ = load_settings(settings_file_, problems);
  for (const auto& problem : problems) {
    if (reported_problems_.insert(problem).second) std::fprintf(stderr, "Brovik32: %s\n", problem.c_str());
  }
}

const Device* VirtualScanner::open_device() const {
  if (open_position_ < 0 || !settings_.chain[open_position_]) return nullptr;
  return &*settings_.chain[open_position_];
}

int32_t VirtualScanner::fail(int32_t status, const char* text) {
  last_error_ = text;
  return status;
}

int32_t VirtualScanner::call(uint8_t* block) {
  int32_t result = cb::kStatusFailed;
  try {
    result = dispatch(block);
  } catch (const std::bad_alloc&) {
    job_.reset();
    result = fail(cb::kStatusOutOfMemory, "Out of memory.");
  } catch (const std::exception&) {
    job_.reset();
    result = fail(cb::kStatusFailed, "Internal scanner error.");
  }
  cb::set_status(block, result);
  if (result < 0) last_status_ = result;
  return result;
}

int32_t VirtualScanner::dispatch(uint8_t* block) {
  const uint16_t code = cb::function_code(block);
  switch (code) {
    case cb::kOpenScanner:
      return open(block);
    case cb::kReadLines:
      return read_lines(block);
    case cb::kEndScan:
      job_.reset();
      return cb::kStatusOk;
    case cb::kImageToFile:
      return image_to_file(block);
    case cb::kCall9:
    case cb::kScanSetup:
    case cb::kCall23:
    case cb::kCall24:
    case cb::kCall25:
      return stored_call(block, code);
    case 12:
    case 13:
    case 15:
    case 16:
    case 17:
    case 99:
    case 100:
    case 101:
      return cb::kStatusOk;
    default:
      break;
  }
  const bool needs_device = code == cb::kCapabilities || code == cb::kAreaAndModes ||
                            code == cb::kStartScan || code == cb::kStartScanWithProgress ||
                            code == cb::kQueryOption || code == cb::kQueryFeeder ||
                            code == cb::kQueryInfo18 || code == cb::kSlotCount || code == cb::kSelectSlot ||
                            code == cb::kQueryMode || code == cb::kDriverVersion;
  if (!needs_device) return fail(cb::kStatusFailed, "Unknown function code.");
  if (code == cb::kStartScan || code == cb::kStartScanWithProgress) reload();
  const Device* device = open_device();
  if (device == nullptr) return fail(cb::kStatusFailed, kTextNotOpen);
  switch (code) {
    case cb::kCapabilities:
      return capabilities(block, *device);
    case cb::kAreaAndModes:
      return area_and_modes(block, *device);
    case cb::kStartScan:
      return start(block, *device, false);
    case cb::kStartScanWithProgress:
      return start(block, *device, true);
    default:
      return device_query(block, code, *device);
  }
}

int32_t VirtualScanner::open(uint8_t* block) {
  reload();
  if (settings_.faults.open_fails) return fail(cb::kStatusFailed, "The scanner does not answer.");
  const uint16_t position = cb::get_u16(block, 12);
  if (position >= kChainEntries || !settings_.chain[position]) {
    return fail(cb::kStatusFailed, "No scanner at this position.");
  }
  const Device& device = *settings_.chain[position];
  if (cb::get_u16(block, 14) != cb::device_code(device.identifier)) {
    return fail(cb::kStatusFailed, "Wrong device code.");
  }
  open_position_ = position;
  // 22 to 28: the counts of the four function-1 lists (pointers 14, 18, 22, 26).
  const std::pair<size_t, uint16_t> fields[] = {{12, position},
                                                {16, device.equipment_flags()},
                                                {18, device.firmware},
                                                {20, 0},
                                                {22, 1},
                                                {24, 1},
                                                {26, 2},
                                                {28, 2},
                                                {30, 0}};
  for (const auto& [offset, value] : fields) cb::set_u16(block, offset, value);
  return cb::kStatusOk;
}

int32_t VirtualScanner::capabilities(uint8_t* block, const Device& device) {
  constexpr uint16_t kSecondAreaFlag = 0x08;
  constexpr uint16_t kThirdAreaFlag = 0x10;
  const uint16_t flags = cb::get_u16(block, 34);
  uint32_t width = device.max_width, length = device.max_length;
  if (flags & kSecondAreaFlag) {
    width = device.second_width, length = device.second_length;
  } else if (flags & kThirdAreaFlag) {
    width = device.third_width, length = device.third_length;
  }
  if (auto* list = cb::get_ptr<uint8_t>(block, 14)) cb::set_u32(list, 0, 0);
  if (auto* list = cb::get_ptr<uint8_t>(block, 18)) cb::set_u32(list, 0, 0);
  if (auto* list = cb::get_ptr<uint8_t>(block, 22)) {
    cb::set_u32(list, 0, kPassThroughMin);
    cb::set_u32(list, 4, kPassThroughMax);
  }
  if (auto* list = cb::get_ptr<uint8_t>(block, 26)) {
    cb::set_u32(list, 0, static_cast<uint32_t>(device.optical_resolution) << 16 | 6);
  }
  const uint16_t optical = device.optical_resolution;
  cb::set_u16(block, 10, device.capability_value);
  cb::set_u16(block, 12, 1);
  const std::pair<size_t, uint16_t> fields[] = {{30, optical},
                                                {32, 15},
                                                {36, device.depth_flags},
                                                {38, 7},
                                                {40, 0},
                                                {42, 0},
                                                {44, 8},
                                                {46, 0},
                                                {48, 0},
                                                {50, static_cast<uint16_t>(width)},
                                                {52, static_cast<uint16_t>(length)},
                                                {54, 0},
                                                {56, 31},
                                                {58, 2},
                                                {60, 0x8B8D},
                                                {62, 0},
                                                {64, optical},
                                                {66, optical},
                                                {68, 0},
                                                {70, 1}};
  for (const auto& [offset, value] : fields) cb::set_u16(block, offset, value);
  return cb::kStatusOk;
}

int32_t VirtualScanner::area_and_modes(uint8_t* block, const Device& device) {
  const uint16_t optical = device.optical_resolution;
  const auto width = static_cast<uint16_t>(device.max_width);
  const auto length = static_cast<uint16_t>(device.max_length);
  const std::pair<size_t, uint16_t> fields[] = {{10, width},
                                                {12, length},
                                                {50, device.default_data_type},
                                                {52, 0},
                                                {54, device.default_bits},
                                                {56, 7},
                                                {58, 5},
                                                {60, 0},
                                                {62, 0},
                                                {64, 0},
                                                {66, optical},
                                                {68, 0},
                                                {70, 0},
                                                {72, static_cast<uint16_t>(width - 1)},
                                                {74, static_cast<uint16_t>(length - 1)},
                                                {76, 0},
                                                {78, 0},
                                                {80, 0},
                                                {82, 0},
                                                {84, 2},
                                                {86, 2},
                                                {88, 0x20},
                                                {90, 0},
                                                {92, 0},
                                                {94, 0},
                                                {96, 0},
                                                {98, 0},
                                                {100, optical},
                                                {102, optical}};
  for (const auto& [offset, value] : fields) cb::set_u16(block, offset, value);
  return cb::kStatusOk;
}

std::unique_ptr<Page> VirtualScanner::make_page() {
  const auto& path = settings_.page.image;
  if (path.empty()) return make_chart_page();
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
bool VirtualScanner::warm_up(uint8_t* block) {
  const auto progress =
      cb::get_ptr<std::remove_pointer_t<ScanProgressFn>>(block, cb::scan::kProgressCallback);
  constexpr int32_t kWarmUpPhase = 1;
  for (uint32_t left = settings_.timing.progress_steps; left > 0; --left) {
    if (progress != nullptr && progress(kWarmUpPhase, static_cast<int32_t>(left)) == kCancelRequest)
      return false;
    if (settings_.timing.progress_step_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(settings_.timing.progress_step_ms));
    }
  }
  if (progress != nullptr) progress(0, 0);
  return true;
}

int32_t VirtualScanner::start(uint8_t* block, const Device& device, bool with_progress) {
  namespace s = cb::scan;
  job_.reset();
  ScanRequest request;
  request.data_type = cb::get_u16(block, s::kDataType);
  request.bits = cb::get_u16(block, s::kBits);
  request.resolution = cb::get_u16(block, s::kResolution);
  request.left = cb::get_u16(block, s::kLeft);
  request.top = cb::get_u16(block, s::kTop);
  request.right = cb::get_u16(block, s::kRight);
  request.bottom = cb::get_u16(block, s::kBottom);
  if (cb::get_u16(block, s::kModeFlags) & s::kModeToneTable) {
    request.tone_size_code = cb::get_u16(block, s::kToneSizeCode);
    request.tone_table = cb::get_ptr<const uint8_t>(block, s::kToneTable);
  }
  auto page = make_page();
  if (!page) return fail(cb::kStatusFailed, "Cannot read the page image.");
  std::string error;
  auto job = ScanJob::create(request, device, std::move(page), error);
  if (!job) return fail(cb::kStatusFailed, error.c_str());
  if (with_progress && !warm_up(block)) return fail(cb::kStatusCancelled, kTextCancelled);
  const Faults& faults = settings_.faults;
  if (faults.start_fails) return fail(cb::kStatusFailed, "The scanner failed to start.");
  if (faults.paper_jam_at_start) return fail(cb::kStatusPaperJam, "Paper jam.");
  if (faults.stop_at_start) return fail(cb::kStatusCancelled, kTextStopped);
  if (faults.too_few_lines) job->limit_lines(kTooFewLines);
  const Geometry& g = job->geometry();
  cb::set_u16(block, s::kPixelsPerLine, static_cast<uint16_t>(g.pixels));
  cb::set_u16(block, s::kLines, static_cast<uint16_t>(g.lines));
  cb::set_u16(block, s::kDataType, g.colour() ? s::kDataTypeColour : s::kDataTypeSingle);
  cb::set_u16(block, s::kBits, static_cast<uint16_t>(g.bits));
  job_ = std::move(job);
  lines_done_ = 0;
  stop_after_lines_ = faults.stop_after_lines;
  return cb::kStatusOk;
}

int32_t VirtualScanner::read_lines(uint8_t* block) {
  if (!job_) return fail(cb::kStatusFailed, "No scan in progress.");
  const uint32_t wanted = cb::get_u16(block, 14);
  auto* buffer = cb::get_ptr<uint8_t>(block, 10);
  if (wanted > 0 && buffer == nullptr) return fail(cb::kStatusFailed, kTextIllegal);
  const Geometry& g = job_->geometry();
  uint32_t limit = g.lines;
  if (stop_after_lines_) {
    if (lines_done_ >= *stop_after_lines_ && lines_done_ < g.lines) {
      job_.reset();
      return fail(cb::kStatusCancelled, kTextStopped);
    }
    limit = std::min(limit, *stop_after_lines_);
  }
  const uint32_t count = std::min(wanted, limit - std::min(limit, lines_done_));
  for (uint32_t k = 0; k < count; ++k) {
    job_->render_line(lines_done_ + k, buffer + static_cast<size_t>(k) * g.bytes_per_line);
  }
  lines_done_ += count;
  cb::set_u32(block, 14, count);
  cb::set_u32(block, 18, count);
  cb::set_u32(block, 22, lines_done_ < g.lines ? 1 : 0);
  return cb::kStatusOk;
}

int32_t VirtualScanner::image_to_file(uint8_t* block) {
  if (!job_) return fail(cb::kStatusFailed, "No scan in progress.");
  const char* path = cb::get_ptr<const char>(block, 10);
  if (path == nullptr) return fail(cb::kStatusFailed, kTextIllegal);
  // The job leaves job_ while the progress callback may call back in (and,
  // say, end the scan), so that such a call cannot pull it from under us.
  std::unique_ptr<ScanJob> job = std::move(job_);
  const Geometry g = job->geometry();
  FileJob f{job.get(), std::vector<uint8_t>(g.bytes_per_line),
            cb::get_ptr<std::remove_pointer_t<FileProgressFn>>(block, 18),
            stop_after_lines_.value_or(g.lines)};
  const JpegResult result = write_jpeg(path, g.pixels, g.lines, static_cast<int>(g.channels), file_row, &f);
  if (result == JpegResult::kStopped)
    return fail(cb::kStatusCancelled, f.cancelled ? kTextCancelled : kTextStopped);
  if (!job_) {
    job_ = std::move(job);
    lines_done_ = result == JpegResult::kOk ? g.lines : lines_done_;
  }
  if (result == JpegResult::kCannotWrite) return fail(cb::kStatusFailed, "Cannot write the image file.");
  if (f.progress != nullptr) f.progress(100);
  return cb::kStatusOk;
}

int32_t VirtualScanner::device_query(uint8_t* block, uint16_t code, const Device& device) {
  switch (code) {
    case cb::kQueryOption:
      return device.option_value > 0 ? cb::kStatusOk : fail(cb::kStatusFailed, kTextNotAvailable);
    case cb::kQueryFeeder:
      cb::set_u16(block, 10, 0);
      cb::set_u16(block, 12, 0);
      cb::set_u32(block, 14, device.feeder ? device.feeder_caps : 0);
      cb::set_u16(block, 18, 0);
      cb::set_u32(block, 20, 0);
      return cb::kStatusOk;
    case cb::kQueryInfo18:
      cb::set_u32(block, 10, device.info_value);
      return cb::kStatusOk;
    case cb::kSlotCount:
      cb::set_u16(block, 12, device.slots);
      return cb::kStatusOk;
    case cb::kSelectSlot:
      return cb::get_u16(block, 10) < device.slots && device.slots > 1
                 ? cb::kStatusOk
                 : fail(cb::kStatusFailed, kTextIllegal);
    case cb::kQueryMode: {
      const uint8_t bit = cb::get_u16(block, 10) == 1 ? 0x01 : 0x02;
      const bool offered = (device.mode_bits & bit) != 0;
      cb::set_u16(block, 12, offered ? 1 : 0);
      return offered ? cb::kStatusOk : fail(cb::kStatusFailed, kTextNotAvailable);
    }
    case cb::kDriverVersion:
      if (device.driver_version == 0) return fail(cb::kStatusFailed, kTextNotAvailable);
      cb::set_u16(block, 10, device.driver_version);
      return cb::kStatusOk;
    default:
      return fail(cb::kStatusFailed, "Unknown function code.");
  }
}

// Calls whose values the virtual scanner only keeps: 9, 11, 23 accept
// anything; 24 stores 32 bytes that 25 gives back.
int32_t VirtualScanner::stored_call(uint8_t* block, uint16_t code) {
  if (code == cb::kCall24) {
    const auto* data = cb::get_ptr<const uint8_t>(block, 12);
    if (data == nullptr) return fail(cb::kStatusFailed, kTextIllegal);
    std::memcpy(call24_data_.data(), data, call24_data_.size());
  } else if (code == cb::kCall25) {
    auto* result = cb::get_ptr<uint8_t>(block, 10);
    if (result == nullptr) return fail(cb::kStatusFailed, kTextIllegal);
    std::memcpy(result, call24_data_.data(), call24_data_.size());
  }
  return cb::kStatusOk;
}

void VirtualScanner::chain_info(uint8_t* chain) {
  reload();
  for (size_t position = 0; position < kChainEntries; ++position) {
    ChainEntry entry{};
    entry.identifier = kNoDevice;
    if (const auto& device = settings_.chain[position]) {
      entry.identifier = device->identifier;
      std::strncpy(entry.model, device->model.c_str(), sizeof entry.model - 1);
      entry.firmware = device->firmware;
      entry.options = device->option_flags();
    }
    set_chain_entry(chain, position, entry);
  }
}

int VirtualScanner::check_paper_sensor() {
  reload();
  constexpr int kNotAnswering = -1;
  if (settings_.faults.health_check_fails) return kNotAnswering;
  if (open_position_ >= 0 && open_device() == nullptr) return kNotAnswering;
  return 0;
}

int VirtualScanner::error_message(char* buffer, int code) const {
  if (buffer == nullptr) return -1;
  std::string text;
  if (code == 0 || code == last_status_) {
    text = last_error_.empty() ? "No error." : last_error_;
  } else if (code == cb::kStatusPaperJam) {
    text = "Paper jam.";
  } else if (code == cb::kStatusCancelled) {
    text = kTextStopped;
  } else if (code == cb::kStatusOutOfMemory) {
    text = "Out of memory.";
  } else {
    text = "Scanner error " + std::to_string(code) + ".";
  }
  text.resize(std::min(text.size(), kErrorTextMax));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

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
