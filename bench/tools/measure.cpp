// bench-measure: runs a command and records what it cost.
//
//   bench-measure RESULT_FILE -- COMMAND [ARGUMENTS...]
//
// Appends one line to RESULT_FILE:
//   wall_s=... user_s=... sys_s=... maxrss_kb=... status=...
// with the command's wall time, its CPU time and peak resident memory
// (including the children it waited for), and exits with the command's status
// (128 + signal when it was killed).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench_util.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kExecFailedStatus = 127;  // as the shell reports a command it cannot run

double to_seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

bool write_record(const char* path, double wall, const rusage& usage, int status) {
  std::FILE* out = std::fopen(path, "a");
  if (!out) return false;
  std::fprintf(out, "wall_s=%.6f user_s=%.6f sys_s=%.6f maxrss_kb=%ld status=%d\n", wall,
               to_seconds(usage.ru_utime), to_seconds(usage.ru_stime), usage.ru_maxrss, status);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: bench-measure RESULT_FILE -- COMMAND [ARGUMENTS...]\n");
    return kUsageStatus;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("bench-measure: fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "bench-measure: %s: %s\n", argv[3], std::strerror(errno));
    _exit(kExecFailedStatus);
  }
  int wait_status = 0;
  rusage usage{};
  while (wait4(child, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench-measure: wait4");
      return 1;
    }
  }
  const double wall = bench::seconds_since(start);
  const int status = exit_status(wait_status);
  if (!write_record(argv[1], wall, usage, status)) {
    std::fprintf(stderr, "bench-measure: cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  return status;
}
