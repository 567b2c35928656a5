// The threads a SANE backend starts for a scan (its reader). Many backends
// stop their reader with an asynchronous pthread_cancel in sane_cancel and
// then join it: a reader stopped inside malloc keeps its arena locked, never
// ends, and the join (in the server's only thread) waits for ever. Before a
// cancel the bridge therefore waits until the reader is parked in a blocking
// system call (its pipe write, a sleep) or gone, where stopping it is safe.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <vector>

namespace talvik::sane_scanner {

// The ids of this process's threads.
std::vector<pid_t> thread_ids();

// The ids in `after` that are not in `before`.
std::vector<pid_t> new_threads(std::vector<pid_t> before, std::vector<pid_t> after);

// True when the thread has ended or sleeps in a blocking I/O call or a timed
// sleep; false while it runs, has not run yet, or waits on a futex (a lock).
bool thread_parked(pid_t tid);

// Waits until every thread of `threads` is parked, at most `limit`; false
// when one was still busy at the end.
bool wait_until_parked(const std::vector<pid_t>& threads, std::chrono::milliseconds limit);

// A reader that runs as a thread also resets SIGTERM (some SIGINT) to the
// default for the whole process, as it would in a process of its own: the next
// `systemctl stop` would then kill the server before it releases the scanner.
// The bridge keeps the host's handlers from before its first scan and puts
// them back whenever a backend has changed them.
class HostSignals {
 public:
  void keep();     // the first call keeps the host's handlers
  void restore();  // puts back a handler that a backend changed
 private:
  static constexpr std::array<int, 2> kSignals{SIGTERM, SIGINT};
  std::array<struct sigaction, kSignals.size()> kept_{};
  bool have_ = false;
};

}  // namespace talvik::sane_scanner
