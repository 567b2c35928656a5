#include "sane_scanner/backend_threads.h"

#include <sys/syscall.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace talvik::sane_scanner {

std::vector<pid_t> thread_ids() {
  std::vector<pid_t> ids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string name = entry.path().filename().string();
    ids.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<pid_t> new_threads(std::vector<pid_t> before, std::vector<pid_t> after) {
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  std::vector<pid_t> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  return added;
}

bool thread_parked(pid_t tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat_file(dir + "/stat");
  std::string stat;
  if (!std::getline(stat_file, stat)) return true;  // ended
  // The state follows the name, which is in parentheses and may hold any character.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return true;
  if (state != 'S' && state != 'D') return false;  // running, or not yet run
  // "running" or the number of the system call it sleeps in.
  std::ifstream syscall_file(dir + "/syscall");
  std::string first;
  if (!(syscall_file >> first)) return true;  // ended meanwhile
  if (first == "running") return false;
  char* end = nullptr;
  const long number = std::strtol(first.c_str(), &end, 10);
  if (end == first.c_str()) return false;
  // Waits on a device or a pipe, or a timed sleep: no lock of the thread's
  // own code is held there. Anything else (a futex, or mmap inside malloc)
  // may be in the middle of a locked section.
  static constexpr long kSafe[] = {SYS_read,      SYS_write,           SYS_readv,      SYS_writev,
                                   SYS_poll,      SYS_ppoll,           SYS_select,     SYS_pselect6,
                                   SYS_nanosleep, SYS_clock_nanosleep, SYS_epoll_wait, SYS_epoll_pwait,
                                   SYS_pause,     SYS_recvfrom,        SYS_recvmsg,    SYS_sendto,
                                   SYS_sendmsg,   SYS_wait4,           SYS_ioctl};
  return std::find(std::begin(kSafe), std::end(kSafe), number) != std::end(kSafe);
}

bool wait_until_parked(const std::vector<pid_t>& threads, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::all_of(threads.begin(), threads.end(), thread_parked)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A reader that ends on its own parks within microseconds: poll finely.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void HostSignals::keep() {
  if (have_) return;
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &kept_[i]);
  have_ = true;
}

void HostSignals::restore() {
  if (!have_) return;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction now {};
    if (sigaction(kSignals[i], nullptr, &now) == 0 && now.sa_handler != kept_[i].sa_handler)
      sigaction(kSignals[i], &kept_[i], nullptr);
  }
}

}  // namespace talvik::sane_scanner
