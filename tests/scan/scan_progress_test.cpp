// The progress reports of the scan program: what a terminal's bar and the
// plain lines say at given points of a transfer.
#include <gtest/gtest.h>

#include "scan_client/progress.h"

namespace {

using scan::ProgressStyle;

struct ProgressCase {
  ProgressStyle style;
  uint64_t done, total, bytes;
  double seconds;
  const char* text;
};

TEST(ScanProgress, ReportsPercentRateAndTimeLeft) {
  // Time left is elapsed × (total − done) / done, so 10 of 100 after 90 s gives 810 s, shown as
  // 13:30. Rates are bytes over seconds in decimal MB: 10,000,000 in 5 s is 2.0 MB/s. Zero bytes
  // drops the rate, a zero total gives no text, and the bar's 24 cells fill in proportion, 6 of
  // them at 25%.
  const ProgressCase cases[] = {
      {ProgressStyle::Lines, 500, 1000, 10'000'000, 5.0, "scan: reading lines 50% (2.0 MB/s, 0:05 left)"},
      {ProgressStyle::Lines, 1000, 1000, 30'000'000, 10.0, "scan: reading lines 100% (3.0 MB/s, 0:00 left)"},
      {ProgressStyle::Lines, 0, 1000, 0, 1.0, "scan: reading lines 0%"},
      {ProgressStyle::Lines, 10, 100, 0, 90.0, "scan: reading lines 10% (13:30 left)"},
      {ProgressStyle::Bar, 250, 1000, 5'000'000, 5.0,
       "scan: reading lines [######..................]  25%  1.0 MB/s    0:15 left"},
      {ProgressStyle::Bar, 1000, 1000, 5'000'000, 5.0,
       "scan: reading lines [########################] 100%  1.0 MB/s    0:00 left"},
      {ProgressStyle::None, 500, 1000, 10'000'000, 5.0, ""},
      {ProgressStyle::Lines, 5, 0, 0, 1.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan::progress_text(c.style, "reading lines", c.done, c.total, c.bytes, c.seconds), c.text);
  }
}

}  // namespace
