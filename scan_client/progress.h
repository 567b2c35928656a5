// Progress on standard error, shown only for scans that take longer than a
// second: a bar rewritten in place on a terminal (percent, MB/s, time left),
// a line per tenth otherwise, nothing when quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace talvik::scan {

enum class ProgressStyle { Bar, Lines, None };

// Bar when standard error is a terminal, Lines otherwise; None when quiet.
ProgressStyle progress_style(bool quiet);

// The text of one report: `done` of `total` units, `bytes` received (0 when
// not known) in `seconds`. A bar has no line end; a line has none either.
std::string progress_text(ProgressStyle style, const std::string& what, uint64_t done, uint64_t total,
                          uint64_t bytes, double seconds);

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressMeter(std::string what, ProgressStyle style);
  // Reports `done` of `total` (lines, or a percentage with total 100) and
  // the bytes received so far.
  void update(uint64_t done, uint64_t total, uint64_t bytes = 0);
  // Ends the rewritten line, if one was shown.
  void finish();
  // Seconds since construction.
  double elapsed() const;

 private:
  std::string what_;
  ProgressStyle style_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_shown_{};
  bool shown_ = false;
  int last_tenth_ = -1;
};

}  // namespace talvik::scan
