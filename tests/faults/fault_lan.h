// The simulated LAN of the fault tests: SCANHOST shares its virtual scanner
// through Hallbeck, DESK1 and DESK2 scan remotely, LOCAL (no network) gives
// the reference of a local scan. Helpers start and kill the programs, slow
// SCANHOST's cable, shorten a PC's dead-peer detection and check that nothing
// was lost after a fault.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/lan/lan.h"
#include "tests/scan/image_check.h"

namespace faults {

namespace lan = talvik::lan;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scan_test::ScanSpec;

inline constexpr int kModelIdentifier = 0x01A5;
inline constexpr const char* kModel = "VirtualFlatbed 1200";

// The desks' [TimeOut] values: a lost server is noticed in seconds.
inline constexpr int kDeskTcpTimeoutMs = 2000;
inline constexpr int kDeskStartTimeoutMs = 3000;
// What a desk may take beyond its time-out to report and end (the message,
// the end of the scan, unloading the library).
inline constexpr lan::Millis kEndSlack = 3s;

// A scan that runs long enough to be hit in its middle on a slowed cable:
// 1700 x 2338 colour pixels (11.9 MB, small enough for no extra scan time)
// in reads of 20 lines (100 KB, well inside the response time-out).
inline const ScanSpec kLongScan{.resolution = 200};
inline const std::vector<std::string> kLongScanReads = {"--lines", "20"};
// The scan that must come out exact after each fault.
inline const ScanSpec kCheckScan{.resolution = 100, .bottom = 6000};

std::vector<std::string> spec_args(const ScanSpec& wanted);
double seconds_since(Clock::time_point start);

// A scan program started in a PC, writing to `output` in the PC's folder.
struct RunningScan {
  lan::Process process;
  fs::path output;
  Clock::time_point started;
};

class ScanLan {
 public:
  ScanLan();
  lan::Pc& host() { return *host_; }
  lan::Pc& desk() { return *desk_; }
  lan::Pc& other() { return *other_; }
  lan::Pc& local() { return *local_; }
  lan::SimulatedLan& lan() { return *lan_; }

  // Starts Hallbeck on SCANHOST and waits until it serves.
  void start_server();
  lan::Process& server() { return *server_; }
  // Logs what the server wrote so far (for a failing test).
  std::string server_log() const;
  fs::path server_temp_image() const;

  // Rate-limits what SCANHOST sends (token bucket on its card).
  void slow_host_link();
  void unslow_host_link();
  // Makes the kernel of `pc` give up a silent peer within seconds.
  void short_dead_peer_detection(lan::Pc& pc);

  RunningScan start_scan(lan::Pc& pc, std::vector<std::string> args, const std::string& output);
  // Runs a scan to its end (bounded); the exit status.
  lan::ExitStatus scan(lan::Pc& pc, std::vector<std::string> args, const std::string& output,
                       std::string* errors = nullptr);

  // svc_probe from `pc` against SCANHOST: the answer lines, numbering removed.
  std::vector<std::string> probe(lan::Pc& pc, const std::vector<std::string>& commands);
  // Polls QueryUsage from `pc` until the scanner is free; false after `timeout`.
  bool wait_scanner_free(lan::Pc& pc, lan::Millis timeout);

  // The checks after every fault: the server still runs, the scanner is free
  // for DESK2, the server keeps no temporary image, and DESK2's next scan is
  // the chart exactly.
  void expect_nothing_lost(const std::string& label);
  // A line-mode scan of `wanted` on `pc` equals the virtual scanner's chart.
  void expect_exact_scan(lan::Pc& pc, const ScanSpec& wanted, const std::string& output);

 private:
  std::unique_ptr<lan::SimulatedLan> lan_;
  lan::Pc* host_ = nullptr;
  lan::Pc* desk_ = nullptr;
  lan::Pc* other_ = nullptr;
  lan::Pc* local_ = nullptr;
  std::optional<lan::Process> server_;
};

// Files of `folder` whose names start with `prefix`.
std::vector<std::string> files_starting(const fs::path& folder, const std::string& prefix);
// Waits until a file of `folder` named `prefix`... holds at least `bytes`.
bool wait_for_partial_file(const fs::path& folder, const std::string& prefix, uintmax_t bytes,
                           lan::Millis timeout);

}  // namespace faults
