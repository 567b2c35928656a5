// robust_load MODE key=value...: load and hostile-client generator (see
// load_modes.h). Modes: query, scan, discovery, relay, garbage, flood, stall,
// bigheader, intrude.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "load_modes.h"

namespace talvik::robust {

// Only arguments from `first` on are read, and only words holding '='; the key ends at the first
// '=', so "name=a=b" maps name to "a=b", and a repeated key keeps its last value.
Args::Args(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    const auto equals = word.find('=');
    if (equals != std::string::npos) values_[word.substr(0, equals)] = word.substr(equals + 1);
  }
}

std::string Args::text(const std::string& key, const std::string& fallback) const {
  const auto found = values_.find(key);
  return found == values_.end() ? fallback : found->second;
}

long Args::number(const std::string& key, long fallback) const {
  const auto found = values_.find(key);
  // Base 0 accepts decimal, 0x hex and 0-prefixed octal; text that is not a number gives 0, not
  // the fallback.
  return found == values_.end() ? fallback : std::strtol(found->second.c_str(), nullptr, 0);
}

}  // namespace talvik::robust

int main(int argc, char** argv) {
  using namespace talvik::robust;
  // Exit code 2 marks a usage error, both here and for an unknown mode; otherwise the chosen
  // mode's runner supplies the exit code.
  if (argc < 2) {
    std::fprintf(stderr, "usage: robust_load MODE key=value...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const Args args(argc, argv, 2);
  if (mode == "query") return run_query_load(args);
  if (mode == "scan") return run_scan(args);
  if (mode == "discovery") return run_discovery(args);
  if (mode == "relay") return run_relay_sender(args);
  if (mode == "garbage") return run_garbage(args);
  if (mode == "flood") return run_flood(args);
  if (mode == "stall") return run_stall(args);
  if (mode == "bigheader") return run_big_headers(args);
  if (mode == "intrude") return run_intruder(args);
  std::fprintf(stderr, "robust_load: unknown mode %s\n", mode.c_str());
  return 2;
}
