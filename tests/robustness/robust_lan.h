// Shared pieces of the robustness tests: a LAN whose first PC runs Hallbeck
// with the virtual scanner shared, the generator run on any PC, its figures,
// and the server's memory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lan.h"

namespace talvik::robust {

using namespace talvik::lan;

// The figures of the generator's result line "<mode> key=value ...".
using Figures = std::map<std::string, std::string>;
Figures figures_of(const std::string& output, const std::string& mode);
long number(const Figures& figures, const std::string& key);

// Starts robust_load in `pc` with `args` ("key=value").
Process start_load(Pc& pc, const std::string& mode, const std::vector<std::string>& args);
// Waits for it to end and returns its figures (empty after `timeout`).
Figures finish_load(Process& process, const std::string& mode, Millis timeout);

// Kilobytes of a "Vm..." line of /proc/<pid>/status ("VmHWM:", "VmRSS:").
long memory_kb(pid_t pid, const char* key);
// The largest connection count that the server logged.
long most_connections(const std::string& server_log);

class ServerLan;

// A4 at 300 dpi in colour.
constexpr long kA4Lines300 = 3507;
constexpr long kA4Bytes300 = 3507L * 2480 * 3;
// A peer that does not read is given up after the server's 10-second send
// time-out (its queue makes no progress for that long).
constexpr long kCutBoundMs = 15000;
// A scan on another PC is not held up by such a peer: it takes its own time
// (well under a second here) plus the load of the LAN's other processes.
constexpr long kUnheldScanBoundMs = 5000;

// Arguments of a checked A4 scan at 300 dpi that waits out a busy scanner.
std::vector<std::string> scan_args(ServerLan& lan, const std::string& name);
// Expects the scan's figures to show `pages` exact pages.
void expect_exact_a4(const Figures& scan, const std::string& output, long pages = 1);
// A peer on PC2 starts a scan and never reads its "lines" or "file"; PC3's
// scan, not held up by it, must be exact, and the peer is given up.
void stalled_transfer_is_cut_off(const std::string& kind);

class ServerLan {
 public:
  // `pcs` PCs; PC1 shares its scanner with `password`.
  explicit ServerLan(int pcs, const std::string& password = "");
  Pc& server_pc() { return lan_[0]; }
  Pc& pc(size_t index) { return lan_[index]; }
  SimulatedLan& lan() { return lan_; }
  // Starts Hallbeck on PC1; false when it does not serve in time.
  bool start_server();
  Process& server() { return *server_; }
  std::string address() { return lan_[0].address(); }

 private:
  SimulatedLan lan_;
  std::optional<Process> server_;
};

}  // namespace talvik::robust
