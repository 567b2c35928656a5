// scan: a command-line scanning application. It plays the part of the
// scanning application towards the client library: it holds the data-source
// event, loads scanners/TBrovik32.so of the application folder and drives
// the scanner interface (see scan_job.h).
#include <cstdio>

#include "common/log.h"
#include "common/named_event.h"
#include "options.h"
#include "scan_job.h"
#include "scanner_library.h"

namespace {

// Held while the program runs: tells the client library (and the relay) that
// a scanning application's data source is active, which makes the library
// log in to a remote scanner.
constexpr const char* kDataSourceEvent = "TalvikPictrelDSOneTimeEvent";

int scan_with(const scan::Options& options) {
  talvik::NamedEvent data_source;
  if (!data_source.create(kDataSourceEvent)) {
    std::fprintf(stderr, "scan: another scanning application is running on this PC\n");
    return scan::kExitNoScanner;
  }
  scan::install_interrupt_handlers();
  scan::ScannerLibrary library;
  std::string error;
  if (!library.load(scan::client_library_path(), error)) {
    std::fprintf(stderr, "scan: %s\n", error.c_str());
    return scan::kExitNoScanner;
  }
  library.network_init();
  scan::ScanJob job(library, options);
  int status = job.run();
  if (status != scan::kExitOk && scan::interrupted()) {
    std::fprintf(stderr, "scan: interrupted\n");
    return scan::kExitInterrupted;
  }
  if (status == scan::kExitOk)
    std::fprintf(stderr, "%s\n", scan::summary_line(job.summary(), options).c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  talvik::log::set_program("scan");
  auto parsed = scan::parse_options(argc, argv);
  if (std::holds_alternative<scan::HelpRequested>(parsed)) {
    std::fputs(scan::usage_text(), stdout);
    return scan::kExitOk;
  }
  if (auto* usage = std::get_if<scan::UsageError>(&parsed)) {
    std::fprintf(stderr, "scan: %s\n\n%s", usage->text.c_str(), scan::usage_text());
    return scan::kExitUsage;
  }
  return scan_with(std::get<scan::Options>(parsed));
}
