/*
 * Formats and prints scan progress on standard error. progress_style picks the form once, from
 * whether standard error is a terminal. progress_text builds the text of one report, and a
 * ProgressMeter calls it from update and decides when to print: never in the first second, at most
 * every 200 ms for a bar, and once for each new tenth for lines. finish closes a bar's line.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace talvik::scan {
namespace {

// Quick scans stay silent; longer ones show progress after this delay.
constexpr auto kQuietPeriod = std::chrono::seconds(1);
// A terminal line is rewritten at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 24;

std::string time_text(double seconds) {
  // Rounded to the nearest second and shown as m:ss: 125.6 s gives "2:06".
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

ProgressStyle progress_style(bool quiet) {
  if (quiet) return ProgressStyle::None;
  return isatty(STDERR_FILENO) == 1 ? ProgressStyle::Bar : ProgressStyle::Lines;
}

std::string progress_text(ProgressStyle style, const std::string& what, uint64_t done, uint64_t total,
                          uint64_t bytes, double seconds) {
  if (total == 0 || style == ProgressStyle::None) return {};
  // A done beyond total is shown as complete, never above 100%.
  if (done > total) done = total;
  const int percent = static_cast<int>(done * 100 / total);
  std::string rate;
  if (bytes > 0 && seconds > 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB/s", bytes / seconds / 1e6);
    rate = text;
  }
  // Time left at the pace so far.
  std::string left;
  // e.g. 30 of 100 lines in 6 s: 6 × 70 / 30 = 14 s, shown as "0:14 left".
  if (done > 0 && seconds > 0) left = time_text(seconds * static_cast<double>(total - done) / done) + " left";
  char text[256];
  if (style == ProgressStyle::Bar) {
    // e.g. 50 of 100 fills 12 of the 24 cells.
    const int filled = static_cast<int>(done * kBarWidth / total);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::snprintf(text, sizeof text, "scan: %s [%s] %3d%%  %-10s  %s", what.c_str(), bar.c_str(), percent,
                  rate.c_str(), left.c_str());
  } else {
    std::string details = rate;
    if (!left.empty()) details += (details.empty() ? "" : ", ") + left;
    std::snprintf(text, sizeof text, "scan: %s %d%%%s%s%s", what.c_str(), percent,
                  details.empty() ? "" : " (", details.c_str(), details.empty() ? "" : ")");
  }
  return text;
}

ProgressMeter::ProgressMeter(std::string what, ProgressStyle style) : what_(std::move(what)), style_(style) {}

void ProgressMeter::update(uint64_t done, uint64_t total, uint64_t bytes) {
  auto now = Clock::now();
  if (style_ == ProgressStyle::None || total == 0 || now - start_ < kQuietPeriod) return;
  const std::string text = progress_text(style_, what_, done, total, bytes, elapsed());
  if (style_ == ProgressStyle::Bar) {
    // The last report (done == total) is drawn even inside the interval, so the bar ends at 100%.
    if (shown_ && now - last_shown_ < kRedrawInterval && done != total) return;
    // Cleared to the end: a shorter text leaves nothing of the last one.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
  } else {
    // last_tenth_ starts at -1, so the first report after the quiet period prints; 35 and 39 of
    // 100 share tenth 3 and print once.
    const int tenth = static_cast<int>(done * 10 / total);
    if (tenth == last_tenth_) return;
    last_tenth_ = tenth;
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(stderr);
  shown_ = true;
  last_shown_ = now;
}

void ProgressMeter::finish() {
  if (shown_ && style_ == ProgressStyle::Bar) std::fputc('\n', stderr);
  // Cleared so a second finish adds no further line end.
  shown_ = false;
}

double ProgressMeter::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

}  // namespace talvik::scan
