// The measuring helpers: number parsing, order statistics, and what
// bench-measure records for commands that succeed, fail, die or cannot start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench_util.h"

namespace {

struct NumberCase {
  const char* text;
  uint64_t min, max;
  std::optional<uint64_t> expected;
};

// Each text must be consumed whole by from_chars, so a leading space, a sign or a trailing letter
// rejects it; the last text overflows uint64_t and is rejected too, even with the widest range.
TEST(ParseNumber, AcceptsOnlyWholeNumbersInRange) {
  const NumberCase cases[] = {
      {"0", 0, 10, 0},
      {"10", 0, 10, 10},
      {"11", 0, 10, std::nullopt},
      {"0", 1, 10, std::nullopt},
      {"", 0, 10, std::nullopt},
      {"5x", 0, 10, std::nullopt},
      {"-1", 0, 10, std::nullopt},
      {" 5", 0, 10, std::nullopt},
      {"429256800", 0, uint64_t{1} << 40, 429256800},
      {"99999999999999999999999", 0, UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bench::parse_number(c.text, c.min, c.max), c.expected) << c.text;
}

TEST(Quantile, NearestRankOfUnsortedSamples) {
  const std::vector<double> samples = {5, 1, 4, 2, 3};
  EXPECT_EQ(bench::quantile(samples, 0.0), 1);
  EXPECT_EQ(bench::quantile(samples, 0.5), 3);
  EXPECT_EQ(bench::quantile(samples, 1.0), 5);
  EXPECT_EQ(bench::quantile({7}, 0.9), 7);
  EXPECT_EQ(bench::quantile({}, 0.5), 0);
  // The rank is q × (n − 1) + 0.5, truncated, into the sorted samples: for ten samples and q = 0.9
  // that is 8.6, so 8, which picks the value 9.
  EXPECT_EQ(bench::quantile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.9), 9);
}

// Runs bench-measure on a shell command; returns its exit status and the
// key=value pairs of the line it appended.
struct Measured {
  int status;
  std::map<std::string, double> record;
};

// The temporary file is created and closed here so that bench-measure can append to it by path.
// The command goes inside single quotes, so it must not contain one itself.
Measured measure(const std::string& shell_command) {
  char path[] = "/tmp/bench-measure-test.XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  const std::string command =
      std::string(BENCH_MEASURE) + " " + path + " -- sh -c '" + shell_command + "' 2>/dev/null";
  // std::system runs a shell whose exit status is bench-measure's own, so WEXITSTATUS yields the
  // measured command's status.
  const int status = std::system(command.c_str());
  Measured result{WEXITSTATUS(status), {}};
  std::ifstream in(path);
  std::string line, pair;
  // Only the first line is read; the file starts empty, so it holds just the one record.
  std::getline(in, line);
  std::istringstream pairs(line);
  while (pairs >> pair) {
    const auto equals = pair.find('=');
    result.record[pair.substr(0, equals)] = std::stod(pair.substr(equals + 1));
  }
  ::unlink(path);
  return result;
}

TEST(Measure, PassesTheStatusOnAndRecordsIt) {
  const auto ok = measure("exit 0");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.record.at("status"), 0);
  const auto failed = measure("exit 3");
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.record.at("status"), 3);
  // $$ is the sh -c shell that bench-measure waits for, so SIGKILL (9) ends it and both the exit
  // status and the record show 137.
  const auto killed = measure("kill -KILL $$");
  EXPECT_EQ(killed.status, 128 + 9);
  EXPECT_EQ(killed.record.at("status"), 128 + 9);
}

TEST(Measure, CountsWallTimeCpuAndPeakMemoryOfChildren) {
  // A child that holds about 64 MB and keeps a core busy for a moment.
  const auto busy = measure("head -c 64000000 /dev/zero | tail -c 1 >/dev/null; sleep 0.2");
  ASSERT_EQ(busy.status, 0);
  EXPECT_GE(busy.record.at("wall_s"), 0.2);
  EXPECT_GT(busy.record.at("user_s") + busy.record.at("sys_s"), 0);
  EXPECT_GT(busy.record.at("maxrss_kb"), 0);
  const auto idle = measure("sleep 0.1");
  // Sleeping uses almost no CPU, so user plus system time stays well below the sleep.
  EXPECT_LT(idle.record.at("user_s") + idle.record.at("sys_s"), 0.1);
}

TEST(Measure, ReportsACommandThatCannotStart) {
  char path[] = "/tmp/bench-measure-test.XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  const std::string command =
      std::string(BENCH_MEASURE) + " " + path + " -- /nonexistent/program 2>/dev/null";
  // The program cannot be found, so execvp fails in the child and the child exits with 127.
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 127);
  ::unlink(path);
}

}  // namespace
