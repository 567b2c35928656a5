// Low-level pieces of the simulated LAN: namespace holder processes and
// starting programs inside a holder's namespaces. Internal to the fixture.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lan.h"

namespace talvik::lan::detail {

// Owner of a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Opens a namespace file of a process ("net", "uts", "pid"); throws on failure.
Fd open_namespace(pid_t pid, const char* kind);

// The namespaces a program enters; -1 = stay in the test's.
struct Namespaces {
  int net = -1;
  int uts = -1;
  int pid = -1;
};

struct SpawnRequest {
  Namespaces ns;
  std::filesystem::path program;  // absolute, or searched in PATH
  std::vector<std::string> args;  // without the program name
  std::vector<std::string> env;   // "NAME=value"; empty = the test's environment
  std::filesystem::path cwd;      // empty = the test's
  std::filesystem::path out;      // standard output (created or truncated)
  std::filesystem::path err;      // standard error; may be the same file as `out`
};

// Starts a child of the test process; throws with the reason when the program
// could not be executed.
pid_t spawn(const SpawnRequest& request);
// Reaps the child when it has ended within `timeout` (zero = just look).
std::optional<ExitStatus> wait_child(pid_t pid, Millis timeout);
// SIGKILL and reap.
ExitStatus kill_child(pid_t pid);

// Starts a PC holder: first process of new PID, network and UTS namespaces,
// with `hostname` set and loopback up. It ends when `lifeline` reaches end of
// file or the calling thread ends; its namespaces' processes end with it.
pid_t start_pc_holder(const std::string& hostname, int lifeline);

// Starts the switch: a process in a network namespace of its own (for the
// bridge) that outlives the test. It reads the holder pids the test writes to
// `lifeline`; at end of file it waits for those holders to end and then removes
// `folder`.
pid_t start_switch(int lifeline, const std::filesystem::path& folder);

// "ip" and friends may live in sbin folders that a test's PATH lacks.
std::filesystem::path find_program(const std::string& name);

}  // namespace talvik::lan::detail
