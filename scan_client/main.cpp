// scan: a command-line scanning application. It plays the part of the
// scanning application towards the client library: it holds the data-source
// event, loads scanners/TBrovik32.so of the application folder and drives
// the scanner interface (see scan_job.h). When the library finds no scanner,
// its discovery exports tell why (scanner_choice.h).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/local_trust.h"
#include "common/log.h"
#include "common/named_event.h"
#include "common/program_info.h"
#include "common/protocol/network_test.h"
#include "library_messages.h"
#include "options.h"
#include "scan_job.h"
#include "scanner_choice.h"
#include "scanner_library.h"

namespace {

// Held while the program scans: tells the client library (and the relay)
// that a scanning application's data source is active, which makes the
// library log in to a remote scanner.
constexpr const char* kDataSourceEvent = "TalvikPictrelDSOneTimeEvent";
// Held by the process whose copy of the library works; any other copy is inert.
constexpr const char* kLibraryEvent = "TalvikTCPScannerManagerIsRunning";
// When it exists beside kLibraryEvent, run() names Orvella as the holder.
constexpr const char* kUtilityEvent = "TalvikOrvellaIsRunning";
// Read by the library instead of [Common] DefaultHostName (this run only).
constexpr const char* kHostOverride = "TALVIK_SCANNER_HOST";
// A busy scanner is asked again this often while --wait waits.
constexpr auto kWaitPoll = std::chrono::seconds(1);

// The prefix "scan: " sets these lines apart from the library's "scan: TBrovik32: " lines.
void say(const std::string& line) {
  std::fprintf(stderr, "scan: %s\n", line.c_str());
}

// The kept library lines come first, then the cause, as library_messages.h describes.
int fail_with(const talvik::scan::Failure& failure) {
  talvik::scan::show_kept_library_messages();
  for (const auto& line : failure.lines) say(line);
  return failure.status;
}

// The names are the PC's: another user's scan holds them too, and this run
// must say who scans rather than blame a program of our own.
std::optional<talvik::scan::Failure> in_use_by_another_user(const char* event) {
  // nullopt when no holder is known or it is this user; the caller then gives the general message.
  const auto holder = talvik::NamedEvent::holder(event);
  if (!holder || *holder == ::geteuid()) return std::nullopt;
  return talvik::scan::Failure{talvik::scan::kExitLibraryHeld,
                               {"The scanner is currently being used by " +
                                    talvik::local_trust::user_name(*holder) + ". Please try again later.",
                                "another user scans on this PC; scan again when they have finished"}};
}

bool has_scanner(const std::array<uint8_t, talvik::kChainTableSize>& chain) {
  for (size_t i = 0; i < talvik::kChainEntries; ++i)
    if (talvik::chain_entry(chain.data(), i).identifier != talvik::kNoDevice) return true;
  return false;
}

// Sleeps `span`, or less when interrupted.
bool pause_unless_interrupted(std::chrono::milliseconds span) {
  // Wakes every 50 ms, so an interrupt ends the pause within about that time.
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    if (talvik::scan::interrupted()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return !talvik::scan::interrupted();
}

// Asks the library for its scanner chain until it holds a scanner; else the
// cause, told from its discovery. The one shared scanner stands in for a
// default that was never set; --wait asks a busy scanner again each second.
int connect(talvik::scan::ScannerLibrary& library, const talvik::scan::Options& options,
            const talvik::scan::AppSettings& settings, std::array<uint8_t, talvik::kChainTableSize>& chain) {
  // Tested once; the answer holds for every pass of the loop.
  const bool networked = talvik::protocol::network_test();
  // --device wins; otherwise the stored host, or empty when the default is local.
  std::string wanted = options.device.value_or(settings.default_local ? "" : settings.default_host);
  bool chosen_for_run = options.device.has_value();
  const auto wait_start = std::chrono::steady_clock::now();
  std::string last_holder;
  while (true) {
    // Asked again on each pass, so a scanner freed or a host set in the last pass is seen.
    chain = library.chain_table();
    if (has_scanner(chain)) {
      talvik::scan::drop_kept_library_messages();
      return talvik::scan::kExitOk;
    }
    if (!networked) {
      // Tells apart a missing Brovik32.so beside the client library from one that reports no
      // scanner.
      const bool manager =
          std::filesystem::exists(talvik::scan::client_library_path().parent_path() / "Brovik32.so");
      return fail_with(
          {talvik::scan::kExitNoNetwork,
           {std::string("this PC has no network, and no scanner of its own: scanners/Brovik32.so ") +
                (manager ? "reports none" : "is missing"),
            "connect the PC to the LAN to scan with a shared scanner"}});
    }
    if (settings.default_local && !options.device) {
      return fail_with(
          {talvik::scan::kExitNoScanner,
           {"the default scanner is this PC's own, and it could not be opened",
            "choose a shared one with --device NAME or scan --set-default NAME (see scan --list)"}});
    }
    const auto found = library.scanners();
    // With no name and exactly one scanner, that scanner is adopted for this run through the
    // environment and the chain is asked again. wanted is then set, so this branch runs at most
    // once.
    if (wanted.empty() && found.size() == 1) {
      wanted = found.front().server_name();
      chosen_for_run = true;
      setenv(kHostOverride, wanted.c_str(), 1);
      say("no default scanner is set; using " + wanted +
          ", the only shared scanner found (scan --set-default " + wanted + " keeps it)");
      // Drop then keep discards the messages of the failed attempt and collects those of the
      // retry.
      talvik::scan::drop_kept_library_messages();
      talvik::scan::keep_library_messages();
      continue;
    }
    talvik::scan::Failure failure =
        talvik::scan::explain_empty_chain(settings, wanted, chosen_for_run, found);
    // Only a busy scanner under --wait keeps the loop going.
    if (failure.status != talvik::scan::kExitBusy || !options.wait) return fail_with(failure);
    const std::string holder = talvik::scan::holder_text(*talvik::scan::find_scanner(found, wanted));
    // A line is printed only when the holder changes, not every second.
    if (holder != last_holder) say(wanted + " is in use by " + holder + "; waiting until it is free");
    last_holder = holder;
    const auto waited = std::chrono::steady_clock::now() - wait_start;
    // --wait 0 waits without limit; with --wait 30 the run fails once 30 s have passed since
    // connect() began.
    if (*options.wait > 0 && waited >= std::chrono::seconds(*options.wait)) {
      failure.lines = {wanted + " is still in use by " + holder + " after " + std::to_string(*options.wait) +
                       " s of waiting"};
      return fail_with(failure);
    }
    talvik::scan::drop_kept_library_messages();
    talvik::scan::keep_library_messages();
    if (!pause_unless_interrupted(kWaitPoll)) return talvik::scan::kExitInterrupted;
  }
}

// The kept messages are printed only when no scanner answered; a list is printed without them.
int list_scanners(talvik::scan::ScannerLibrary& library, const talvik::scan::AppSettings& settings) {
  library.refresh();
  const auto found = library.scanners();
  if (found.empty()) {
    return fail_with(
        {talvik::scan::kExitNoScanner,
         {"no shared scanner answered within " + talvik::scan::seconds_text(settings.udp_window_ms)}});
  }
  talvik::scan::drop_kept_library_messages();
  for (const auto& line : talvik::scan::list_lines(found, settings)) std::printf("%s\n", line.c_str());
  return talvik::scan::kExitOk;
}

int set_default(talvik::scan::ScannerLibrary& library, const talvik::scan::AppSettings& settings,
                const std::string& name) {
  library.refresh();
  const auto found = library.scanners();
  const auto* record = talvik::scan::find_scanner(found, name);
  if (!record) {
    std::string names;
    // Joins the names with ", ", for example "a, b".
    for (const auto& r : found) names += (names.empty() ? "" : ", ") + r.server_name();
    return fail_with(
        {talvik::scan::kExitNoAnswer,
         {"no scanner of " + name + " answered within " + talvik::scan::seconds_text(settings.udp_window_ms) +
              "; the default stays as it is",
          found.empty() ? "no shared scanner answered" : "found: " + names}});
  }
  talvik::scan::drop_kept_library_messages();
  if (!talvik::scan::store_default(settings, *record)) {
    say("cannot write " + settings.file.string());
    return talvik::scan::kExitOutputFailed;
  }
  say(record->server_name() + " (" + record->model_name() + ") is now this PC's default scanner");
  // Two hints, neither of which changes the exit status: RemotePassword does not begin with the
  // share's password, or the record carries no password but has state 2.
  if (!record->share_password().empty() &&
      settings.remote_password.substr(0, 19) != record->share_password()) {
    say("its share has a password: set [ShareScanner] RemotePassword in " + settings.file.string());
  } else if (record->share_password().empty() && record->state() == 2) {
    say("its share has a password: [ShareScanner] RemotePassword in " + settings.file.string() +
        " must hold it");
  }
  return talvik::scan::kExitOk;
}

// The output is checked before any event or library is taken, so an unwritable first page ends the
// run before scanning.
int run(const talvik::scan::Command& command) {
  const talvik::scan::Options& options = command.options;
  const bool scanning = command.action == talvik::scan::Action::Scan;
  if (scanning) {
    const auto first = talvik::scan::page_file(options, 1);
    if (std::string problem = talvik::scan::output_problem(first); !problem.empty()) {
      say("cannot write " + first.string() + ": " + problem + "; nothing was scanned");
      return talvik::scan::kExitOutputFailed;
    }
  }
  talvik::local_trust::set_settings_folder(talvik::scan::settings_file().parent_path());
  // Held until run returns; only a scan creates it, so --list and --set-default do not make the
  // library log in.
  talvik::NamedEvent data_source;
  if (scanning && !data_source.create(kDataSourceEvent)) {
    if (auto other = in_use_by_another_user(kDataSourceEvent)) return fail_with(*other);
    return fail_with({talvik::scan::kExitLibraryHeld,
                      {"another scanning application is running on this PC", "end it and scan again"}});
  }
  // Another process's copy of the library works; this one would be inert.
  if (talvik::NamedEvent::exists(kLibraryEvent)) {
    if (auto other = in_use_by_another_user(kLibraryEvent)) return fail_with(*other);
    if (talvik::NamedEvent::exists(kUtilityEvent)) {
      return fail_with({talvik::scan::kExitLibraryHeld,
                        {"Orvella is open on this PC and holds the client library TBrovik32",
                         "close Orvella and run scan again"}});
    }
    return fail_with({talvik::scan::kExitLibraryHeld,
                      {"another program on this PC holds the client library TBrovik32",
                       "end it (a scanning application, or Orvella) and run scan again"}});
  }
  talvik::scan::install_interrupt_handlers();
  // Set before the library loads, so the library reads it in place of the stored host.
  if (options.device) setenv(kHostOverride, options.device->c_str(), 1);
  // Boxes raised while loading and connecting are held back until connect() or the listing
  // decides.
  talvik::scan::keep_library_messages();
  talvik::scan::ScannerLibrary library;
  std::string error;
  if (!library.load(talvik::scan::client_library_path(), error)) {
    say(error);
    return talvik::scan::kExitNoScanner;
  }
  const talvik::scan::AppSettings settings = talvik::scan::AppSettings::read(talvik::scan::settings_file());
  // Runs before every action, listing and setting a default included.
  library.network_init();
  if (command.action == talvik::scan::Action::List) return list_scanners(library, settings);
  if (command.action == talvik::scan::Action::SetDefault)
    return set_default(library, settings, command.set_default);

  std::array<uint8_t, talvik::kChainTableSize> chain{};
  int status = connect(library, options, settings, chain);
  if (status == talvik::scan::kExitOk) {
    talvik::scan::ScanJob job(library, options, chain);
    status = job.run();
    if (status == talvik::scan::kExitOk)
      std::fprintf(stderr, "%s\n", talvik::scan::summary_line(job.summary(), options).c_str());
  }
  // Any failure after an interrupt is reported as an interrupt, with its exit status.
  if (status != talvik::scan::kExitOk && talvik::scan::interrupted()) {
    say("interrupted");
    return talvik::scan::kExitInterrupted;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before logging and option parsing, so the version flag works beside any other
  // arguments.
  if (talvik::version_asked(argc, argv)) {
    talvik::print_version("scan");
    return talvik::scan::kExitOk;
  }
  talvik::log::set_program("scan");
  auto parsed = talvik::scan::parse_options(argc, argv);
  if (std::holds_alternative<talvik::scan::HelpRequested>(parsed)) {
    std::fputs(talvik::scan::usage_text(), stdout);
    return talvik::scan::kExitOk;
  }
  if (auto* usage = std::get_if<talvik::scan::UsageError>(&parsed)) {
    std::fprintf(stderr, "scan: %s; see scan --help\n", usage->text.c_str());
    return talvik::scan::kExitUsage;
  }
  return run(std::get<talvik::scan::Command>(parsed));
}
