/*
 * Builds and tears down the simulated LAN: LanState starts a switch process that owns a bridge,
 * then gives each PC a folder, a copy of the application folder and a holder process whose
 * network, UTS and PID namespaces it keeps open. A networked PC is joined to the bridge by a veth
 * pair whose switch end is named after its host number. Pc starts programs inside those
 * namespaces, with numbered log files under the PC's folder. Process and the PC's children list
 * share one Child record, whose exit status is cached once known. Teardown reaps children, then
 * holders, then the switch, in that order.
 */
#include "lan.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/profile.h"
#include "namespaces.h"

// The process environment, copied into every program started in a PC before the PC's own entries
// override it.
extern char** environ;

namespace talvik::lan {
namespace detail {

// Bridge ports are numbered by host; a /24 has hosts 1 to 254.
constexpr int kLastHost = 254;
// A short command of the fixture itself (ip) that takes longer is stuck.
constexpr auto kSetupTimeout = 10s;
// The switch removes a LAN's folder; it gets this long before it is killed.
constexpr auto kSwitchExitTimeout = 15s;
// Settings values read back by tests are short; this only bounds the read.
constexpr size_t kIniValueLimit = 64 * 1024;

// One spawned program, shared by its Process and by its PcState, so that teardown can still reach
// it after the Process has moved.
struct Child {
  pid_t pid = -1;
  std::optional<ExitStatus> status;
  fs::path out, err;

  // A known status is returned again without another wait; an empty result leaves `status` unset,
  // so a later call waits again.
  std::optional<ExitStatus> wait(Millis timeout) {
    if (!status) status = wait_child(pid, timeout);
    return status;
  }
  // Records the status from kill_child, so after this call `status` always holds a value, which
  // Process::kill relies on.
  void kill() {
    if (!status) status = kill_child(pid);
  }
};

struct PcState {
  std::string name;
  std::string address;  // empty without network
  int host = 0;         // host number on the LAN, 0 without network
  fs::path dir, app_dir;
  pid_t holder = -1;
  Fd net, uts, pid_ns;
  std::vector<std::shared_ptr<Child>> children;
  // Counts programs started in this PC; log_base uses it to number their logs.
  int started = 0;

  Namespaces namespaces() const { return {net.get(), uts.get(), pid_ns.get()}; }
  // Numbers logs in start order, so starting "Hallbeck" twice gives logs/1-Hallbeck and
  // logs/2-Hallbeck and the first logs are not overwritten.
  fs::path log_base(const std::string& program) {
    return dir / "logs" / (std::to_string(++started) + "-" + program);
  }
};

struct LanState {
  int subnet = 0;
  fs::path root, app_source;
  Fd lifeline_read, lifeline_write;
  pid_t switch_pid = -1;
  Fd switch_net;
  std::vector<std::unique_ptr<PcState>> pcs;
  // Host numbers are handed out in PC order and are never reused; the host number also names the
  // switch port "port<host>".
  int next_host = 1;
  // Numbers the batch and log files of run_ip under root/setup.
  int setup_runs = 0;

  ~LanState() { teardown(); }
  void start();
  void teardown();
  std::string prefix() const { return "10.77." + std::to_string(subnet); }
  void run_ip(const Namespaces& ns, const std::string& batch);
  PcState& add_pc(const std::string& name, Network network);
  void set_up(PcState& pc, const std::string& name, Network network);
  void connect(PcState& pc);
};

namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("simulated LAN: " + what);
}

// Gives each LAN built by this process its own serial, which start uses for both the subnet and
// the folder name.
int next_lan_serial() {
  static int serial = 0;
  return serial++;
}

// Binaries are large; copying them keeps every PC's folder independent of the
// build's (a test may replace a file of its PC).
void copy_app(const fs::path& from, const fs::path& to) {
  if (!fs::is_directory(from)) throw failure("no application folder at " + from.string());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
  if (!out.flush()) throw failure("cannot write " + file.string());
}

// Keeps each variable at its first position and lets later entries replace its value: a test
// HOME=/root stays in HOME's slot but points to the PC's home, and `extra` can override any of
// them.
std::vector<std::string> pc_environment(const PcState& pc, const std::vector<std::string>& extra) {
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  auto set = [&](const std::string& entry) {
    // An entry without '=' is taken whole as its name.
    std::string name = entry.substr(0, entry.find('='));
    if (!values.count(name)) order.push_back(name);
    values[name] = entry;
  };
  for (char** e = environ; *e; ++e) set(*e);
  set("HOME=" + (pc.dir / "home").string());
  set("TMPDIR=" + (pc.dir / "tmp").string());
  set("XDG_RUNTIME_DIR=" + (pc.dir / "run").string());
  for (const auto& entry : extra) set(entry);
  std::vector<std::string> env;
  for (const auto& name : order) env.push_back(values[name]);
  return env;
}

void make_pc_folders(const PcState& pc) {
  for (const char* sub : {"logs", "home", "tmp", "run"}) fs::create_directories(pc.dir / sub);
  // The XDG base directory rules require the runtime folder to be accessible to its owner only
  // (0700).
  fs::permissions(pc.dir / "run", fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

void LanState::start() {
  int serial = next_lan_serial();
  // With pid 1234 and serial 0 the subnet is 1234 % 256 = 210, giving 10.77.210.x; LANs of one
  // process differ by their serial.
  subnet = (getpid() + serial) % 256;
  root =
      fs::temp_directory_path() / ("talvik-lan-" + std::to_string(getpid()) + "-" + std::to_string(serial));
  // Clears any folder of the same name left behind before this LAN is built.
  fs::remove_all(root);
  fs::create_directories(root / "setup");
  int lifeline[2];
  if (pipe2(lifeline, O_CLOEXEC) != 0) throw failure("pipe");
  lifeline_read = Fd(lifeline[0]);
  lifeline_write = Fd(lifeline[1]);
  switch_pid = start_switch(lifeline_read.get(), root);
  switch_net = open_namespace(switch_pid, "net");
  // The bridge lives only in the switch's namespace; connect attaches each PC's port to it.
  run_ip({switch_net.get(), -1, -1}, "link add name lan0 type bridge\nlink set lan0 up\n");
}

void LanState::teardown() {
  // Children forked into a PC keep its PID namespace until they are reaped,
  // so they go first, then the holders, then the switch with the folder.
  for (auto& pc : pcs)
    for (auto& child : pc->children) child->kill();
  for (auto& pc : pcs)
    if (pc->holder > 0) kill_child(pc->holder);
  // Destroying the PcStates closes the namespace descriptors they hold.
  pcs.clear();
  lifeline_write.reset();
  lifeline_read.reset();
  switch_net.reset();
  // The switch removes the LAN folder itself on exit; teardown removes the folder only when no
  // switch was started, for example when start threw part of the way through.
  if (switch_pid > 0) {
    if (!wait_child(switch_pid, kSwitchExitTimeout)) kill_child(switch_pid);
    switch_pid = -1;
  } else if (!root.empty()) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
}

// Output and error of `ip` share setup/<n>.log; a run that exceeds kSetupTimeout is killed, and
// any status other than exit 0 throws with the batch and its log.
void LanState::run_ip(const Namespaces& ns, const std::string& batch) {
  fs::path base = root / "setup" / std::to_string(++setup_runs);
  write_file(base.string() + ".batch", batch);
  SpawnRequest request{ns, "ip", {"-batch", base.string() + ".batch"}, {}, {}, base.string() + ".log", {}};
  request.err = request.out;
  pid_t pid = spawn(request);
  auto status = wait_child(pid, kSetupTimeout);
  if (!status) status = kill_child(pid);
  if (*status != exited(0)) {
    std::ostringstream what;
    what << "ip -batch " << *status << ":\n" << batch << read_text(request.out);
    throw failure(what.str());
  }
}

PcState& LanState::add_pc(const std::string& name, Network network) {
  auto& pc = *pcs.emplace_back(std::make_unique<PcState>());
  try {
    set_up(pc, name, network);
  } catch (...) {
    // A PC that failed half-way goes at once, so PC numbers stay those of the Pc objects.
    if (pc.holder > 0) kill_child(pc.holder);
    std::error_code ignored;
    fs::remove_all(pc.dir, ignored);
    // SimulatedLan appends its Pc only after this returns, so popping the failed state keeps both
    // lists index for index.
    pcs.pop_back();
    throw;
  }
  return pc;
}

void LanState::set_up(PcState& pc, const std::string& name, Network network) {
  pc.name = name;
  // Named after pcs.size() after the emplace_back, so the first PC's folder is pc1.
  pc.dir = root / ("pc" + std::to_string(pcs.size()));
  pc.app_dir = pc.dir / "app";
  make_pc_folders(pc);
  copy_app(app_source, pc.app_dir);
  pc.holder = start_pc_holder(name, lifeline_read.get());
  int32_t holder = pc.holder;
  // The holder's pid is written to the lifeline pipe, whose read end the switch and the holders
  // were given.
  if (write(lifeline_write.get(), &holder, sizeof holder) != sizeof holder) throw failure("lifeline write");
  pc.net = open_namespace(pc.holder, "net");
  pc.uts = open_namespace(pc.holder, "uts");
  pc.pid_ns = open_namespace(pc.holder, "pid");
  // With Network::none the PC keeps host 0 and an empty address, which networked() reads as no
  // network.
  if (network == Network::lan) connect(pc);
}

void LanState::connect(PcState& pc) {
  // Host numbers 1 to kLastHost give 254 networked PCs at most.
  if (next_host > kLastHost) throw failure("the /24 is full");
  pc.host = next_host++;
  pc.address = prefix() + "." + std::to_string(pc.host);
  std::string port = "port" + std::to_string(pc.host);
  // For host 3 this creates switch port port3 and moves its peer, named eth0, into the network
  // namespace of the holder with that pid, then enslaves port3 to lan0.
  run_ip({switch_net.get(), -1, -1}, "link add name " + port + " type veth peer name eth0 netns " +
                                         std::to_string(pc.holder) + "\nlink set " + port +
                                         " master lan0 up\n");
  // The default route sends 255.255.255.255 out of eth0, as on a PC with one card.
  run_ip({pc.net.get(), -1, -1}, "addr add " + pc.address + "/24 brd + dev eth0\nlink set eth0 up\n" +
                                     "route add default dev eth0\n");
}

}  // namespace detail

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signal) return out << "killed by signal " << status.signal;
  return out << "exit code " << status.code;
}

// Process -----------------------------------------------------------------

Process::Process(std::shared_ptr<detail::Child> child) : child_(std::move(child)) {}
Process::Process(Process&&) noexcept = default;
// Like the destructor, a Process that is overwritten kills the program it held; moving to itself
// is a no-op.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (child_) child_->kill();
    child_ = std::move(other.child_);
  }
  return *this;
}
Process::~Process() {
  if (child_) child_->kill();
}

pid_t Process::pid() const {
  return child_->pid;
}
// A zero timeout polls without blocking; once the program has ended its status is cached.
bool Process::running() {
  return !child_->wait(0ms);
}
// Checking running() first means no signal is sent to a pid that has already been reaped.
bool Process::signal(int sig) {
  return running() && ::kill(child_->pid, sig) == 0;
}
std::optional<ExitStatus> Process::wait(Millis timeout) {
  return child_->wait(timeout);
}
// Child::kill leaves `status` set, so the dereference cannot be empty.
ExitStatus Process::kill() {
  child_->kill();
  return *child_->status;
}
std::string Process::output() const {
  return read_text(child_->out);
}
std::string Process::error_output() const {
  return read_text(child_->err);
}
const fs::path& Process::output_path() const {
  return child_->out;
}
const fs::path& Process::error_path() const {
  return child_->err;
}
bool Process::wait_for_output(std::string_view text, Millis timeout) const {
  return wait_for_file_line(child_->out, text, timeout);
}
bool Process::wait_for_error_output(std::string_view text, Millis timeout) const {
  return wait_for_file_line(child_->err, text, timeout);
}

// Pc ------------------------------------------------------------------------

Pc::Pc(detail::LanState& lan, detail::PcState& state) : lan_(lan), state_(state) {}

const std::string& Pc::name() const {
  return state_.name;
}
const std::string& Pc::address() const {
  return state_.address;
}
bool Pc::networked() const {
  return state_.host != 0;
}
const fs::path& Pc::app_dir() const {
  return state_.app_dir;
}
const fs::path& Pc::dir() const {
  return state_.dir;
}
pid_t Pc::holder_pid() const {
  return state_.holder;
}
fs::path Pc::ini(std::string_view file) const {
  return state_.app_dir / file;
}

void Pc::write_ini(std::string_view file, std::string_view section, std::string_view key,
                   std::string_view value) const {
  if (!profile::write_string(ini(file), section, key, value))
    throw detail::failure("cannot write " + ini(file).string());
}

void Pc::write_ini(std::string_view file, std::string_view section, std::string_view key, long value) const {
  write_ini(file, section, key, std::to_string(value));
}

std::string Pc::read_ini(std::string_view file, std::string_view section, std::string_view key) const {
  return profile::read_string(ini(file), section, key, "", detail::kIniValueLimit);
}

Process Pc::start(const fs::path& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env_extra) {
  fs::path executable = program.is_absolute() ? program : state_.app_dir / program;
  fs::path log = state_.log_base(executable.filename().string());
  detail::SpawnRequest request{state_.namespaces(),
                               executable,
                               args,
                               detail::pc_environment(state_, env_extra),
                               state_.app_dir,
                               log.string() + ".out",
                               log.string() + ".err"};
  auto child = std::make_shared<detail::Child>();
  child->pid = detail::spawn(request);
  child->out = request.out;
  child->err = request.err;
  state_.children.push_back(child);
  return Process(child);
}

// Output and error share one .log file; the command is not added to the PC's children, and on
// timeout it is killed here and -1 is returned.
int Pc::run(const std::vector<std::string>& argv, std::string* output, Millis timeout) {
  if (argv.empty()) throw detail::failure("run without a command");
  fs::path log = state_.log_base(fs::path(argv[0]).filename().string()).string() + ".log";
  detail::SpawnRequest request{state_.namespaces(),
                               argv[0],
                               {argv.begin() + 1, argv.end()},
                               detail::pc_environment(state_, {}),
                               state_.app_dir,
                               log,
                               log};
  pid_t pid = detail::spawn(request);
  auto status = detail::wait_child(pid, timeout);
  if (!status) detail::kill_child(pid);
  if (output) *output = read_text(log);
  if (!status) return -1;
  // A signal is reported shell-style: SIGKILL (9) gives 137.
  return status->signal ? 128 + status->signal : status->code;
}

void Pc::link_down() {
  set_link(false);
}
void Pc::link_up() {
  set_link(true);
}

// Only the switch-side port changes state; eth0 inside the PC stays up, so the PC keeps its
// address and routes.
void Pc::set_link(bool up) {
  if (!networked()) throw detail::failure(state_.name + " has no network");
  lan_.run_ip({lan_.switch_net.get(), -1, -1},
              "link set port" + std::to_string(state_.host) + (up ? " up\n" : " down\n"));
}

// SimulatedLan ----------------------------------------------------------------

SimulatedLan::SimulatedLan(int pc_count, fs::path app_source) : state_(std::make_unique<detail::LanState>()) {
  state_->app_source = std::move(app_source);
  state_->start();
  // The constructor's PCs are always networked and named from PC1 upward.
  for (int i = 1; i <= pc_count; ++i) add_pc("PC" + std::to_string(i));
}

SimulatedLan::~SimulatedLan() = default;

Pc& SimulatedLan::add_pc(std::string name, Network network) {
  auto& state = state_->add_pc(name, network);
  // Pc holds references into LanState; each PcState sits behind its own unique_ptr, so these
  // references stay valid as the list grows.
  return *pcs_.emplace_back(std::make_unique<Pc>(*state_, state));
}

Pc& SimulatedLan::pc(size_t index) {
  return *pcs_.at(index);
}
size_t SimulatedLan::size() const {
  return pcs_.size();
}
std::string SimulatedLan::subnet_prefix() const {
  return state_->prefix();
}
std::string SimulatedLan::subnet_broadcast() const {
  return state_->prefix() + ".255";
}
const fs::path& SimulatedLan::root_dir() const {
  return state_->root;
}
pid_t SimulatedLan::switch_pid() const {
  return state_->switch_pid;
}

fs::path SimulatedLan::default_app_source() {
  return TALVIK_LAN_APP_DIR;
}

// Helpers -------------------------------------------------------------------

bool wait_until(const std::function<bool()>& predicate, Millis timeout, Millis poll) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    // One last check after the deadline counts a condition that became true during the final
    // sleep; with a zero timeout the predicate still runs.
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

bool wait_for_file_line(const fs::path& file, std::string_view text, Millis timeout) {
  return wait_until(
      [&] {
        // The whole file is read again on each poll; a file that does not exist yet reads as
        // empty, so the check simply fails.
        std::istringstream lines(read_text(file));
        // getline also yields a last line without a newline, so a partly written line can match.
        for (std::string line; std::getline(lines, line);)
          if (line.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // When the file cannot be opened nothing is inserted and the result is an empty string.
  text << in.rdbuf();
  return text.str();
}

}  // namespace talvik::lan
