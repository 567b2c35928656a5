// Running the scan program in a PC of the simulated LAN, and the settings
// that make a PC a scanner host, a desk that scans remotely, or a PC alone.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_check.h"
#include "tests/lan/lan.h"

namespace scan_test {

namespace lan = talvik::lan;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The virtual scanner's default device.
inline constexpr const char* kModel = "VirtualFlatbed 1200";
inline constexpr int kModelIdentifier = 0x01A5;

struct ScanResult {
  lan::ExitStatus status;
  std::string errors;  // standard error
};

// Runs Scan/scan of the PC's application folder with `args` (and `env_extra`,
// "NAME=value", on top of the environment).
ScanResult run_scan(lan::Pc& pc, const std::vector<std::string>& args, lan::Millis timeout = 120s,
                    const std::vector<std::string>& env_extra = {});

// Command-line arguments for `wanted` (mode, depth, resolution, area).
std::vector<std::string> spec_args(const ScanSpec& wanted);

// Sets a key of the virtual scanner's settings file in the PC's copy.
void set_scanner_setting(lan::Pc& pc, const std::string& section, const std::string& key,
                         const std::string& value);

// Shares the PC's virtual scanner with Hallbeck and waits until the server
// serves (its TCP and UDP ports are bound). `password` empty = none.
lan::Process start_scanner_host(lan::Pc& pc, const std::string& password = {});

// Makes `host` the PC's default scanner (remote mode) with `remote_password`.
void make_desk(lan::Pc& pc, const std::string& host, const std::string& remote_password = {});

void clear_scanner_setting(lan::Pc& pc, const std::string& section, const std::string& key);

// Whether the build has the sharing server.
bool server_built();

// Files in `folder` whose names contain `part`.
std::vector<std::string> files_containing(const fs::path& folder, const std::string& part);

}  // namespace scan_test
