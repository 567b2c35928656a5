// The threads a SANE backend starts for a scan (its reader). Many backends
// stop their reader with an asynchronous pthread_cancel in sane_cancel and
// then join it: a reader stopped inside malloc keeps its arena locked, never
// ends, and the join (in the server's only thread) waits for ever. Before a
// cancel the bridge therefore waits until the reader is parked in a blocking
// system call (its pipe write, a sleep) or gone, where stopping it is safe.
#pragma once

#include <sys/types.h>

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

}  // namespace talvik::sane_scanner
