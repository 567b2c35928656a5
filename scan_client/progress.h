// Progress on standard error, shown only for scans that take longer than a
// second: one rewritten line on a terminal, a line per tenth otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace scan {

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressMeter(std::string what);
  // Reports `done` of `total` (lines, or a percentage with total 100).
  void update(uint64_t done, uint64_t total);
  // Ends the rewritten line, if one was shown.
  void finish();
  // Seconds since construction.
  double elapsed() const;

 private:
  std::string what_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_shown_{};
  bool terminal_ = false;
  bool shown_ = false;
  int last_tenth_ = -1;
};

}  // namespace scan
