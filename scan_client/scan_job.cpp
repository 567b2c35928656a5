#include "scan_job.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "progress.h"
#include "tone_table.h"

namespace scan {

namespace cb = talvik::command_block;

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}

// Block offsets of the calls this program makes, beyond the shared scan block.
namespace open_block {
constexpr size_t kPosition = 12;    // in: chain position
constexpr size_t kDeviceCode = 14;  // in: device code of the chain entry
constexpr size_t kOpenMode = 20;    // in: 1 = open for scanning
constexpr size_t kListCounts = 22;  // out: four u16 sizes of the capability lists
constexpr uint16_t kOpenForScanning = 1;
}  // namespace open_block

namespace capability_block {
constexpr size_t kLists[4] = {14, 18, 22, 26};  // ptrs to lists the caller provides
constexpr size_t kFlags = 34;                   // which area to report
constexpr size_t kAreaWidth = 50;
constexpr size_t kAreaLength = 52;
// Flags 1: the flatbed's maximum area (8 and 16 ask for the other two areas).
constexpr uint16_t kMaximumArea = 1;
}  // namespace capability_block

namespace setup_block {
constexpr size_t kFileMode = 12;  // u32: nonzero = the image will be fetched with function 14
}

namespace read_block {
constexpr size_t kBuffer = 10;     // ptr
constexpr size_t kWanted = 14;     // u16
constexpr size_t kDelivered = 18;  // u32
constexpr size_t kMore = 22;       // u32: 0 = the image is complete
}  // namespace read_block

namespace file_block {
constexpr size_t kPath = 10;      // ptr to the file name
constexpr size_t kCallback = 18;  // ptr to the percentage callback
}  // namespace file_block

// About this much image data per read: few calls, a modest buffer.
constexpr uint32_t kTargetBlockBytes = 1 << 20;
// A larger read buffer than this (a huge --lines on a wide image) is refused.
constexpr uint64_t kMaxBlockBytes = 256ull << 20;
// Reads that deliver nothing while the scanner says more is coming; after this
// many in a row the scan counts as stalled.
constexpr int kMaxEmptyReads = 1000;

std::vector<uint8_t> new_block(uint16_t code) {
  std::vector<uint8_t> block(cb::kProgressScanBlockSize, 0);
  cb::set_function_code(block.data(), code);
  return block;
}

const char* colour_name(const ImageFormat& image) {
  if (image.channels == 3) return "RGB";
  return image.bits == 1 ? "lineart" : "gray";
}

// Progress callback of the start with progress reports: the scanner's phase
// and countdown while the scan starts. A return of -1 cancels.
bool g_starting = false;
int32_t start_progress(int32_t phase, int32_t seconds) {
  if (g_starting) std::fprintf(stderr, "scan: starting, phase %d, %d s left\n", phase, seconds);
  return g_interrupted ? -1 : 0;
}

ProgressMeter* g_file_meter = nullptr;
int32_t file_progress(int32_t percent) {
  if (g_file_meter && percent >= 0 && percent <= 100)
    g_file_meter->update(static_cast<uint64_t>(percent), 100);
  return g_interrupted ? -1 : 0;  // -1 asks the scanner to stop writing the file
}

}  // namespace

bool interrupted() {
  return g_interrupted != 0;
}

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int ScanJob::call_failed(const char* what, int32_t status) {
  std::string text = library_.error_text(status);
  std::fprintf(stderr, "scan: %s failed: %s (status %d)\n", what,
               text.empty() ? "no reason given" : text.c_str(), status);
  return kExitScanFailed;
}

bool ScanJob::perform(uint8_t* block, const char* what) {
  int32_t status = library_.call(block);
  if (status >= 0) return true;
  failure_ = call_failed(what, status);
  return false;
}

int ScanJob::choose_scanner() {
  auto table = library_.chain_table();
  for (size_t i = 0; i < talvik::kChainEntries; ++i) {
    talvik::ChainEntry entry = talvik::chain_entry(table.data(), i);
    if (entry.identifier == talvik::kNoDevice) continue;
    scanner_.position = static_cast<int>(i);
    scanner_.identifier = entry.identifier;
    summary_.model.assign(entry.model, strnlen(entry.model, sizeof entry.model));
    return kExitOk;
  }
  std::fprintf(stderr, "scan: no scanner found (the library reports an empty scanner chain)\n");
  return kExitNoScanner;
}

int ScanJob::open_scanner() {
  auto block = new_block(cb::kOpenScanner);
  cb::set_u16(block.data(), open_block::kPosition, static_cast<uint16_t>(scanner_.position));
  cb::set_u16(block.data(), open_block::kDeviceCode, cb::device_code(scanner_.identifier));
  cb::set_u16(block.data(), open_block::kOpenMode, open_block::kOpenForScanning);
  if (!perform(block.data(), "opening the scanner")) return failure_;
  for (size_t i = 0; i < 4; ++i)
    scanner_.list_counts[i] = cb::get_u16(block.data(), open_block::kListCounts + 2 * i);
  return kExitOk;
}

int ScanJob::query_capabilities() {
  // The lists are sized from the open answer: 4 bytes a unit for the first
  // three, 2 bytes a unit plus 2 for the fourth.
  std::vector<uint8_t> lists[4];
  auto block = new_block(cb::kCapabilities);
  for (size_t i = 0; i < 4; ++i) {
    lists[i].assign(i < 3 ? 4u * scanner_.list_counts[i] : 2u * scanner_.list_counts[i] + 2u, 0);
    cb::set_ptr(block.data(), capability_block::kLists[i], lists[i].data());
  }
  cb::set_u16(block.data(), capability_block::kFlags, capability_block::kMaximumArea);
  if (!perform(block.data(), "asking the scanner's capabilities")) return failure_;
  scanner_.max_width = cb::get_u16(block.data(), capability_block::kAreaWidth);
  scanner_.max_length = cb::get_u16(block.data(), capability_block::kAreaLength);
  return kExitOk;
}

int ScanJob::query_area() {
  auto block = new_block(cb::kAreaAndModes);
  return perform(block.data(), "asking the scanner's area and modes") ? kExitOk : failure_;
}

int ScanJob::set_up() {
  auto block = new_block(cb::kScanSetup);
  cb::set_u32(block.data(), setup_block::kFileMode, options_.file_mode ? 1 : 0);
  return perform(block.data(), "setting up the scan") ? kExitOk : failure_;
}

int ScanJob::run() {
  int status = kExitOk;
  for (auto step : {&ScanJob::choose_scanner, &ScanJob::open_scanner, &ScanJob::query_capabilities,
                    &ScanJob::query_area, &ScanJob::set_up, &ScanJob::start}) {
    status = (this->*step)();
    if (status != kExitOk) break;
  }
  if (status == kExitOk) status = options_.file_mode ? transfer_file() : transfer_lines();
  end_scan();  // whatever happened after a successful start
  return status;
}

int ScanJob::load_tone() {
  if (!options_.tone_file) return kExitOk;
  std::string error;
  auto table =
      load_tone_table(*options_.tone_file, options_.mode == ColourMode::Color ? 3 : 1, options_.depth, error);
  if (!table) {
    std::fprintf(stderr, "scan: %s\n", error.c_str());
    return kExitUsage;
  }
  tone_ = std::move(*table);
  return kExitOk;
}

void ScanJob::fill_start_block(uint8_t* b, const Area& area) const {
  const bool colour = options_.mode == ColourMode::Color;
  cb::set_u16(b, cb::scan::kDataType, colour ? cb::scan::kDataTypeColour : cb::scan::kDataTypeSingle);
  cb::set_u16(b, cb::scan::kBits, options_.depth);
  cb::set_u16(b, cb::scan::kResolution, options_.resolution);
  cb::set_u16(b, cb::scan::kLeft, area.left);
  cb::set_u16(b, cb::scan::kTop, area.top);
  cb::set_u16(b, cb::scan::kRight, area.right);
  cb::set_u16(b, cb::scan::kBottom, area.bottom);
  if (tone_.size_code != 0) {
    cb::set_u16(b, cb::scan::kModeFlags, cb::scan::kModeToneTable);
    cb::set_u16(b, cb::scan::kToneSizeCode, tone_.size_code);
    cb::set_ptr(b, cb::scan::kToneTable, tone_.bytes.data());
  }
  if (options_.progress) {
    cb::set_ptr(b, cb::scan::kProgressCallback, reinterpret_cast<void*>(&start_progress));
  }
}

int ScanJob::start() {
  if (int status = load_tone(); status != kExitOk) return status;
  Area area = options_.area.value_or(Area{0, 0, scanner_.max_width, scanner_.max_length});
  if (area.right <= area.left || area.bottom <= area.top) {
    std::fprintf(stderr, "scan: the scanner reports no scan area; give one with --area\n");
    return kExitScanFailed;
  }
  auto block = new_block(options_.progress ? cb::kStartScanWithProgress : cb::kStartScan);
  fill_start_block(block.data(), area);
  started_at_ = ProgressMeter::Clock::now();
  g_starting = true;
  bool ok = perform(block.data(), "starting the scan");
  g_starting = false;
  if (!ok) return failure_;
  scanning_ = true;
  return take_image_format(block.data());
}

int ScanJob::take_image_format(const uint8_t* b) {
  image_.pixels = cb::get_u16(b, cb::scan::kPixelsPerLine);
  image_.lines = cb::get_u16(b, cb::scan::kLines);
  image_.channels = cb::get_u16(b, cb::scan::kDataType) == cb::scan::kDataTypeColour ? 3 : 1;
  image_.bits = cb::get_u16(b, cb::scan::kBits);
  summary_.image = image_;
  const bool depth_ok = image_.bits == 1 || image_.bits == 8 || image_.bits == 16;
  if (image_.pixels == 0 || image_.lines == 0 || !depth_ok || (image_.bits == 1 && image_.channels != 1)) {
    std::fprintf(stderr,
                 "scan: the scanner announced an image this program cannot take: %u x %u, %u x %u bits\n",
                 image_.pixels, image_.lines, image_.channels, image_.bits);
    return kExitScanFailed;
  }
  return kExitOk;
}

uint16_t ScanJob::lines_per_read() const {
  if (options_.lines) return *options_.lines;
  uint32_t lines = kTargetBlockBytes / image_.bytes_per_line();
  lines = std::clamp<uint32_t>(lines, 1, UINT16_MAX);
  return static_cast<uint16_t>(std::min(lines, image_.lines));
}

int ScanJob::transfer_lines() {
  const uint16_t wanted = lines_per_read();
  const uint64_t buffer_bytes = uint64_t{wanted} * image_.bytes_per_line();
  if (buffer_bytes > kMaxBlockBytes) {
    std::fprintf(stderr, "scan: --lines %u needs a %llu-byte buffer for this image; use fewer lines\n",
                 wanted, static_cast<unsigned long long>(buffer_bytes));
    return kExitUsage;
  }
  PendingFile output(options_.output, PendingFile::Into::Stream);
  std::string error;
  auto writer = open_image_writer(options_.format, output.temporary(), image_, error);
  if (!writer) {
    std::fprintf(stderr, "scan: %s\n", error.c_str());
    return kExitOutputFailed;
  }
  if (int status = read_all_lines(*writer, wanted); status != kExitOk) return status;
  return commit_output(*writer, output);
}

int ScanJob::read_all_lines(ImageWriter& writer, uint16_t wanted) {
  const uint32_t line_bytes = image_.bytes_per_line();
  std::vector<uint8_t> buffer(size_t{wanted} * line_bytes);
  ProgressMeter meter("reading lines");
  uint32_t received = 0;
  int empty_reads = 0;
  bool more = true;
  while (more) {
    if (interrupted()) return report_interrupted();
    auto block = new_block(cb::kReadLines);
    cb::set_ptr(block.data(), read_block::kBuffer, buffer.data());
    cb::set_u16(block.data(), read_block::kWanted, wanted);
    if (!perform(block.data(), "reading lines")) return failure_;
    const uint32_t delivered = cb::get_u32(block.data(), read_block::kDelivered);
    more = cb::get_u32(block.data(), read_block::kMore) != 0;
    // Never trust a count beyond what was asked for or announced.
    if (delivered > wanted || delivered > image_.lines - received) {
      std::fprintf(stderr, "scan: the scanner delivered %u lines for a read of %u with %u of %u lines left\n",
                   delivered, wanted, image_.lines - received, image_.lines);
      return kExitScanFailed;
    }
    if (delivered > 0 && !writer.write_lines({buffer.data(), size_t{delivered} * line_bytes}, delivered)) {
      std::fprintf(stderr, "scan: %s\n", writer.error().c_str());
      return kExitOutputFailed;
    }
    received += delivered;
    meter.update(received, image_.lines);
    empty_reads = delivered == 0 ? empty_reads + 1 : 0;
    if (more && empty_reads >= kMaxEmptyReads) {
      std::fprintf(stderr, "scan: the scanner stopped delivering lines after %u of %u\n", received,
                   image_.lines);
      return kExitScanFailed;
    }
  }
  meter.finish();
  summary_.seconds = seconds_since_start();
  summary_.bytes = uint64_t{received} * line_bytes;
  if (received != image_.lines) {
    std::fprintf(stderr, "scan: the image ended after %u of %u lines\n", received, image_.lines);
    return kExitScanFailed;
  }
  return kExitOk;
}

int ScanJob::transfer_file() {
  PendingFile output(options_.output, PendingFile::Into::File);
  ProgressMeter meter("receiving file");
  g_file_meter = &meter;
  auto block = new_block(cb::kImageToFile);
  const std::string path = output.temporary().string();
  cb::set_ptr(block.data(), file_block::kPath, path.c_str());
  cb::set_ptr(block.data(), file_block::kCallback, reinterpret_cast<void*>(&file_progress));
  bool ok = perform(block.data(), "transferring the image file");
  g_file_meter = nullptr;
  meter.finish();
  summary_.seconds = seconds_since_start();
  if (!ok) return failure_;
  std::error_code error;
  summary_.bytes = std::filesystem::file_size(output.temporary(), error);
  if (error || summary_.bytes == 0) {
    std::fprintf(stderr, "scan: the scanner reported success but wrote no image file\n");
    return kExitScanFailed;
  }
  if (!output.commit()) {
    std::fprintf(stderr, "scan: cannot write %s: %s\n", options_.output.c_str(), std::strerror(errno));
    return kExitOutputFailed;
  }
  return kExitOk;
}

int ScanJob::commit_output(ImageWriter& writer, PendingFile& output) {
  if (!writer.finish()) {
    std::fprintf(stderr, "scan: %s\n", writer.error().c_str());
    return kExitOutputFailed;
  }
  if (!output.commit()) {
    std::fprintf(stderr, "scan: cannot write %s: %s\n", options_.output.c_str(), std::strerror(errno));
    return kExitOutputFailed;
  }
  return kExitOk;
}

void ScanJob::end_scan() {
  if (!scanning_) return;
  scanning_ = false;
  auto block = new_block(cb::kEndScan);
  library_.call(block.data());
}

int ScanJob::report_interrupted() {
  return kExitInterrupted;
}

double ScanJob::seconds_since_start() const {
  return std::chrono::duration<double>(ProgressMeter::Clock::now() - started_at_).count();
}

std::string summary_line(const ScanSummary& summary, const Options& options) {
  const double megabytes_per_second = summary.seconds > 0 ? summary.bytes / summary.seconds / 1e6 : 0;
  char line[512];
  std::snprintf(line, sizeof line, "scan: %s, %u x %u %s %u-bit, %llu bytes%s in %.2f s (%.2f MB/s) -> %s",
                summary.model.empty() ? "scanner" : summary.model.c_str(), summary.image.pixels,
                summary.image.lines, colour_name(summary.image), summary.image.bits,
                static_cast<unsigned long long>(summary.bytes), options.file_mode ? " of JPEG" : "",
                summary.seconds, megabytes_per_second, options.output.c_str());
  return line;
}

}  // namespace scan
