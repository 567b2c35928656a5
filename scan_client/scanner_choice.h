// Which scanner a scan uses, and why none could be used: the settings the
// client library reads (Orvella.ini of the application folder), the scanners
// its discovery found, and the cause of an empty scanner chain told from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/records.h"

namespace talvik::scan {

using talvik::protocol::ScannerInfoRecord;

// Orvella.ini of the application folder, as the library reads it.
struct AppSettings {
  std::filesystem::path file;
  std::string default_host;  // [Common] DefaultHostName
  bool default_local = false;
  std::string remote_password;  // [ShareScanner] RemotePassword
  uint32_t udp_window_ms = 5000;

  static AppSettings read(const std::filesystem::path& file);
};
// Orvella.ini beside Scan/ in the application folder.
std::filesystem::path settings_file();

// "Set as Default" of the sharing utility: the scanner's computer name and
// address become the PC's default; the password stays as it is.
bool store_default(const AppSettings& settings, const ScannerInfoRecord& record);

// A cause told to the user: a status from scan_job.h and the lines to print
// (each printed after "scan: ").
struct Failure {
  int status = 0;
  std::vector<std::string> lines;
};

// Why the chain stayed empty, from the records of the library's search.
// `wanted` is the scanner asked for (--device, or the default host).
Failure explain_empty_chain(const AppSettings& settings, const std::string& wanted, bool chosen_for_run,
                            const std::vector<ScannerInfoRecord>& found);

// The record of the computer `name` among `found` (exact name first, then
// any case), or null.
const ScannerInfoRecord* find_scanner(const std::vector<ScannerInfoRecord>& found, const std::string& name);

// The scanner's state for this PC: "ready", "in use by NAME (ADDRESS)",
// "password required".
std::string state_text(const ScannerInfoRecord& record);
// Whether another PC holds the scanner.
bool held_by_other(const ScannerInfoRecord& record);
// "NAME (ADDRESS)" of the holder.
std::string holder_text(const ScannerInfoRecord& record);

// The table of `scan --list`, a header line first.
std::vector<std::string> list_lines(const std::vector<ScannerInfoRecord>& found, const AppSettings& settings);

// "1.0 s"
std::string seconds_text(uint32_t ms);

}  // namespace talvik::scan
