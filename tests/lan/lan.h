// A simulated LAN of network namespaces for system tests.
//
// Each PC is a holder process that is the first process of its own PID, network
// and UTS namespaces: it sets the PC's host name, keeps loopback up and waits.
// Everything started in a PC enters those namespaces, so when the holder dies
// the kernel kills every process of the PC (detached ones too) and the PC's
// interfaces vanish with its network namespace. A "switch" process owns the
// LAN's bridge in a namespace of its own, and removes the LAN's temporary
// folder once every PC is gone.
//
// Holders die with the thread that built the LAN (PR_SET_PDEATHSIG) and when
// the LAN's lifeline pipe closes, so an interrupted or killed test leaves no
// process, namespace, interface or folder behind. Nothing is ever created in
// the namespace of the test itself; `ip netns` bind mounts are never used.
//
// Programs in a PC see their PC's process numbers; /proc is the machine's, so
// /proc/self works there but /proc/<getpid()> does not.
//
// Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN). Not thread-safe: build and use
// a LAN from one thread, the one that lives as long as the LAN.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::lan {

// Memory bounds are checked in normal builds only: under the address
// sanitizer resident memory measures its quarantine, not the program.
#ifdef TALVIK_SANITIZED
inline constexpr bool kMemoryBoundsChecked = false;
#else
inline constexpr bool kMemoryBoundsChecked = true;
#endif

namespace fs = std::filesystem;
using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

// How a process ended.
struct ExitStatus {
  int code = 0;    // exit code when it ended normally
  int signal = 0;  // the signal that ended it; 0 when it exited
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
inline ExitStatus exited(int code) {
  return {code, 0};
}
inline ExitStatus killed_by(int signal) {
  return {0, signal};
}
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

namespace detail {
struct Child;
struct PcState;
struct LanState;
}  // namespace detail

// A program started in a PC. Its standard output and error go to two files that
// can be read while it runs. Destroying a Process that still runs kills it.
class Process {
 public:
  explicit Process(std::shared_ptr<detail::Child> child);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // The process id as the test sees it (not the one inside the PC).
  pid_t pid() const;
  bool running();
  // False when the process has already ended.
  bool signal(int sig);
  // The exit status, or nothing when it still runs after `timeout`.
  std::optional<ExitStatus> wait(Millis timeout);
  // SIGKILL, then the exit status.
  ExitStatus kill();

  std::string output() const;        // standard output so far
  std::string error_output() const;  // standard error so far
  const fs::path& output_path() const;
  const fs::path& error_path() const;
  // True once a line of standard output (or of standard error) contains `text`.
  bool wait_for_output(std::string_view text, Millis timeout) const;
  bool wait_for_error_output(std::string_view text, Millis timeout) const;

 private:
  std::shared_ptr<detail::Child> child_;
};

// One PC of the LAN.
class Pc {
 public:
  Pc(detail::LanState& lan, detail::PcState& state);
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  const std::string& name() const;
  // Dotted IPv4 address on the LAN; empty for a PC without network.
  const std::string& address() const;
  bool networked() const;
  // The PC's folders: its own copy of the application folder, and the folder
  // that holds it with the logs of the programs started here.
  const fs::path& app_dir() const;
  const fs::path& dir() const;
  // A settings file of the application folder ("Orvella.ini", "Control.ini"...).
  fs::path ini(std::string_view file) const;
  void write_ini(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view value) const;
  void write_ini(std::string_view file, std::string_view section, std::string_view key, long value) const;
  std::string read_ini(std::string_view file, std::string_view section, std::string_view key) const;

  // Starts `program` in this PC: a path relative to the application folder
  // ("Hallbeck", "scanners/..."), or an absolute path (a test helper program).
  // The working folder is the application folder. The environment is the test's
  // with HOME, TMPDIR and XDG_RUNTIME_DIR inside the PC's folder, then
  // `env_extra` ("NAME=value") on top. Throws when the program cannot start.
  Process start(const fs::path& program, const std::vector<std::string>& args = {},
                const std::vector<std::string>& env_extra = {});
  // Runs a short command (searched in PATH when it has no '/') and returns its
  // exit code, 128 + signal when a signal ended it, or -1 after `timeout`
  // (it is then killed). Standard output and error together go to `output`.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr, Millis timeout = 10s);

  // Pulls and plugs back the PC's cable: the switch port goes down or up. While
  // down the PC keeps its address and routes but nothing passes either way.
  void link_down();
  void link_up();

  // The process that holds the PC's namespaces.
  pid_t holder_pid() const;

 private:
  void set_link(bool up);

  detail::LanState& lan_;
  detail::PcState& state_;
};

enum class Network { lan, none };

// The LAN. PCs are numbered from 0; a networked PC n (counting networked ones
// only) has the address 10.77.<k>.<n+1>/24 with k chosen per LAN.
class SimulatedLan {
 public:
  // `pc_count` networked PCs named PC1, PC2...
  explicit SimulatedLan(int pc_count = 0, fs::path app_source = default_app_source());
  ~SimulatedLan();
  SimulatedLan(const SimulatedLan&) = delete;
  SimulatedLan& operator=(const SimulatedLan&) = delete;

  // Adds a PC. With Network::none it has only loopback: no route, so a
  // broadcast from it fails.
  Pc& add_pc(std::string name, Network network = Network::lan);

  Pc& pc(size_t index);
  Pc& operator[](size_t index) { return pc(index); }
  size_t size() const;
  // "10.77.<k>" and "10.77.<k>.255".
  std::string subnet_prefix() const;
  std::string subnet_broadcast() const;
  // The temporary folder that holds every PC's folder.
  const fs::path& root_dir() const;
  // The process that owns the bridge.
  pid_t switch_pid() const;

  // The application folder of the build (the APP_DIR of CMake).
  static fs::path default_app_source();

 private:
  std::unique_ptr<detail::LanState> state_;
  std::vector<std::unique_ptr<Pc>> pcs_;
};

// Polls `predicate` until it holds or `timeout` passes; its last answer.
bool wait_until(const std::function<bool()>& predicate, Millis timeout, Millis poll = 5ms);
// True once a line of the file (which may not exist yet) contains `text`.
bool wait_for_file_line(const fs::path& file, std::string_view text, Millis timeout);
// The whole file, empty when it cannot be read.
std::string read_text(const fs::path& file);

}  // namespace talvik::lan
