/*
 * Starts the processes behind a simulated LAN on Linux. The switch is a holder in its own network
 * namespace, and each PC has a holder with new PID, network and UTS namespaces that sets its host
 * name and brings loopback up. start_holder clones either kind, passing a HolderArgs filled before
 * the clone, and waits for one ready byte on a pipe. A PC holder lives until its lifeline reaches
 * EOF. The switch reads 32-bit PIDs from its lifeline, waits until those holders' PID namespaces
 * are empty, then deletes the folder with rm. spawn forks a program into given namespaces and
 * reports an exec failure through a close-on-exec pipe; wait_child and kill_child reap it.
 */
#include "namespaces.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

// Supplies the inherited environment when a SpawnRequest carries none.
extern char** environ;

namespace talvik::lan::detail {
namespace {

// A holder runs only a few system calls before it waits.
constexpr size_t kHolderStackBytes = 64 * 1024;
// The most PC holders one switch waits for; a /24 holds 254 hosts.
constexpr int kMaxHolders = 254;
// Long enough for a loaded machine, short enough not to hang a test run.
constexpr int kHolderReadyMs = 10'000;
// The switch waits at most this long for each holder, so the total is bounded by holders times
// this.
constexpr int kSwitchWaitForPcsMs = 10'000;
// The switch retries removing the folder when a dying program still wrote into it.
constexpr int kRemoveAttempts = 4;
// 50 ms between rm attempts.
constexpr long kRemoveRetryNs = 50'000'000;
// How often a blocked wait for a child looks again.
constexpr auto kReapPoll = 1ms;

// Appends strerror of the given code, which is the current errno unless one is passed.
std::runtime_error system_error(const std::string& what, int error = errno) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// Closes every descriptor above 2 except `keep` (at most a few, any order).
// Only system calls: it runs in children of a possibly multi-threaded process.
void close_fds_except(int keep_a, int keep_b) {
  // Sorting lets the ranges between kept descriptors go upward. With keep 7 and 5 it closes 3–4,
  // then 6, then 8 and above. A value below 3, such as -1, or a repeat of the first is skipped, so
  // both keep values may be the same fd.
  int keep[2] = {std::min(keep_a, keep_b), std::max(keep_a, keep_b)};
  unsigned first = 3;
  for (int fd : keep) {
    if (fd < static_cast<int>(first)) continue;
    if (fd > static_cast<int>(first)) syscall(SYS_close_range, first, fd - 1, 0);
    first = fd + 1;
  }
  syscall(SYS_close_range, first, ~0U, 0);
}

// Points stdin, stdout and stderr at /dev/null so nothing the child writes lands on the test's
// terminal.
void null_stdio(int dev_null) {
  dup2(dev_null, 0);
  dup2(dev_null, 1);
  dup2(dev_null, 2);
}

// A new network namespace starts with its loopback down. This reads the flags of "lo" and writes
// them back with IFF_UP set, and fails if either ioctl fails.
bool loopback_up() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &request) == 0;
  close(s);
  return ok;
}

// Discards whatever arrives and returns on EOF or on any read error other than EINTR.
void wait_for_eof(int fd) {
  char buffer[64];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

// Everything a holder needs, prepared before the clone: the holder itself only
// makes system calls.
struct HolderArgs {
  // 64 characters of host name plus the terminator; copy_text rejects 65 or more.
  char hostname[65] = {};
  char folder[4096] = {};
  char rm[4096] = {};
  // Descriptors stay -1 until filled. The switch uses folder and rm; a PC holder uses hostname.
  int lifeline = -1;
  int ready = -1;
  int dev_null = -1;
};

// Sends one byte, 0 for success or an errno value cut to unsigned char.
void report_ready(int ready, unsigned char error) {
  (void)!write(ready, &error, 1);
  close(ready);
}

int pc_holder_main(void* raw) {
  auto* args = static_cast<HolderArgs*>(raw);
  // The holder is killed if the process that cloned it dies, so no holder outlives the test.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  null_stdio(args->dev_null);
  // Only the lifeline and the ready pipe stay open in the holder.
  close_fds_except(args->lifeline, args->ready);
  // As the first process of the PC it adopts orphans; ignoring SIGCHLD reaps them.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, nullptr);
  unsigned char error = 0;
  if (sethostname(args->hostname, std::strlen(args->hostname)) != 0)
    error = static_cast<unsigned char>(errno);
  // errno can be 0 here if the failure set none, so EIO stands in to keep the byte nonzero.
  if (!error && !loopback_up()) error = static_cast<unsigned char>(errno ? errno : EIO);
  report_ready(args->ready, error);
  // The holder, and with it the PC's PID namespace, lasts until every writer of the lifeline has
  // closed it. On a set-up error it exits right after reporting.
  if (!error) wait_for_eof(args->lifeline);
  _exit(0);
}

// Reads 4-byte PIDs until EOF or a short read and opens a pidfd for each. A PID whose pidfd_open
// fails, or any past kMaxHolders, is not waited for.
int read_pids(int lifeline, int* pidfds) {
  int count = 0;
  for (;;) {
    int32_t pid = 0;
    ssize_t n = read(lifeline, &pid, sizeof pid);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof pid)) return count;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0 && count < kMaxHolders) pidfds[count++] = pidfd;
  }
}

// A pidfd of a PID namespace's first process becomes readable only once every
// process of that namespace is gone.
void wait_for_holders(const int* pidfds, int count) {
  // Polls each pidfd in turn for up to kSwitchWaitForPcsMs, retrying on EINTR. On timeout it moves
  // on to the next holder.
  for (int i = 0; i < count; ++i) {
    pollfd entry{pidfds[i], POLLIN, 0};
    while (poll(&entry, 1, kSwitchWaitForPcsMs) < 0 && errno == EINTR) {
    }
  }
}

// Runs rm -rf with an absolute path and an empty environment, so no PATH lookup happens in the
// switch. It stops as soon as access shows the folder gone and otherwise tries up to
// kRemoveAttempts times.
void remove_folder(const HolderArgs& args) {
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    pid_t rm = fork();
    if (rm == 0) {
      char* argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"), const_cast<char*>("--"),
                      const_cast<char*>(args.folder), nullptr};
      char* envp[] = {nullptr};
      execve(args.rm, argv, envp);
      // Reached only when execve fails.
      _exit(127);
    }
    int status = 0;
    // If fork failed, rm is negative, so there is nothing to wait for and the attempt only checks
    // and sleeps.
    while (rm > 0 && waitpid(rm, &status, 0) < 0 && errno == EINTR) {
    }
    if (access(args.folder, F_OK) != 0) return;
    timespec pause{0, kRemoveRetryNs};
    nanosleep(&pause, nullptr);
  }
}

int switch_main(void* raw) {
  auto* args = static_cast<HolderArgs*>(raw);
  // It must outlive the test, even a signal sent to the test's process group.
  setsid();
  // Ignores the usual stop signals and SIGPIPE; SIGKILL still ends it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
  null_stdio(args->dev_null);
  close_fds_except(args->lifeline, args->ready);
  // The switch's own namespace needs loopback; a failure is reported as EIO.
  report_ready(args->ready, loopback_up() ? 0 : EIO);
  // Static keeps the array off the 64 KiB clone stack.
  static int pidfds[kMaxHolders];
  // Blocks until every writer of the lifeline has closed it, then waits for the PCs and removes
  // the folder.
  int count = read_pids(args->lifeline, pidfds);
  wait_for_holders(pidfds, count);
  remove_folder(*args);
  _exit(0);
}

// The text and its terminator must fit: for the 65-byte host name field, 64 characters pass and 65
// throw.
void copy_text(char* target, size_t size, const std::string& text, const char* what) {
  if (text.size() >= size) throw std::runtime_error(std::string(what) + " too long: " + text);
  std::memcpy(target, text.c_str(), text.size() + 1);
}

// Clones a holder and waits for its ready byte.
pid_t start_holder(int (*main)(void*), int flags, HolderArgs& args) {
  // Clones a holder and waits for its ready byte. A failure or timeout kills and reaps the holder
  // and throws.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw system_error("pipe");
  // Fd closes both pipe ends and /dev/null on every exit path, including the throws below.
  Fd ready_read(ready[0]), ready_write(ready[1]);
  Fd dev_null(open("/dev/null", O_RDWR | O_CLOEXEC));
  args.ready = ready_write.get();
  args.dev_null = dev_null.get();
  // Without CLONE_VM the child runs in its own copy of memory, so this stack and args may be freed
  // once start_holder returns. The top is passed because the stack grows down.
  std::vector<char> stack(kHolderStackBytes);
  // SIGCHLD as the exit signal lets waitpid reap the holder like a forked child.
  pid_t pid = clone(main, stack.data() + stack.size(), flags | SIGCHLD, &args);
  if (pid < 0) throw system_error("clone of a namespace holder");
  // With the parent's write end closed, a holder that dies before writing gives EOF instead of a
  // hang.
  ready_write.reset();
  pollfd entry{ready_read.get(), POLLIN, 0};
  unsigned char error = EIO;
  // Only a readable pipe within kHolderReadyMs and a full one-byte read count as an answer. An EOF
  // reads 0 bytes, and the error is then reported as ETIMEDOUT.
  bool answered = poll(&entry, 1, kHolderReadyMs) == 1 && read(ready_read.get(), &error, 1) == 1;
  if (!answered || error != 0) {
    kill_child(pid);
    throw system_error("namespace holder set-up", answered ? error : ETIMEDOUT);
  }
  return pid;
}

struct PidNamespaceSwitch {
  // Children forked while this lives start in the PID namespace `target`.
  explicit PidNamespaceSwitch(int target) {
    // A negative target leaves the PID namespace as it is and saves nothing to restore.
    if (target < 0) return;
    own_ = open_namespace(getpid(), "pid");
    if (setns(target, CLONE_NEWPID) != 0) throw system_error("setns into a PC's PID namespace");
  }
  ~PidNamespaceSwitch() {
    // Returns later forks to the caller's own PID namespace.
    if (own_.get() >= 0) setns(own_.get(), CLONE_NEWPID);
  }
  Fd own_;
};

// The pointers point into the strings, so the vector must not change while they are used. A null
// pointer ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// An empty path sends output to /dev/null. Otherwise the file is created or truncated with mode
// 0644 and opened for append.
Fd open_output(const std::filesystem::path& file) {
  if (file.empty()) return Fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  Fd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw system_error("cannot create " + file.string());
  return fd;
}

// Everything the forked child needs, prepared before the fork.
struct ChildPlan {
  Namespaces ns;
  std::string program;
  std::vector<std::string> argv_storage, env_storage;
  std::vector<char*> argv, envp;
  std::string cwd;
  Fd in, out, err, exec_error;
};

// Runs only in the forked child. It joins the network and UTS namespaces, resets the signal mask
// and dispositions inherited from the test, and becomes its own process group leader. Then it
// redirects stdio, changes directory and execs. Any failure writes errno into the exec pipe and
// exits 127.
[[noreturn]] void child_main(ChildPlan& plan) {
  auto fail = [&] {
    int error = errno;
    (void)!write(plan.exec_error.get(), &error, sizeof error);
    _exit(127);
  };
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The PID namespace was entered before the fork, through PidNamespaceSwitch.
  if (plan.ns.net >= 0 && setns(plan.ns.net, CLONE_NEWNET) != 0) fail();
  if (plan.ns.uts >= 0 && setns(plan.ns.uts, CLONE_NEWUTS) != 0) fail();
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);
  setpgid(0, 0);
  if (dup2(plan.in.get(), 0) < 0 || dup2(plan.out.get(), 1) < 0 || dup2(plan.err.get(), 2) < 0) fail();
  // exec_error is close-on-exec, so a successful execve closes it and the parent reads EOF.
  close_fds_except(plan.exec_error.get(), plan.exec_error.get());
  if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0) fail();
  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  fail();
  _exit(127);
}

// Fills the plan before the fork. argv[0] is only the file name, an empty env inherits environ,
// and an err path equal to out shares out's descriptor instead of opening and truncating the file
// twice.
void prepare(ChildPlan& plan, const SpawnRequest& request) {
  plan.ns = request.ns;
  plan.program = find_program(request.program.string()).string();
  plan.argv_storage.push_back(request.program.filename().string());
  plan.argv_storage.insert(plan.argv_storage.end(), request.args.begin(), request.args.end());
  plan.argv = pointers(plan.argv_storage);
  if (request.env.empty()) {
    for (char** e = environ; *e; ++e) plan.env_storage.emplace_back(*e);
  } else {
    plan.env_storage = request.env;
  }
  plan.envp = pointers(plan.env_storage);
  plan.cwd = request.cwd.string();
  plan.in = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  plan.out = open_output(request.out);
  plan.err =
      request.err == request.out ? Fd(fcntl(plan.out.get(), F_DUPFD_CLOEXEC, 3)) : open_output(request.err);
}

}  // namespace

// The self check keeps x = std::move(x) from closing its own descriptor.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// Hands the descriptor to the caller, who then owns closing it.
int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Throws if the process is gone or the namespace file can't be opened.
Fd open_namespace(pid_t pid, const char* kind) {
  std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw system_error("cannot open " + path);
  return fd;
}

// A name with a slash is returned unchecked. Otherwise PATH is searched, then a fixed list of
// system folders, and the first executable match wins.
std::filesystem::path find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string dirs = getenv("PATH") ? getenv("PATH") : "";
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= bound processes the last entry. For "a::b" it tries a, skips the empty middle entry
  // through end > start, then tries b.
  while (start <= dirs.size()) {
    size_t end = std::min(dirs.find(':', start), dirs.size());
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error("program not found in PATH: " + name);
}

// Forks the requested program. An exec failure is reaped and thrown; success returns the PID of
// the running child.
pid_t spawn(const SpawnRequest& request) {
  ChildPlan plan;
  prepare(plan, request);
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) throw system_error("pipe");
  Fd exec_read(exec_pipe[0]);
  plan.exec_error = Fd(exec_pipe[1]);
  pid_t pid;
  {
    // The scope restores this process's PID namespace right after the fork; the child never leaves
    // child_main.
    PidNamespaceSwitch into(request.ns.pid);
    pid = fork();
    if (pid == 0) child_main(plan);
  }
  if (pid < 0) throw system_error("fork");
  // The parent's copy of the write end must close, or the read below would never see EOF.
  plan.exec_error.reset();
  int error = 0;
  ssize_t n;
  while ((n = read(exec_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  // EOF (n == 0) means execve succeeded. An errno arriving means it failed, so the child is reaped
  // before the throw.
  if (n > 0) {
    wait_child(pid, Millis(-1));
    throw system_error("cannot start " + plan.program, error);
  }
  return pid;
}

// A negative timeout blocks in waitpid. Otherwise it polls with WNOHANG every kReapPoll and
// returns nullopt once the deadline passes. A waitpid error other than EINTR gives exited(-1).
std::optional<ExitStatus> wait_child(pid_t pid, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, timeout.count() < 0 ? 0 : WNOHANG);
    if (done == pid) {
      if (WIFSIGNALED(status)) return killed_by(WTERMSIG(status));
      return exited(WEXITSTATUS(status));
    }
    if (done < 0 && errno != EINTR) return exited(-1);  // not our child any more
    if (done == 0 && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (done == 0) std::this_thread::sleep_for(kReapPoll);
  }
}

ExitStatus kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  // A negative timeout never yields nullopt, so the dereference holds.
  return *wait_child(pid, Millis(-1));
}

pid_t start_pc_holder(const std::string& hostname, int lifeline) {
  HolderArgs args;
  // Throws before any clone if the name exceeds 64 characters.
  copy_text(args.hostname, sizeof args.hostname, hostname, "host name");
  args.lifeline = lifeline;
  // The holder is the first process of the new PID namespace and so adopts that PC's orphans.
  return start_holder(pc_holder_main, CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWUTS, args);
}

pid_t start_switch(int lifeline, const std::filesystem::path& folder) {
  HolderArgs args;
  copy_text(args.folder, sizeof args.folder, folder.string(), "folder");
  // rm is resolved here because the switch does no PATH search of its own.
  copy_text(args.rm, sizeof args.rm, find_program("rm").string(), "path of rm");
  args.lifeline = lifeline;
  // The switch gets only a network namespace and shares the test's PID namespace.
  return start_holder(switch_main, CLONE_NEWNET, args);
}

}  // namespace talvik::lan::detail
