// Helpers of the common tests: the helper process and unique names.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvik::test {

// A name no other test (or parallel test run) uses.
inline std::string unique_name(const std::string& what) {
  static int counter = 0;
  return "test-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / unique_name("dir")) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The helper program (helper.cpp) with a pipe on its standard input and output.
// It ends when its standard input closes; the destructor kills what is left.
// `as_user`: setpriv options (run as root) that make it another user.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                  const std::vector<std::string>& as_user = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    // Everything the child needs is built before fork: only exec follows it.
    std::vector<char*> argv;
    static const std::string setpriv = "/usr/bin/setpriv";
    if (!as_user.empty()) argv.push_back(const_cast<char*>(setpriv.c_str()));
    for (const std::string& option : as_user) argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(const_cast<char*>(COMMON_TEST_HELPER));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; *variable; ++variable) envp.push_back(*variable);
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Helper() {
    close_stdin();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(stdout_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of the helper's output; nullopt on end of file or time-out.
  std::optional<std::string> read_line(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // Whether the helper has ended (without blocking).
  bool exited() {
    if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  // Waits for the end; the exit status, or -1 when killed by a signal.
  int wait() {
    if (!exited_ && ::waitpid(pid_, &status_, 0) == pid_) exited_ = true;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string buffer_;
};

}  // namespace talvik::test
