// One scan through the scanner interface: choose the scanner from the chain,
// open it, ask for its capabilities and area, set up, start, transfer lines
// (or the scanner's file) into the output, end.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/scanner_manager/command_block.h"
#include "document_file.h"
#include "image_file.h"
#include "options.h"
#include "scanner_library.h"
#include "tone_table.h"

namespace talvik::scan {

// Exit statuses of the program.
enum ExitStatus : int {
  kExitOk = 0,
  kExitScanFailed = 1,
  kExitUsage = 2,
  kExitNoScanner = 3,  // no scanner answered, or the library is missing
  kExitOutputFailed = 4,
  kExitWrongPassword = 5,    // the share refused [ShareScanner] RemotePassword
  kExitBusy = 6,             // another PC holds the scanner
  kExitNoAnswer = 7,         // the chosen or default scanner did not answer
  kExitNoDefault = 8,        // no default scanner set, and not exactly one found
  kExitLibraryHeld = 9,      // another program on this PC holds the library
  kExitNoNetwork = 10,       // no network and no scanner of this PC's own
  kExitStoppedAtStart = 11,  // the scanner ended the scan itself (an empty feeder)
                             // (with --batch: before the first page)
  kExitInterrupted = 130,    // as a shell reports SIGINT
};

// What a finished scan reports in its summary line.
struct ScanSummary {
  std::string model;
  ImageFormat image;   // of the last page
  uint32_t pages = 0;  // written
  uint64_t bytes = 0;  // image data received (file length in file mode)
  double seconds = 0;  // from the start command to the last byte
};

class ScanJob {
 public:
  // `chain`: the library's scanner chain, already read.
  ScanJob(ScannerLibrary& library, const Options& options,
          const std::array<uint8_t, talvik::kChainTableSize>& chain)
      : library_(library), options_(options), chain_(chain) {}
  int run();
  const ScanSummary& summary() const { return summary_; }

 private:
  struct Scanner {
    int position = -1;
    int32_t identifier = -1;
    uint16_t list_counts[4] = {};  // sizes of the capability lists, from the open answer
    uint16_t max_width = 0;        // thousandths of an inch
    uint16_t max_length = 0;
    uint16_t max_resolution = 0;  // dpi; 0 when the scanner does not say
    uint16_t equipment = 0;       // the open answer's flags: feeder, adapter
  };

  // A file being made: one per page, or one for all pages of a TIFF or PDF.
  struct Output {
    std::filesystem::path name;  // the user's
    std::unique_ptr<PendingFile> file;
    std::unique_ptr<DocumentWriter> document;
  };

  int choose_scanner();
  int open_scanner();
  int query_capabilities();
  int query_area();
  // Resolution and area against what the scanner reported.
  int check_request();
  int set_up();
  int load_tone();
  void fill_start_block(talvik::scanner_manager::ScanBlock block, const Area& area) const;
  int start();
  int scan_pages();
  int take_image_format(talvik::scanner_manager::ScanBlock block);
  int read_all_lines(ImageWriter& writer, uint16_t wanted);
  // The output the current page goes into, created when the page needs a new one.
  Output* page_output(PendingFile::Into into);
  int transfer_lines();
  int transfer_file();
  // Completes every output and gives each its name.
  int commit_outputs();
  void report_output_error(std::string error, const Output& output) const;
  void end_scan();
  int report_interrupted();
  uint16_t lines_per_read() const;
  double seconds_since_start() const;

  // Reports a failed call with the library's text; returns kExitScanFailed.
  int call_failed(const char* what, int32_t status);
  // Performs `block`; reports failure as call_failed(what).
  bool perform(uint8_t* block, const char* what);

  ScannerLibrary& library_;
  const Options& options_;
  std::array<uint8_t, talvik::kChainTableSize> chain_;
  Scanner scanner_;
  ToneTable tone_;  // kept for the whole scan: the scanner may read it while lines arrive
  ImageFormat image_;
  bool scanning_ = false;  // started and not yet ended
  uint32_t page_ = 0;      // the page being scanned, from 1
  std::vector<Output> outputs_;
  std::chrono::steady_clock::time_point started_at_;
  ScanSummary summary_;
  int failure_ = kExitOk;
  int32_t last_status_ = 0;  // of the last call
};

// The final line: model, image size, bytes, seconds, throughput, output.
std::string summary_line(const ScanSummary& summary, const Options& options);

// Set by SIGINT/SIGTERM; the transfer stops at the next block.
bool interrupted();
void install_interrupt_handlers();

}  // namespace talvik::scan
