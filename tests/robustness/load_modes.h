// The modes of robust_load, the load and hostile-client generator that the
// robustness tests run on the PCs of the simulated LAN. Each mode takes
// "key=value" arguments and ends by printing one line "<mode> key=value ..."
// with its figures, which the tests read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace talvik::robust {

class Args {
 public:
  Args(int argc, char** argv, int first);
  std::string text(const std::string& key, const std::string& fallback = "") const;
  long number(const std::string& key, long fallback = 0) const;

 private:
  std::map<std::string, std::string> values_;
};

// Load: many connections querying identity, usage and properties.
int run_query_load(const Args& args);
// A line scan of the chart, every line checked; optionally logged in first.
int run_scan(const Args& args);
// Discovery requests at a fixed rate, replies counted.
int run_discovery(const Args& args);
// Relay texts, one short connection each, as a relay sends them.
int run_relay_sender(const Args& args);

// Hostile clients.
int run_garbage(const Args& args);
int run_flood(const Args& args);
int run_stall(const Args& args);
int run_big_headers(const Args& args);
// Another PC's attempts on a scanner held by someone else, one line each.
int run_intruder(const Args& args);

}  // namespace talvik::robust
