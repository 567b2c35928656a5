#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace scan {
namespace {

// Quick scans stay silent; longer ones show progress after this delay.
constexpr auto kQuietPeriod = std::chrono::seconds(1);
// A terminal line is rewritten at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

}  // namespace

ProgressMeter::ProgressMeter(std::string what)
    : what_(std::move(what)), terminal_(isatty(STDERR_FILENO) == 1) {}

void ProgressMeter::update(uint64_t done, uint64_t total) {
  auto now = Clock::now();
  if (total == 0 || now - start_ < kQuietPeriod) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (terminal_) {
    if (shown_ && now - last_shown_ < kRedrawInterval && done != total) return;
    std::fprintf(stderr, "\rscan: %s %3d%% (%llu/%llu)", what_.c_str(), percent,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
  } else {
    const int tenth = percent / 10;
    if (tenth == last_tenth_) return;
    last_tenth_ = tenth;
    std::fprintf(stderr, "scan: %s %d%%\n", what_.c_str(), percent);
  }
  std::fflush(stderr);
  shown_ = true;
  last_shown_ = now;
}

void ProgressMeter::finish() {
  if (shown_ && terminal_) std::fputc('\n', stderr);
  shown_ = false;
}

double ProgressMeter::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

}  // namespace scan
