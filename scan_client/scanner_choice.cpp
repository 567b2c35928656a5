/*
 * Reads the client library's settings file, finds scanners by computer name among the discovery
 * records, and builds their state texts and the `scan --list` table. explain_empty_chain turns an
 * empty scanner chain into a Failure: an exit status from scan_job.h plus lines for the user. It
 * tests the causes in a fixed order and stops at the first that fits: nothing asked for, the
 * asked-for scanner missing, password refused, held by another PC, and otherwise a generic open
 * failure. The host name, password and UDP window it uses come from AppSettings::read.
 */
#include "scanner_choice.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/profile.h"
#include "common/system.h"
#include "scan_job.h"
#include "scanner_library.h"

namespace talvik::scan {

namespace profile = talvik::profile;

namespace {

// Caps the length of DefaultHostName as it is read from the settings file.
constexpr size_t kHostNameMax = 31;
constexpr size_t kPasswordMax = 19;  // the library sends no more of RemotePassword
constexpr int kDefaultUdpWindowMs = 5000;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Fixed notation with one decimal place, so 8.5 gives "8.5" and 1 gives "1.0"; the 32-byte buffer
// holds any uint32 divided by 1000.
std::string one_decimal(double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return {buffer, result.ptr};
}

// Width and length are in thousandths of an inch: 8500 and 11700 give 8.5" x 11.7".
std::string area_text(uint32_t width, uint32_t length) {
  return one_decimal(width / 1000.0) + "\" x " + one_decimal(length / 1000.0) + "\"";
}

std::string accessory_text(const ScannerInfoRecord& record) {
  if (record.has_feeder() && record.has_adapter()) return "feeder, adapter";
  if (record.has_feeder()) return "feeder";
  if (record.has_adapter()) return "adapter";
  return "none";
}

// A share that keeps its password secret says only that it has one (state 2,
// while free): the library's login then was refused for the password.
constexpr uint16_t kStateProtected = 2;

// When the record carries the share's password, the configured one is cut to kPasswordMax
// characters before comparing, so a 25-character setting matches if its first 19 characters do.
// When the record carries no password, only state 2 counts as a refusal.
bool password_refused(const AppSettings& settings, const ScannerInfoRecord& record) {
  const std::string share = record.share_password();
  if (share.empty()) return record.state() == kStateProtected;
  return settings.remote_password.substr(0, kPasswordMax) != share;
}

// Joins the scanners with ", ", each followed by its state in parentheses, for example "A (ready),
// B (ready, password required)".
std::string names_of(const std::vector<ScannerInfoRecord>& found) {
  std::string names;
  for (const auto& record : found) {
    if (!names.empty()) names += ", ";
    names += record.server_name() + " (" + state_text(record) + ")";
  }
  return names;
}

}  // namespace

// IsDefaultLocal counts as set for any nonzero value. A missing UDP key gives 5000 ms, and a
// negative one becomes 0 rather than wrapping to a huge unsigned value.
AppSettings AppSettings::read(const std::filesystem::path& file) {
  AppSettings settings;
  settings.file = file;
  settings.default_host = profile::read_string(file, "Common", "DefaultHostName", "", kHostNameMax);
  settings.default_local = profile::read_int(file, "Common", "IsDefaultLocal", 0) != 0;
  settings.remote_password = profile::read_string(file, "ShareScanner", "RemotePassword", "", kPasswordMax);
  const int window = profile::read_int(file, "TimeOut", "UDP", kDefaultUdpWindowMs);
  settings.udp_window_ms = static_cast<uint32_t>(std::max(window, 0));
  return settings;
}

std::filesystem::path settings_file() {
  // client_library_path() ends in scanners/TBrovik32.so, so two parent steps reach the application
  // folder.
  return client_library_path().parent_path().parent_path() / "Orvella.ini";
}

// The three writes run in order and stop at the first that fails, so a failure can leave the
// earlier keys already changed.
bool store_default(const AppSettings& settings, const ScannerInfoRecord& record) {
  return profile::write_string(settings.file, "Common", "DefaultScannerIP", record.server_address()) &&
         profile::write_string(settings.file, "Common", "DefaultHostName", record.server_name()) &&
         profile::write_string(settings.file, "Common", "IsDefaultLocal", "0");
}

// The exact-match pass runs first, so when two names differ only by case the exact one wins.
const ScannerInfoRecord* find_scanner(const std::vector<ScannerInfoRecord>& found, const std::string& name) {
  for (const auto& record : found)
    if (record.server_name() == name) return &record;
  for (const auto& record : found)
    if (lower(record.server_name()) == lower(name)) return &record;
  return nullptr;
}

bool held_by_other(const ScannerInfoRecord& record) {
  // State 1 means in use. A scanner held under this computer's own name does not count as held by
  // another.
  return record.state() == 1 && record.user_name() != talvik::computer_name();
}

std::string holder_text(const ScannerInfoRecord& record) {
  // An empty user name reads "another PC"; the address is added only when it is known.
  std::string name = record.user_name().empty() ? std::string("another PC") : record.user_name();
  if (!record.user_address().empty()) name += " (" + record.user_address() + ")";
  return name;
}

std::string state_text(const ScannerInfoRecord& record) {
  // In use takes precedence over any password note.
  if (record.state() == 1) return "in use by " + holder_text(record);
  if (!record.share_password().empty() || record.state() == kStateProtected)
    return "ready, password required";
  return "ready";
}

std::string seconds_text(uint32_t ms) {
  return one_decimal(ms / 1000.0) + " s";
}

Failure explain_empty_chain(const AppSettings& settings, const std::string& wanted, bool chosen_for_run,
                            const std::vector<ScannerInfoRecord>& found) {
  const std::string window = seconds_text(settings.udp_window_ms);
  // Empty when neither --device nor a default host names a scanner.
  if (wanted.empty()) {
    if (found.empty()) {
      return {kExitNoScanner,
              {"no default scanner is set on this PC, and no shared scanner answered within " + window,
               "share a scanner: run Hallbeck on the PC that has it"}};
    }
    return {kExitNoDefault,
            {"no default scanner is set on this PC; found " + names_of(found),
             "choose one for this scan with --device NAME, or for good with scan --set-default NAME"}};
  }
  const std::string which = (chosen_for_run ? "the scanner " : "the default scanner ") + wanted;
  const ScannerInfoRecord* record = find_scanner(found, wanted);
  if (!record) {
    return {kExitNoAnswer,
            {which + " did not answer within the UDP window of " + window + " ([TimeOut] UDP in " +
                 settings.file.string() + ")",
             "is " + wanted +
                 " switched on, on this LAN, and sharing its scanner? scan --list shows the "
                 "scanners that answer"}};
  }
  // The tests run in this order and the first match decides, so a refused password is reported
  // ahead of a busy scanner.
  if (password_refused(settings, *record)) {
    return {kExitWrongPassword,
            {which + " refused the password: [ShareScanner] RemotePassword in " + settings.file.string() +
                 (settings.remote_password.empty() ? " is not set" : " is not the share's password"),
             "set RemotePassword there to the password of the share on " + record->server_name()}};
  }
  if (held_by_other(*record)) {
    return {kExitBusy,
            {which + " is in use by " + holder_text(*record),
             "try again when it is free, or let scan wait for it: scan --wait"}};
  }
  return {kExitNoScanner,
          {which + " answered, but its scanner could not be opened (the library reports an empty scanner "
                   "chain)",
           "see the messages above and the log of Hallbeck on " + record->server_name()}};
}

std::vector<std::string> list_lines(const std::vector<ScannerInfoRecord>& found,
                                    const AppSettings& settings) {
  std::vector<std::string> lines;
  char line[512];
  // The header uses the same column widths as the rows; snprintf cuts any row longer than 512
  // bytes.
  std::snprintf(line, sizeof line, "  %-16s %-20s %-10s %-15s %-15s %s", "COMPUTER", "MODEL", "RESOLUTION",
                "AREA", "ACCESSORIES", "STATE");
  lines.push_back(line);
  for (const auto& record : found) {
    // The default mark needs an exact, case-sensitive match, unlike find_scanner, and never
    // appears when the default is the local scanner.
    const bool is_default = !settings.default_local && record.server_name() == settings.default_host;
    std::string state = state_text(record);
    // Added only when the share publishes its password and is not in use. A share in state 2
    // without a password already reads "password required".
    if (!record.share_password().empty() && record.state() != 1 && password_refused(settings, record))
      state += " (RemotePassword does not match)";
    std::snprintf(line, sizeof line, "%c %-16s %-20s %-10s %-15s %-15s %s", is_default ? '*' : ' ',
                  record.server_name().c_str(), record.model_name().c_str(),
                  (std::to_string(record.optical_resolution()) + " dpi").c_str(),
                  area_text(record.max_width(), record.max_length()).c_str(), accessory_text(record).c_str(),
                  state.c_str());
    lines.push_back(line);
  }
  return lines;
}

}  // namespace talvik::scan
