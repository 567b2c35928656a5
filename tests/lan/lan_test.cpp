// Tests of the simulated LAN itself: reachability, broadcast, host names,
// processes in PCs, and that nothing survives the LAN or a killed test.
#include "lan.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace talvik::lan {
namespace {

// The probe program's path comes from the build as UDP_PROBE; the helpers below run it with
// "listen" or "send" arguments.
constexpr const char* kProbe = UDP_PROBE;
// Long enough for a loaded machine; a passing test never waits this long.
constexpr auto kPatience = 5s;
// A listener that must hear nothing gets this long after a datagram that did arrive elsewhere.
constexpr auto kQuietPeriod = 200ms;

// A small application folder so that these tests do not depend on the build's.
class FakeApp {
 public:
  // The folder name carries the test process's PID, so separate test processes get separate
  // folders. It holds an ini, a placeholder file under scanners, and a script that prints the host
  // name and working directory.
  FakeApp() : dir_(fs::temp_directory_path() / ("lan-test-app-" + std::to_string(getpid()))) {
    fs::create_directories(dir_ / "scanners");
    write("Orvella.ini", "[Common]\nDefaultHostName=NOBODY\n");
    write("scanners/Scanner.so", "not really a library\n");
    write("whoami.sh", "#!/bin/sh\necho \"$(uname -n) in $(pwd)\"\n");
    // The executable bit is what lets a PC start whoami.sh as a program.
    fs::permissions(dir_ / "whoami.sh", fs::perms::owner_all);
  }
  // Test bodies build their LANs as locals, so those are destroyed before this removal runs.
  ~FakeApp() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

 private:
  void write(const char* name, const char* text) { std::ofstream(dir_ / name) << text; }
  fs::path dir_;
};

// Each test gets a fresh FakeApp, and every LAN it builds copies from that folder.
class LanTest : public ::testing::Test {
 protected:
  FakeApp app_;
};

// Returns only after the listener prints "listening", so a datagram sent next cannot arrive before
// the socket exists. Tests that pass count 1 expect an exit status of 0 after one datagram; those
// that keep the default read its output instead.
Process listen(Pc& pc, int port, int count = 0) {
  Process listener = pc.start(kProbe, {"listen", std::to_string(port), "10000", std::to_string(count)});
  EXPECT_TRUE(listener.wait_for_output("listening", kPatience)) << listener.output();
  return listener;
}

// Returns the probe's exit status from run(), and output optionally receives what it printed.
// Sending to the broadcast address adds --broadcast.
int send(Pc& pc, const std::string& address, int port, const std::string& text,
         std::string* output = nullptr) {
  std::vector<std::string> argv = {kProbe, "send", address, std::to_string(port), text};
  if (address == "255.255.255.255") argv.push_back("--broadcast");
  return pc.run(argv, output);
}

// The listener must exit 0 after one datagram and report the sender's address and "5 bytes:
// hello".
TEST_F(LanTest, DatagramFromOnePcReachesAnother) {
  SimulatedLan lan(2, app_.dir());
  Process listener = listen(lan[1], 4000, 1);
  ASSERT_EQ(send(lan[0], lan[1].address(), 4000, "hello"), 0);
  ASSERT_EQ(listener.wait(kPatience), exited(0));
  EXPECT_NE(listener.output().find("from " + lan[0].address() + ":"), std::string::npos) << listener.output();
  EXPECT_NE(listener.output().find("5 bytes: hello"), std::string::npos);
}

// Every PC listens, the sender included, and each must report lan[0] as the source.
TEST_F(LanTest, BroadcastReachesEveryPcAndTheSender) {
  SimulatedLan lan(3, app_.dir());
  std::vector<Process> listeners;
  for (size_t i = 0; i < lan.size(); ++i) listeners.push_back(listen(lan[i], 301, 1));
  ASSERT_EQ(send(lan[0], "255.255.255.255", 301, "test"), 0);
  for (size_t i = 0; i < lan.size(); ++i) {
    SCOPED_TRACE(lan[i].name());
    EXPECT_EQ(listeners[i].wait(kPatience), exited(0));
    std::string heard = listeners[i].output();
    EXPECT_NE(heard.find("from " + lan[0].address() + ":"), std::string::npos) << heard;
    EXPECT_NE(heard.find("4 bytes: test"), std::string::npos) << heard;
  }
}

TEST_F(LanTest, PcsHaveDistinctAddressesOnOneSubnet) {
  SimulatedLan lan(3, app_.dir());
  std::set<std::string> addresses;
  for (size_t i = 0; i < lan.size(); ++i) {
    // rfind from position 0 is a prefix test: it returns 0 only when the address begins with the
    // subnet prefix and a dot.
    EXPECT_EQ(lan[i].address().rfind(lan.subnet_prefix() + ".", 0), 0u) << lan[i].address();
    addresses.insert(lan[i].address());
  }
  // The set drops duplicates, so its size matches the PC count only when all addresses differ.
  EXPECT_EQ(addresses.size(), lan.size());
}

TEST_F(LanTest, EachPcHasItsOwnHostName) {
  // Starts with no PCs so that lan[i] lines up with names[i] as each add_pc runs.
  SimulatedLan lan(0, app_.dir());
  // Names mix upper and lower case, a hyphen, and a 31-character name.
  const std::vector<std::string> names = {"SCANHOST", "desk-2", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"};
  for (const auto& name : names) lan.add_pc(name);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string output;
    EXPECT_EQ(lan[i].run({"uname", "-n"}, &output), 0);
    EXPECT_EQ(output, names[i] + "\n");
    EXPECT_EQ(lan[i].name(), names[i]);
  }
}

// Each PC gets its own copy of the application. A script started there must report the PC's host
// name and that copy as its working folder.
TEST_F(LanTest, ProgramsRunInTheirPcsOwnCopyOfTheApplication) {
  SimulatedLan lan(2, app_.dir());
  EXPECT_NE(lan[0].app_dir(), lan[1].app_dir());
  for (size_t i = 0; i < lan.size(); ++i) {
    Process whoami = lan[i].start("whoami.sh");
    ASSERT_EQ(whoami.wait(kPatience), exited(0)) << whoami.error_output();
    EXPECT_EQ(whoami.output(), lan[i].name() + " in " + lan[i].app_dir().string() + "\n");
    EXPECT_TRUE(fs::exists(lan[i].app_dir() / "scanners/Scanner.so"));
  }
}

// Writes land only in lan[0]'s copy. lan[1] keeps the original value and has no Control.ini, and
// the FakeApp source stays untouched. The integer 1 reads back as "1".
TEST_F(LanTest, SettingsWrittenInOnePcStayThere) {
  SimulatedLan lan(2, app_.dir());
  lan[0].write_ini("Orvella.ini", "Common", "DefaultHostName", "PC2");
  lan[0].write_ini("Control.ini", "Remote", "bRemoteUser", 1);
  EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Common", "DefaultHostName"), "PC2");
  EXPECT_EQ(lan[0].read_ini("Control.ini", "Remote", "bRemoteUser"), "1");
  EXPECT_EQ(lan[1].read_ini("Orvella.ini", "Common", "DefaultHostName"), "NOBODY");
  EXPECT_FALSE(fs::exists(lan[1].ini("Control.ini")));
  EXPECT_EQ(read_text(app_.dir() / "Orvella.ini"), "[Common]\nDefaultHostName=NOBODY\n");
}

// stdout and stderr are watched separately while the shell, replaced by sleep, keeps running until
// signalled.
TEST_F(LanTest, ProcessOutputSignalsAndExitStatus) {
  SimulatedLan lan(1, app_.dir());
  Process p = lan[0].start("/bin/sh", {"-c", "echo hello; echo oops >&2; exec sleep 30"});
  ASSERT_TRUE(p.wait_for_output("hello", kPatience));
  EXPECT_TRUE(p.wait_for_error_output("oops", kPatience));
  EXPECT_TRUE(p.running());
  // A wait that times out returns an empty optional, which tests false.
  EXPECT_FALSE(p.wait(10ms));
  EXPECT_TRUE(p.signal(SIGTERM));
  EXPECT_EQ(p.wait(kPatience), killed_by(SIGTERM));
  EXPECT_FALSE(p.running());
  // Once the process has been reaped, signal reports false.
  EXPECT_FALSE(p.signal(SIGTERM));

  Process done = lan[0].start("/bin/sh", {"-c", "exit 7"});
  EXPECT_EQ(done.wait(kPatience), exited(7));
}

TEST_F(LanTest, EnvironmentHasPcFoldersAndExtras) {
  SimulatedLan lan(1, app_.dir());
  // Extra entries override inherited ones: TMPDIR becomes /x, while HOME stays the PC's home
  // folder.
  Process p = lan[0].start("/bin/sh", {"-c", "echo $HOME $TMPDIR $GREETING"}, {"GREETING=hi", "TMPDIR=/x"});
  ASSERT_EQ(p.wait(kPatience), exited(0));
  EXPECT_EQ(p.output(), (lan[0].dir() / "home").string() + " /x hi\n");
}

// run() merges stdout and stderr into one output, reports death by a signal as 128 + signal
// number, and returns -1 when its 300 ms limit expires. The elapsed-time check shows that run
// returns without waiting out sleep's 30 seconds.
TEST_F(LanTest, RunReportsExitCodeSignalTimeoutAndOutput) {
  SimulatedLan lan(1, app_.dir());
  struct Case {
    std::vector<std::string> argv;
    int expected;
    std::string output;
  };
  const Case cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\nerr\n"},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
      {{"sleep", "30"}, -1, ""},
  };
  for (const auto& c : cases) {
    // argv.back() labels the case in failures: "exit 3…", "kill -TERM $$" or "30".
    SCOPED_TRACE(c.argv.back());
    std::string output;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(lan[0].run(c.argv, &output, 300ms), c.expected);
    EXPECT_EQ(output, c.output);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kPatience);
  }
}

// start and run both throw when the program cannot be found.
TEST_F(LanTest, StartingAMissingProgramThrows) {
  SimulatedLan lan(1, app_.dir());
  EXPECT_THROW(lan[0].start("NoSuchProgram"), std::runtime_error);
  EXPECT_THROW(lan[0].run({"no-such-command-anywhere"}), std::runtime_error);
}

TEST_F(LanTest, MissingApplicationFolderIsAnError) {
  EXPECT_THROW(SimulatedLan(1, app_.dir() / "missing"), std::runtime_error);
}

TEST_F(LanTest, AFailedPcLeavesTheLanUsable) {
  SimulatedLan lan(1, app_.dir());
  EXPECT_THROW(lan.add_pc(std::string(65, 'X')), std::runtime_error);  // longer than a host name can be
  // A failed add_pc must leave the size unchanged.
  EXPECT_EQ(lan.size(), 1u);
  Pc& second = lan.add_pc("SECOND");
  EXPECT_EQ(&lan[1], &second);
  // Folder numbering follows the PC count, so the next successful PC is pc2 despite the failed
  // attempt.
  EXPECT_EQ(second.dir(), lan.root_dir() / "pc2");
  Process listener = listen(second, 4000, 1);
  ASSERT_EQ(send(lan[0], second.address(), 4000, "hi"), 0);
  EXPECT_EQ(listener.wait(kPatience), exited(0));
}

// A PC with Network::none has no address and cannot broadcast, but its loopback works and it does
// not hear the LAN.
TEST_F(LanTest, PcWithoutNetworkCannotBroadcastButHasLoopback) {
  SimulatedLan lan(1, app_.dir());
  Pc& loner = lan.add_pc("LONER", Network::none);
  EXPECT_FALSE(loner.networked());
  EXPECT_EQ(loner.address(), "");
  std::string output;
  // The probe exits 1 and mentions "unreachable".
  EXPECT_EQ(send(loner, "255.255.255.255", 301, "test", &output), 1);
  EXPECT_NE(output.find("unreachable"), std::string::npos) << output;

  Process local = listen(loner, 5000, 1);
  Process from_lan = listen(loner, 301, 1);
  ASSERT_EQ(send(loner, "127.0.0.1", 5000, "self"), 0);
  EXPECT_EQ(local.wait(kPatience), exited(0));
  ASSERT_EQ(send(lan[0], "255.255.255.255", 301, "test"), 0);
  // from_lan would exit after one datagram; after kQuietPeriod its output must still show no
  // "from" line.
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(from_lan.output().find("from"), std::string::npos) << from_lan.output();
}

TEST_F(LanTest, UnpluggedPcNeitherHearsNorIsHeard) {
  SimulatedLan lan(2, app_.dir());
  // Listeners started without a count keep running, so each can hear several datagrams.
  Process on_pc1 = listen(lan[0], 4001);
  Process on_pc2 = listen(lan[1], 4001);
  // Unplugging isolates PC2 in both directions while both PCs keep their processes.
  lan[1].link_down();
  ASSERT_EQ(send(lan[0], "255.255.255.255", 4001, "while-down"), 0);
  EXPECT_TRUE(on_pc1.wait_for_output("while-down", kPatience));  // its own echo
  // The exit status is not checked here; only who hears the datagram matters.
  send(lan[1], "255.255.255.255", 4001, "from-unplugged");
  EXPECT_TRUE(on_pc2.wait_for_output("from-unplugged", kPatience));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(on_pc2.output().find("while-down"), std::string::npos);
  EXPECT_EQ(on_pc1.output().find("from-unplugged"), std::string::npos);

  // The same listener must hear traffic again once the link is back up.
  lan[1].link_up();
  ASSERT_EQ(send(lan[0], "255.255.255.255", 4001, "after-up"), 0);
  EXPECT_TRUE(on_pc2.wait_for_output("after-up", kPatience)) << on_pc2.output();
}

TEST_F(LanTest, TwoLansDoNotHearEachOther) {
  // Two LANs built from the same application folder must stay separate networks.
  SimulatedLan a(2, app_.dir()), b(1, app_.dir());
  Process on_a = listen(a[1], 301, 1);
  Process on_b = listen(b[0], 301, 1);
  ASSERT_EQ(send(a[0], "255.255.255.255", 301, "test"), 0);
  EXPECT_EQ(on_a.wait(kPatience), exited(0));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(on_b.output().find("from"), std::string::npos) << on_b.output();
}

// What the LAN leaves in the machine --------------------------------------------

ino_t net_namespace_of(pid_t pid) {
  struct stat info {};
  std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
  // The inode of /proc/<pid>/ns/net identifies the namespace. The result is 0 when the process is
  // gone or the file cannot be read.
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A network namespace lives while a process is in it or holds a descriptor of it.
bool namespace_in_use(const std::set<ino_t>& namespaces) {
  // Scans every PID in /proc for membership in one of the namespaces or for an open descriptor
  // whose link reads "net:[<inode>]".
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Skips non-PID entries such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (namespaces.count(net_namespace_of(std::stoi(name)))) return true;
    std::error_code error;
    // The error_code overloads skip processes that exit mid-scan or whose fd folder can't be read,
    // instead of throwing.
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", error)) {
      std::string target = fs::read_symlink(fd.path(), error).string();
      for (ino_t ns : namespaces)
        if (target == "net:[" + std::to_string(ns) + "]") return true;
    }
  }
  return false;
}

std::set<ino_t> namespaces_of(SimulatedLan& lan) {
  // The switch plus each PC holder. With two networked PCs and LONER, the tests expect four
  // distinct inodes.
  std::set<ino_t> result = {net_namespace_of(lan.switch_pid())};
  for (size_t i = 0; i < lan.size(); ++i) result.insert(net_namespace_of(lan[i].holder_pid()));
  return result;
}

// The names of the interfaces in the test's own namespace (not their
// counters: other tests use loopback at the same time).
std::string own_interfaces() {
  // Interface lines in /proc/self/net/dev contain "name:"; the two header lines have no colon and
  // are dropped.
  std::istringstream dev(read_text("/proc/self/net/dev"));
  std::string names;
  for (std::string line; std::getline(dev, line);) {
    const auto colon = line.find(':');
    if (colon != std::string::npos) names += line.substr(0, colon) + "\n";
  }
  return names;
}

// Programs that a PC starts detached must end with the PC as well.
std::vector<Process> start_programs(SimulatedLan& lan) {
  std::vector<Process> running;
  for (size_t i = 0; i < lan.size(); ++i) {
    // A listener started without a count, which keeps running until the PC ends.
    running.push_back(lan[i].start(kProbe, {"listen", "301", "600000"}));
    EXPECT_TRUE(running.back().wait_for_output("listening", kPatience));
    // setsid moves sleep into its own session and process group, and the shell exits 0 at once.
    // Teardown must still remove that sleep.
    Process detacher = lan[i].start("/bin/sh", {"-c", "setsid sleep 600 >/dev/null 2>&1 & echo detached"});
    EXPECT_EQ(detacher.wait(kPatience), exited(0));
  }
  return running;
}

// Everything the scope created must be gone as soon as the LAN's destructor returns: namespaces
// unused, root folder removed, and the test's interfaces unchanged.
TEST_F(LanTest, TeardownLeavesNothingBehind) {
  std::string interfaces = own_interfaces();
  std::set<ino_t> namespaces;
  fs::path root;
  {
    SimulatedLan lan(2, app_.dir());
    lan.add_pc("LONER", Network::none);
    // trap '' TERM makes this process ignore SIGTERM, so teardown has to end it some other way.
    Process kept = lan[0].start("/bin/sh", {"-c", "trap '' TERM; exec sleep 600"});
    auto running = start_programs(lan);
    namespaces = namespaces_of(lan);
    root = lan.root_dir();
    ASSERT_EQ(namespaces.size(), 4u);
    ASSERT_TRUE(namespace_in_use(namespaces));
    ASSERT_TRUE(fs::exists(root / "pc1/app/Orvella.ini"));
    // The test's own namespace gains no interfaces even while the LAN exists.
    EXPECT_EQ(own_interfaces(), interfaces);
  }
  // Checked right after destruction, with no waiting, so the destructor itself must finish the
  // cleanup.
  EXPECT_FALSE(namespace_in_use(namespaces));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(own_interfaces(), interfaces);
}

struct LanTraces {
  // Inodes of the namespaces and the LAN's root folder, as the child reported them.
  std::set<ino_t> namespaces;
  fs::path root;
};

// Builds a LAN in a child, reports what it made through `report`, then waits to be killed.
[[noreturn]] void build_lan_and_wait(const fs::path& app, int report) {
  // Any exception ends the child through _exit(3), without returning into the forked copy of the
  // test framework.
  try {
    SimulatedLan lan(2, app);
    lan.add_pc("LONER", Network::none);
    auto running = start_programs(lan);
    std::ostringstream traces;
    // The first line is the root folder and each later line one namespace inode; read_traces
    // parses the same layout.
    traces << lan.root_dir().string() << "\n";
    for (ino_t ns : namespaces_of(lan)) traces << ns << "\n";
    std::string text = traces.str();
    (void)!write(report, text.data(), text.size());
    // Closing gives the parent EOF. pause then keeps the LAN alive until SIGKILL, so its
    // destructor never runs.
    close(report);
    for (;;) pause();
  } catch (...) {
    _exit(3);
  }
}

LanTraces read_traces(int report) {
  std::string text;
  char buffer[256];
  // Reads until EOF. If the child dies before writing, the text is empty and the size assertion
  // fails.
  for (ssize_t n; (n = read(report, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  std::istringstream lines(text);
  LanTraces traces;
  std::string root;
  std::getline(lines, root);
  traces.root = root;
  for (ino_t ns; lines >> ns;) traces.namespaces.insert(ns);
  return traces;
}

void reap_orphans() {
  // Collects every exited child without blocking; as a subreaper this process inherits the PCs'
  // orphans.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST_F(LanTest, KilledTestLeavesNothingBehind) {
  // Orphans of the killed child come to this process, which reaps them as an
  // init process would: a PC's last processes end only once they are reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The child reports its LAN's traces through this pipe.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // build_lan_and_wait never returns, so the child never runs the parent's code below.
    build_lan_and_wait(app_.dir(), report[1]);
  }
  // The parent closes its write end, so EOF arrives once the child closes its own.
  close(report[1]);
  LanTraces traces = read_traces(report[0]);
  close(report[0]);
  // SIGKILL skips every destructor, so cleanup must come from the switch and holders alone.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  ASSERT_EQ(traces.namespaces.size(), 4u);
  // Reaps on each poll, since the PC processes' exit must be collected before their namespaces can
  // end.
  auto gone = [&] {
    reap_orphans();
    return !namespace_in_use(traces.namespaces) && !fs::exists(traces.root);
  };
  EXPECT_TRUE(wait_until(gone, kPatience)) << traces.root;
  reap_orphans();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A match needs "ready" within a single line: "ready\nnow" spans two lines and fails. wait_until
// calls the predicate repeatedly, here true on the third call.
TEST(WaitHelpers, FileLineAndPredicate) {
  fs::path file = fs::temp_directory_path() / ("lan-wait-" + std::to_string(getpid()));
  EXPECT_FALSE(wait_for_file_line(file, "ready", 20ms));
  std::ofstream(file) << "starting\nall ready now\n";
  EXPECT_TRUE(wait_for_file_line(file, "ready", 20ms));
  EXPECT_FALSE(wait_for_file_line(file, "ready\nnow", 20ms));
  fs::remove(file);
  int calls = 0;
  EXPECT_TRUE(wait_until([&] { return ++calls == 3; }, kPatience, 1ms));
  EXPECT_FALSE(wait_until([] { return false; }, 20ms));
}

}  // namespace
}  // namespace talvik::lan
