/*
 * Runs one scan through the scanner library, where each call is a fixed-size block carrying a
 * function code, whose fields the library reads and fills in. run takes the steps in order
 * (choose, open, capabilities, checks, area query, setup, pages) and stops at the first that
 * fails. For each page, scan_pages starts the scan, fetches the image as lines into an image
 * writer or as the scanner's JPEG file, and ends the scan. Pages go to pending files beside the
 * output, which are committed only when every step succeeded. The library's callbacks take no
 * pointer to the job, so they reach it through file-level globals set around each call.
 */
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

namespace talvik::scan {

namespace sm = talvik::scanner_manager;

namespace {

// Written by the signal handler and read by the callbacks and the read loop; a volatile
// sig_atomic_t is what a handler may write.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}

// About this much image data per read: few calls, a modest buffer.
constexpr uint32_t kTargetBlockBytes = 1 << 20;
// A larger read buffer than this (a huge --lines on a wide image) is refused.
constexpr uint64_t kMaxBlockBytes = 256ull << 20;
// Reads that deliver nothing while the scanner says more is coming; after this
// many in a row the scan counts as stalled.
constexpr int kMaxEmptyReads = 1000;

// A zeroed block of any function code's size.
std::vector<uint8_t> new_block(uint16_t code) {
  // Sized to kLargestBlock so any function's fields fit, and zeroed so every field left unset
  // reads 0.
  std::vector<uint8_t> block(sm::kLargestBlock, 0);
  sm::BlockView(block.data()).set_code(code);
  return block;
}

// Lineart is 1-bit data with one channel, which take_image_format enforces.
const char* colour_name(const ImageFormat& image) {
  if (image.channels == 3) return "RGB";
  return image.bits == 1 ? "lineart" : "gray";
}

// Progress callback of the start with progress reports: the scanner's phase
// and countdown while the scan starts. A return of -1 cancels.
// The library calls it on start (phase, bound in seconds), every second
// (phase, countdown) and on end (-1 or 0, 0). The phase means nothing to the
// user: the countdown is what is shown, in place on a terminal, a line for
// each new value otherwise.
bool g_starting = false;
ProgressStyle g_start_style = ProgressStyle::None;
bool g_start_shown = false;
int32_t g_last_countdown = -1;
int32_t start_progress(int32_t phase, int32_t seconds) {
  // A phase below 0 or a countdown of 0 or less is the library's end report and prints nothing.
  const bool ended = phase < 0 || seconds <= 0;
  // Prints only while start's library call runs, and only when the countdown changes, so a
  // repeated value prints once.
  if (g_starting && g_start_style != ProgressStyle::None && !ended && seconds != g_last_countdown) {
    g_last_countdown = seconds;
    if (g_start_style == ProgressStyle::Bar) {
      std::fprintf(stderr, "\rscan: the scanner is starting, %d s left\033[K", seconds);
    } else {
      std::fprintf(stderr, "scan: the scanner is starting, %d s left\n", seconds);
    }
    std::fflush(stderr);
    g_start_shown = true;
  }
  // Checked on every call, so an interrupt during the countdown cancels the start.
  return g_interrupted ? -1 : 0;
}

ProgressMeter* g_file_meter = nullptr;
int32_t file_progress(int32_t percent) {
  // The percentage is reported as done of 100; values outside 0 to 100 are dropped.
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

// Always returns kExitScanFailed so callers can return it directly; the library's text for the
// status is printed with the number.
int ScanJob::call_failed(const char* what, int32_t status) {
  std::string text = library_.error_text(status);
  std::fprintf(stderr, "scan: %s failed: %s (status %d)\n", what,
               text.empty() ? "no reason given" : text.c_str(), status);
  return kExitScanFailed;
}

// Any negative status is a failure; last_status_ keeps it for start's test for a cancelled scan.
bool ScanJob::perform(uint8_t* block, const char* what) {
  int32_t status = library_.call(block);
  last_status_ = status;
  if (status >= 0) return true;
  failure_ = call_failed(what, status);
  return false;
}

// Takes the first chain entry that holds a device; its index in the chain becomes the slot passed
// to open_scanner.
int ScanJob::choose_scanner() {
  const auto& table = chain_;
  for (size_t i = 0; i < talvik::kChainEntries; ++i) {
    talvik::ChainEntry entry = talvik::chain_entry(table.data(), i);
    if (entry.identifier == talvik::kNoDevice) continue;
    scanner_.position = static_cast<int>(i);
    scanner_.identifier = entry.identifier;
    // strnlen bounds the model by the field's size, so a name that fills the field without a
    // terminating zero is still read correctly.
    summary_.model.assign(entry.model, strnlen(entry.model, sizeof entry.model));
    return kExitOk;
  }
  std::fprintf(stderr, "scan: no scanner found (the library reports an empty scanner chain)\n");
  return kExitNoScanner;
}

int ScanJob::open_scanner() {
  using L = sm::OpenLayout;
  auto block = new_block(sm::kOpenScanner);
  sm::OpenBlock b(block.data());
  b.set(L::kSlot, static_cast<uint16_t>(scanner_.position));
  b.set(L::kDeviceCode, sm::device_code(scanner_.identifier));
  b.set(L::kOpenMode, sm::kOpenForScanning);
  if (!perform(block.data(), "opening the scanner")) return failure_;
  // The library answers in the same block: the four list counts size query_capabilities' buffers,
  // and equipment tells check_request whether a feeder or adapter exists.
  for (size_t i = 0; i < 4; ++i) scanner_.list_counts[i] = b.get(L::kListCount[i]);
  scanner_.equipment = b.get(L::kEquipment);
  return kExitOk;
}

int ScanJob::query_capabilities() {
  // The lists are sized from the open answer: 4 bytes a unit for the first
  // three, 2 bytes a unit plus 2 for the fourth.
  using L = sm::CapabilitiesLayout;
  std::vector<uint8_t> lists[4];
  auto block = new_block(sm::kCapabilities);
  sm::CapabilitiesBlock b(block.data());
  for (size_t i = 0; i < 4; ++i) {
    // e.g. a count of 5 gives 20 bytes for one of the first three lists, and 12 bytes for the
    // fourth; the vectors outlive the call because the block points into them.
    lists[i].assign(i < 3 ? 4u * scanner_.list_counts[i] : 2u * scanner_.list_counts[i] + 2u, 0);
    b.set_pointer(L::kList[i], lists[i].data());
  }
  b.set(L::kAreaFlags, sm::kAreaMaximum);  // the flatbed's maximum area
  if (!perform(block.data(), "asking the scanner's capabilities")) return failure_;
  scanner_.max_width = b.get(L::kAreaWidth);
  scanner_.max_length = b.get(L::kAreaLength);
  scanner_.max_resolution = b.get(L::kResolutionLimitX);
  // A zero resolution limit falls back to the optical resolution.
  if (scanner_.max_resolution == 0) scanner_.max_resolution = b.get(L::kOpticalResolution);
  return kExitOk;
}

// Refuses, with the usage exit code, what the scanner cannot do: a missing feeder or adapter, a
// resolution beyond its maximum, or an area past its bed; a maximum of 0 means the scanner did not
// say, and that check is skipped.
int ScanJob::check_request() {
  const char* model = summary_.model.empty() ? "the scanner" : summary_.model.c_str();
  if (options_.source == Source::Feeder && !(scanner_.equipment & sm::kEquipmentFeeder)) {
    std::fprintf(stderr, "scan: --source feeder: %s has no document feeder; see scan --list\n", model);
    return kExitUsage;
  }
  if (options_.source == Source::Transparency && !(scanner_.equipment & sm::kEquipmentAdapter)) {
    std::fprintf(stderr, "scan: --source transparency: %s has no transparency adapter; see scan --list\n",
                 model);
    return kExitUsage;
  }
  if (scanner_.max_resolution != 0 && options_.resolution > scanner_.max_resolution) {
    std::fprintf(stderr, "scan: --resolution %u is beyond %s: it scans 1 to %u dpi; see scan --help\n",
                 options_.resolution, model, scanner_.max_resolution);
    return kExitUsage;
  }
  if (options_.area && scanner_.max_width != 0 && scanner_.max_length != 0 &&
      (options_.area->right > scanner_.max_width || options_.area->bottom > scanner_.max_length)) {
    const Area& a = *options_.area;
    std::fprintf(stderr,
                 "scan: --area %u,%u,%u,%u does not fit the bed of %s: 0,0,%u,%u at most (thousandths of an "
                 "inch); see scan --help\n",
                 a.left, a.top, a.right, a.bottom, model, scanner_.max_width, scanner_.max_length);
    return kExitUsage;
  }
  return kExitOk;
}

int ScanJob::query_area() {
  auto block = new_block(sm::kAreaAndModes);
  // Only the call's success matters; nothing of the reply is kept.
  return perform(block.data(), "asking the scanner's area and modes") ? kExitOk : failure_;
}

int ScanJob::set_up() {
  auto block = new_block(sm::kScanSetup);
  // Nonzero: the image will be fetched with function 14.
  sm::SetupBlock(block.data()).set(sm::SetupLayout::kFlags, options_.file_mode ? 1 : 0);
  return perform(block.data(), "setting up the scan") ? kExitOk : failure_;
}

int ScanJob::run() {
  int status = kExitOk;
  for (auto step : {&ScanJob::choose_scanner, &ScanJob::open_scanner, &ScanJob::query_capabilities,
                    &ScanJob::check_request, &ScanJob::query_area, &ScanJob::set_up, &ScanJob::scan_pages}) {
    // Each step is called as a member function on this job.
    status = (this->*step)();
    if (status != kExitOk) break;
  }
  // end_scan does nothing unless a start succeeded and has not been ended yet.
  end_scan();  // whatever happened after a successful start
  // Outputs are committed only when every step returned success.
  if (status == kExitOk) status = commit_outputs();
  outputs_.clear();  // what was not committed is removed
  return status;
}

// One page, or with --batch page after page until the feeder is empty.
int ScanJob::scan_pages() {
  // page_ also numbers the output files and decides which start sets the start time.
  for (page_ = 1;; ++page_) {
    int status = start();
    // In a batch, the feeder running empty after at least one page ends the batch with success.
    if (status == kExitStoppedAtStart && options_.batch && page_ > 1) return kExitOk;  // the feeder ran empty
    if (status == kExitOk) status = options_.file_mode ? transfer_file() : transfer_lines();
    // Each page gets its own end before the next start.
    end_scan();
    if (status != kExitOk) return status;
    // Counted only after a page succeeded, so it is the number of pages written.
    summary_.pages = page_;
    if (!options_.batch) return kExitOk;
  }
}

int ScanJob::load_tone() {
  if (!options_.tone_file) return kExitOk;
  std::string error;
  // Loaded again at each start; the table's channels follow the mode (three for colour, one for
  // gray and lineart) at the chosen depth.
  auto table =
      load_tone_table(*options_.tone_file, options_.mode == ColourMode::Color ? 3 : 1, options_.depth, error);
  if (!table) {
    std::fprintf(stderr, "scan: %s\n", error.c_str());
    return kExitUsage;
  }
  tone_ = std::move(*table);
  return kExitOk;
}

void ScanJob::fill_start_block(sm::ScanBlock b, const Area& area) const {
  using L = sm::ScanLayout;
  const bool colour = options_.mode == ColourMode::Color;
  // Gray and lineart share the single-channel data type; the depth of 1 set by the parser makes
  // lineart.
  b.set(L::kDataType, colour ? sm::kDataTypeColour : sm::kDataTypeSingle);
  b.set(L::kBits, options_.depth);
  b.set(L::kResolution, options_.resolution);
  b.set_area(area.left, area.top, area.right, area.bottom);
  if (options_.source != Source::Flatbed) {
    // The source selector decides: 1 the transparency adapter, 2 the document feeder.
    constexpr uint16_t kFlagSource = 0x04;
    b.set(L::kScanFlags, kFlagSource);
    b.set(L::kSourceSelector, options_.source == Source::Feeder ? 2 : 1);
  }
  // A size code of 0 means no tone table was loaded.
  if (tone_.size_code != 0) {
    b.set(L::kModeFlags, sm::kModeToneTable);
    b.set(L::kToneSizeCode, tone_.size_code);
    b.set_pointer(L::kToneTable, tone_.bytes.data());
  }
  // The callback is set only with --progress, which also picked the start function with progress
  // reports.
  if (options_.progress) b.set_function(L::kProgressCallback, &start_progress);
}

int ScanJob::start() {
  if (int status = load_tone(); status != kExitOk) return status;
  // Without --area the whole bed from query_capabilities is used; a bed reported as 0 by 0 leaves
  // an empty area, refused below.
  Area area = options_.area.value_or(Area{0, 0, scanner_.max_width, scanner_.max_length});
  if (area.right <= area.left || area.bottom <= area.top) {
    std::fprintf(stderr, "scan: the scanner reports no scan area; give one with --area\n");
    return kExitScanFailed;
  }
  auto block = new_block(options_.progress ? sm::kStartScanWithProgress : sm::kStartScan);
  fill_start_block(sm::ScanBlock(block.data()), area);
  // Set only at the first page, so the summary's seconds cover the whole batch.
  if (page_ <= 1) started_at_ = ProgressMeter::Clock::now();
  // The globals are set just before the call and g_starting is cleared just after, so the callback
  // prints only for this start.
  g_starting = true;
  g_start_style = progress_style(options_.quiet);
  g_start_shown = false;
  g_last_countdown = -1;
  last_status_ = library_.call(block.data());
  bool ok = last_status_ >= 0;
  g_starting = false;
  // Ends the countdown's rewritten line before anything else is printed.
  if (g_start_shown && g_start_style == ProgressStyle::Bar) std::fputc('\n', stderr);
  g_start_shown = false;
  // A cancelled status caused by the user's interrupt is not a feeder event; it falls through to
  // the general failure.
  if (!ok && last_status_ == sm::kStatusCancelled && !interrupted()) {
    // The scanner's own end of a scan that had not begun: what a document
    // feeder says when it has no more paper. After a batch's first page that
    // is its end.
    if (options_.batch && page_ > 1) return kExitStoppedAtStart;
    call_failed("starting the scan", last_status_);
    if (options_.batch) {
      std::fprintf(stderr, "scan: the document feeder is empty: no page was scanned; load paper\n");
    } else {
      std::fprintf(stderr,
                   "scan: the scanner ended the scan before its first line; "
                   "with the document feeder as source, it is empty\n");
    }
    return kExitStoppedAtStart;
  }
  if (!ok) return failure_ = call_failed("starting the scan", last_status_);
  // Set only after a successful start, so end_scan is sent only for a scan that began.
  scanning_ = true;
  // The library has filled the block with the pixels, lines, channels and bits of the image to
  // come.
  return take_image_format(sm::ScanBlock(block.data()));
}

int ScanJob::take_image_format(sm::ScanBlock b) {
  image_.pixels = b.get(sm::ScanLayout::kPixelsPerLine);
  image_.lines = b.get(sm::ScanLayout::kLines);
  image_.channels = b.channels();
  image_.bits = b.get(sm::ScanLayout::kBits);
  image_.resolution = options_.resolution;
  summary_.image = image_;
  const bool depth_ok = image_.bits == 1 || image_.bits == 8 || image_.bits == 16;
  // Refuses a zero size, a depth other than 1, 8 or 16, and 1-bit data with more than one channel.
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
  // e.g. with 7500 bytes a line, 1048576 / 7500 gives 139 lines per read; a line over 1 MiB gives
  // 0, raised to 1; never more than the image's lines.
  uint32_t lines = kTargetBlockBytes / image_.bytes_per_line();
  lines = std::clamp<uint32_t>(lines, 1, UINT16_MAX);
  return static_cast<uint16_t>(std::min(lines, image_.lines));
}

int ScanJob::transfer_lines() {
  const uint16_t wanted = lines_per_read();
  // Computed in 64 bits so a huge read cannot overflow; e.g. 65535 lines × 7500 bytes is about 491
  // MB, over the 256 MiB limit.
  const uint64_t buffer_bytes = uint64_t{wanted} * image_.bytes_per_line();
  if (buffer_bytes > kMaxBlockBytes) {
    std::fprintf(stderr, "scan: --lines %u needs a %llu-byte buffer for this image; use fewer lines\n",
                 wanted, static_cast<unsigned long long>(buffer_bytes));
    return kExitUsage;
  }
  Output* output =
      page_output(holds_pages(options_.format) ? PendingFile::Into::File : PendingFile::Into::Stream);
  if (!output) return kExitOutputFailed;
  std::string error;
  std::unique_ptr<ImageWriter> writer =
      output->document ? output->document->begin_page(image_)
                       : open_image_writer(options_.format, output->file->temporary(), image_, error);
  if (!writer) {
    report_output_error(output->document ? output->document->error() : error, *output);
    return kExitOutputFailed;
  }
  if (int status = read_all_lines(*writer, wanted); status != kExitOk) return status;
  // A page counts only once its writer has finished without error.
  if (!writer->finish()) {
    report_output_error(writer->error(), *output);
    return kExitOutputFailed;
  }
  return kExitOk;
}

void ScanJob::report_output_error(std::string error, const Output& output) const {
  // The user knows the output's name, not the temporary one beside it.
  const std::string temporary = output.file->temporary().string();
  // Every occurrence is replaced; the search resumes at the start of the replacement.
  for (size_t at = error.find(temporary); at != std::string::npos; at = error.find(temporary, at))
    error.replace(at, temporary.size(), output.name.string());
  std::fprintf(stderr, "scan: %s\n", error.c_str());
}

ScanJob::Output* ScanJob::page_output(PendingFile::Into into) {
  // Without a page number every later page goes into the document already open; with one, each
  // page gets its own file.
  if (!outputs_.empty() && !options_.numbered) return &outputs_.back();  // the next page of a document
  Output output;
  output.name = page_file(options_, page_);
  output.file = std::make_unique<PendingFile>(output.name, into);
  if (holds_pages(options_.format)) {
    std::string error;
    // TIFF and PDF get a document writer on the temporary file, which takes every page.
    output.document = open_document_writer(options_.format, output.file->temporary(), error);
    if (!output.document) {
      report_output_error(error, output);
      return nullptr;
    }
  }
  outputs_.push_back(std::move(output));
  return &outputs_.back();
}

// All documents are finished before any file is committed, so a failure in one leaves every output
// uncommitted.
int ScanJob::commit_outputs() {
  for (Output& output : outputs_) {
    if (output.document && !output.document->finish()) {
      report_output_error(output.document->error(), output);
      return kExitOutputFailed;
    }
  }
  for (Output& output : outputs_) {
    if (!output.file->commit()) {
      std::fprintf(stderr, "scan: cannot write %s: %s\n", output.name.c_str(), std::strerror(errno));
      return kExitOutputFailed;
    }
  }
  return kExitOk;
}

int ScanJob::read_all_lines(ImageWriter& writer, uint16_t wanted) {
  const uint32_t line_bytes = image_.bytes_per_line();
  // Not cleared first: the scanner fills what it delivers, and untouched
  // pages of a large buffer then cost nothing.
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t{wanted} * line_bytes);
  // In a batch the label names the page.
  ProgressMeter meter(options_.batch ? "reading page " + std::to_string(page_) : std::string("reading lines"),
                      progress_style(options_.quiet));
  uint32_t received = 0;
  int empty_reads = 0;
  bool more = true;
  while (more) {
    // Checked before each read, so an interrupt stops the scan between reads.
    if (interrupted()) return report_interrupted();
    auto block = new_block(sm::kReadLines);
    sm::ReadLinesBlock b(block.data());
    b.set_pointer(sm::ReadLinesLayout::kBuffer, buffer.get());
    b.set(sm::ReadLinesLayout::kWanted, wanted);
    // Each read uses a fresh block; the library writes the delivered count and the more flag back
    // into it.
    if (!perform(block.data(), "reading lines")) return failure_;
    const uint32_t delivered = b.get(sm::ReadLinesLayout::kDelivered);
    more = b.get(sm::ReadLinesLayout::kMore) != 0;
    // Never trust a count beyond what was asked for or announced.
    if (delivered > wanted || delivered > image_.lines - received) {
      std::fprintf(stderr, "scan: the scanner delivered %u lines for a read of %u with %u of %u lines left\n",
                   delivered, wanted, image_.lines - received, image_.lines);
      return kExitScanFailed;
    }
    // A read of 0 lines writes nothing.
    if (delivered > 0 && !writer.write_lines({buffer.get(), size_t{delivered} * line_bytes}, delivered)) {
      // outputs_.back() is this page's output, added by page_output in transfer_lines.
      report_output_error(writer.error(), outputs_.back());
      return kExitOutputFailed;
    }
    received += delivered;
    meter.update(received, image_.lines, uint64_t{received} * line_bytes);
    // Only consecutive empty reads count; any delivered line starts the count again.
    empty_reads = delivered == 0 ? empty_reads + 1 : 0;
    // An empty last read (more false) ends the loop without counting as a stall.
    if (more && empty_reads >= kMaxEmptyReads) {
      std::fprintf(stderr, "scan: the scanner stopped delivering lines after %u of %u\n", received,
                   image_.lines);
      return kExitScanFailed;
    }
  }
  meter.finish();
  // Measured from the first page's start, so a batch's summary covers every page.
  summary_.seconds = seconds_since_start();
  summary_.bytes += uint64_t{received} * line_bytes;
  // The scanner may report no more data before the announced lines have come; that is a failed
  // scan.
  if (received != image_.lines) {
    std::fprintf(stderr, "scan: the image ended after %u of %u lines\n", received, image_.lines);
    return kExitScanFailed;
  }
  return kExitOk;
}

int ScanJob::transfer_file() {
  Output* out = page_output(PendingFile::Into::File);
  if (!out) return kExitOutputFailed;
  PendingFile& output = *out->file;
  ProgressMeter meter("receiving file", progress_style(options_.quiet));
  // The global lets file_progress reach this meter; it is cleared right after the call, before the
  // meter goes out of scope.
  g_file_meter = &meter;
  auto block = new_block(sm::kImageToFile);
  const std::string path = output.temporary().string();
  sm::ImageToFileBlock b(block.data());
  // path outlives the call, since the block holds a pointer to its characters.
  b.set_pointer(sm::ImageToFileLayout::kPath, path.c_str());
  b.set_function(sm::ImageToFileLayout::kProgress, &file_progress);
  bool ok = perform(block.data(), "transferring the image file");
  g_file_meter = nullptr;
  meter.finish();
  summary_.seconds = seconds_since_start();
  if (!ok) return failure_;
  std::error_code error;
  const uint64_t bytes = std::filesystem::file_size(output.temporary(), error);
  // A missing or empty file after a successful call is a failed scan.
  if (error || bytes == 0) {
    std::fprintf(stderr, "scan: the scanner reported success but wrote no image file\n");
    return kExitScanFailed;
  }
  summary_.bytes += bytes;
  // The requested resolution is written into the scanner's JPEG; on failure errno gives the
  // reason.
  if (!set_jpeg_density(output.temporary(), options_.resolution)) {
    std::fprintf(stderr, "scan: cannot write %s: %s\n", out->name.c_str(), std::strerror(errno));
    return kExitOutputFailed;
  }
  return kExitOk;
}

void ScanJob::end_scan() {
  if (!scanning_) return;
  // Cleared before the call, so a later end_scan sends nothing; the call's status is not checked.
  scanning_ = false;
  auto block = new_block(sm::kEndScan);
  library_.call(block.data());
}

int ScanJob::report_interrupted() {
  return kExitInterrupted;
}

double ScanJob::seconds_since_start() const {
  return std::chrono::duration<double>(ProgressMeter::Clock::now() - started_at_).count();
}

std::string summary_line(const ScanSummary& summary, const Options& options) {
  // Zero when no time was measured, so there is no division by zero.
  const double megabytes_per_second = summary.seconds > 0 ? summary.bytes / summary.seconds / 1e6 : 0;
  char line[512];
  // One file per page: the first and the last.
  std::string written = page_file(options, 1).string();
  // e.g. three numbered pages of "page-%03d.png" give "page-001.png ... page-003.png".
  if (options.numbered && summary.pages > 1) written += " ... " + page_file(options, summary.pages).string();
  const std::string pages = summary.pages > 1 ? std::to_string(summary.pages) + " pages of " : "";
  std::snprintf(line, sizeof line, "scan: %s, %s%u x %u %s %u-bit, %llu bytes%s in %.2f s (%.2f MB/s) -> %s",
                summary.model.empty() ? "scanner" : summary.model.c_str(), pages.c_str(),
                summary.image.pixels, summary.image.lines, colour_name(summary.image), summary.image.bits,
                static_cast<unsigned long long>(summary.bytes), options.file_mode ? " of JPEG" : "",
                summary.seconds, megabytes_per_second, written.c_str());
  return line;
}

}  // namespace talvik::scan
