#include "common/system.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "common/unix_name.h"

namespace talvik {
namespace {

// Computer names of the records and packets hold at most this many characters.
constexpr size_t kMaxComputerName = 31;
// Marks every descriptor above standard error close-on-exec (except `keep`,
// which is one already) where close_range() is missing: the numbers are read
// from /proc/self/fd with raw getdents64 calls, async-signal-safe.
void close_on_exec_from_proc(int keep) {
  const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  alignas(8) char buffer[4096];
  long got;
  while ((got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      int fd = 0;
      const char* digit = entry->d_name;
      if (*digit < '0' || *digit > '9') continue;
      for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
      if (fd > STDERR_FILENO && fd != keep && fd != folder) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::close(folder);
}

// Runs in the grandchild between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_detached(char* const argv[], int report_fd, const char* log) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    if (null_fd != STDIN_FILENO) ::close(null_fd);
  }
  if (log != nullptr) {
    int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0640);
    if (out < 0) out = ::open("/dev/null", O_WRONLY);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      if (out > STDERR_FILENO) ::close(out);
    }
  }
  // Inherit nothing but the standard streams: everything else closes on exec,
  // the report pipe included.
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) close_on_exec_from_proc(report_fd);
  ::execvp(argv[0], argv);
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(report_fd, &error, sizeof error);
  _exit(127);
}

}  // namespace

Module::~Module() {
  unload();
}

Module::Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool Module::load(const std::filesystem::path& file) {
  unload();
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void Module::unload() {
  if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

void* Module::symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

bool start_detached(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  if (argv.empty() || argv[0].empty()) return false;
  constexpr std::uintmax_t kLogLimit = 1 << 20;
  std::error_code error;
  if (!log.empty() && std::filesystem::file_size(log, error) > kLogLimit && !error) {
    std::filesystem::rename(log, log.string() + ".old", error);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  UniqueFd read_end(report[0]);
  UniqueFd write_end(report[1]);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The intermediate child exits at once: the program is reparented and
    // leaves no zombie behind, and setsid() detaches it from our session.
    ::setsid();
    const pid_t program_pid = ::fork();
    if (program_pid == 0) exec_detached(args.data(), write_end.get(), log.empty() ? nullptr : log.c_str());
    _exit(program_pid < 0 ? 1 : 0);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(read_end.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  // End of file without a report: exec succeeded (or the grandchild fork failed,
  // which the intermediate's exit status shows).
  return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool start_program(const std::filesystem::path& executable, const std::filesystem::path& log) {
  // A name without a folder would be searched in PATH.
  const std::filesystem::path program =
      executable.has_parent_path() ? executable : std::filesystem::path(".") / executable;
  return start_detached({program.string()}, log);
}

std::string computer_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  std::string text(name);
  if (text.size() > kMaxComputerName) text.resize(kMaxComputerName);
  return text;
}

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path module_path(const void* address_in_module) {
  Dl_info info{};
  if (::dladdr(address_in_module, &info) == 0 || !info.dli_fname || !*info.dli_fname)
    return executable_path();
  std::filesystem::path path(info.dli_fname);
  // The main program's entry names it as it was started; ask the kernel instead.
  if (!path.has_parent_path()) return executable_path();
  std::error_code error;
  auto absolute = std::filesystem::canonical(path, error);
  return error ? path : absolute;
}

}  // namespace talvik
