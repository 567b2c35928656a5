// The real TBrovik32.so, loaded by a test program (client_driver) inside PCs
// of the simulated LAN, each PC with its own copy of the application folder.
// Remote mode runs against client_fake_server, a small stand-in server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "lan.h"

namespace talvik::lan {
namespace {

// The longest wait any single step gets: a driver run to its end, a server's "listening" line, or
// a line awaited from a running process.
constexpr auto kPatience = 30s;
// The escaped backslash puts a literal backslash followed by n into the text, which is the form
// the expected message-log text takes; %s receives the holder's name through busy_text.
constexpr const char* kBusyAnswer = "The scanner is currently being used by %s. \\nPlease try again later.";

// An application folder with the client library, the virtual scanner and the
// test program in a subfolder, as a scanning application is installed.
class ClientApp {
 public:
  // The folder name carries the process id so that two test programs running at once build
  // separate folders; remove_all first clears a folder left by an earlier run, since copy_file
  // fails when the target already exists.
  ClientApp() : dir_(fs::temp_directory_path() / ("client-test-app-" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "scanners");
    fs::create_directories(dir_ / "Scan");
    fs::copy_file(TBROVIK32_SO, dir_ / "scanners/TBrovik32.so");
    // These two files are copied only when present, so the folder can still be built when the
    // virtual scanner is absent; SetUp then skips the test.
    for (const char* file : {"Brovik32.so", "VirtualScanner.ini"}) {
      if (fs::exists(fs::path(APP_SCANNERS) / file))
        fs::copy_file(fs::path(APP_SCANNERS) / file, dir_ / "scanners" / file);
    }
    // The test program sits in Scan, beside scanners, which reproduces the installed layout the
    // library is loaded from.
    fs::copy_file(CLIENT_DRIVER, dir_ / "Scan/client_driver");
  }
  // Removes the whole tree, including every PC's copy that the simulated LAN placed under it.
  ~ClientApp() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Builds the exact busy message for a holder name; the 256-byte buffer truncates a longer result
// instead of overflowing.
std::string busy_text(const std::string& name) {
  char text[256];
  std::snprintf(text, sizeof text, kBusyAnswer, name.c_str());
  return text;
}

class ClientProcessTest : public ::testing::Test {
 protected:
  // Without the virtual scanner the local-mode expectations cannot hold, so every test in this
  // fixture and its subclasses is skipped before any PC exists.
  void SetUp() override {
    if (!fs::exists(fs::path(APP_SCANNERS) / "Brovik32.so"))
      GTEST_SKIP() << "the virtual scanner is not built";
    lan_ = std::make_unique<SimulatedLan>(0, app_.dir());
  }

  // Each PC starts with IsDefaultLocal set to 0, so a test sees the library's own decision; the
  // local-mode tests then check whether it was rewritten to 1.
  Pc& add_pc(const std::string& name, Network network = Network::lan) {
    Pc& pc = lan_->add_pc(name, network);
    pc.write_ini("Orvella.ini", "Common", "IsDefaultLocal", 0);
    return pc;
  }

  // The driver's first argument is the library inside this PC's copy of the folder, and the
  // commands follow. env is taken by value, so the caller's vector is left unchanged when the
  // message-log variable is appended.
  Process start_driver(Pc& pc, const std::vector<std::string>& commands, std::vector<std::string> env = {}) {
    std::vector<std::string> args{(pc.app_dir() / "scanners/TBrovik32.so").string()};
    args.insert(args.end(), commands.begin(), commands.end());
    // Every message the library would show is written to the PC's own messages.log, which the
    // tests read back through messages().
    env.push_back("TALVIK_MESSAGE_LOG=" + messages_file(pc).string());
    return pc.start("Scan/client_driver", args, env);
  }

  // Runs the driver to its end and returns its standard output.
  std::string run_driver(Pc& pc, const std::vector<std::string>& commands,
                         std::vector<std::string> env = {}) {
    Process driver = start_driver(pc, commands, std::move(env));
    // EXPECT rather than ASSERT: a failed or hung run is reported, but its output is still
    // returned so that the caller's own checks print it.
    const auto status = driver.wait(kPatience);
    EXPECT_TRUE(status && *status == exited(0))
        << (status ? ::testing::PrintToString(*status) : "still running after 30 s") << "\n"
        << driver.output() << driver.error_output();
    return driver.output();
  }

  Process start_server(Pc& pc, std::vector<std::string> options = {}) {
    // The PC's name goes in front of the caller's options, so every server is started with its
    // host name first.
    options.insert(options.begin(), pc.name());
    Process server = pc.start(FAKE_SERVER, options);
    // Waiting for "listening" keeps the client from starting its discovery before the server's
    // sockets are open.
    EXPECT_TRUE(server.wait_for_output("listening", kPatience)) << server.error_output();
    return server;
  }

  // Tests remove this file between runs so that a later check only sees the messages of one run.
  static fs::path messages_file(const Pc& pc) { return pc.dir() / "messages.log"; }
  static std::string messages(const Pc& pc) { return read_text(messages_file(pc)); }

  ClientApp app_;
  std::unique_ptr<SimulatedLan> lan_;
};

// Plain substring search; many expectations include a trailing space or newline so that "count 1"
// cannot match "count 10".
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// rfind with position 0 only tests whether the line begins with start. When no line matches, the
// empty string is returned, and every later contains() on it fails.
std::string line_starting(const std::string& output, const std::string& start) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return {};
}

// stoi reads the digits right after the key and stops at the first non-digit, so "init 1 ms 2034
// x" with key " ms " gives 2034. A missing key gives -99999; stoi throws when no number follows
// the key.
int number_after(const std::string& line, const std::string& key) {
  const auto at = line.find(key);
  return at == std::string::npos ? -99999 : std::stoi(line.substr(at + key.size()));
}

// The chain line expected whenever the library ended up with no scanner: every field -1, empty
// model, zero firmware and options.
constexpr const char* kNoScannerChain = "chain -1 -1 -1 -1 -1 -1 -1 model= firmware=0 options=0";

// ---- local mode ----

TEST_F(ClientProcessTest, WithoutNetworkLocalModeBecomesTheDefault) {
  // A PC with no network makes the remote mode impossible, so the library is expected to switch to
  // local, store IsDefaultLocal=1 and tell the user once.
  Pc& pc = add_pc("LONELY", Network::none);
  // "info 1" asks past the single record, so it must print null.
  const auto out = run_driver(pc, {"init", "chain", "count", "info", "0", "info", "1", "call", "16"});
  EXPECT_TRUE(contains(out, "init 1 ")) << out;
  EXPECT_EQ(pc.read_ini("Orvella.ini", "Common", "IsDefaultLocal"), "1");
  EXPECT_TRUE(contains(messages(pc), "The local scanner will be set as the default scanner."))
      << messages(pc);
  EXPECT_TRUE(contains(out, "chain 421 -1 -1 -1 -1 -1 -1 model=VirtualFlatbed 1200 firmware=258")) << out;
  EXPECT_TRUE(contains(out, "count 1")) << out;
  const std::string record = line_starting(out, "record 0 ");
  EXPECT_TRUE(contains(record, " local=1 ") && contains(record, " name=LONELY ") &&
              contains(record, " model=VirtualFlatbed 1200 ") && contains(record, " addr= "))
      << record;
  EXPECT_TRUE(contains(out, "info 1 null")) << out;
  EXPECT_TRUE(contains(out, "call 16 status 1 ")) << out;

  // Already local: nothing rewritten, nothing shown.
  fs::remove(messages_file(pc));
  // Second run on the same PC: the setting is already 1, so no default-scanner message may appear
  // in the freshly removed log.
  const auto again = run_driver(pc, {"init"});
  EXPECT_TRUE(contains(again, "init 1 ")) << again;
  EXPECT_FALSE(contains(messages(pc), "default scanner")) << messages(pc);
}

TEST_F(ClientProcessTest, BusyScannerManagerNamesItsHolder) {
  // Each usage code in the settings is paired with the name the busy message must show; code 6 is
  // expected to use the remote user name written just below.
  const std::pair<std::string, std::string> holders[] = {
      {"5", "Talvik Orvella Server"}, {"1", "Talvik Pictrel 5"}, {"6", "ALICE"}, {"9", "another user"}};
  Pc& pc = add_pc("BUSY", Network::none);
  // The event holder keeps the named event alive for the whole loop, making the library see the
  // scanner manager as running on this PC.
  Process holder = pc.start(EVENT_HOLDER, {"TalvikScannerManagerIsRunning"});
  ASSERT_TRUE(holder.wait_for_output("holding", kPatience));
  pc.write_ini("Control.ini", "ScannerUser", "sRemoteUserName", "ALICE");
  // Every pass rewrites only the usage code and clears the log, so each message check sees just
  // that pass's text; the init, chain, call and count results must be the no-scanner ones each
  // time.
  for (const auto& [code, name] : holders) {
    pc.write_ini("Control.ini", "ScannerUser", "nBrovikUser", code);
    fs::remove(messages_file(pc));
    const auto out = run_driver(pc, {"init", "chain", "call", "16", "call", "0", "errmsg", "count"});
    EXPECT_TRUE(contains(out, "init 0 ")) << out;
    EXPECT_TRUE(contains(messages(pc), busy_text(name))) << code << ": " << messages(pc);
    EXPECT_TRUE(contains(out, kNoScannerChain)) << out;
    EXPECT_TRUE(contains(out, "call 16 status -1 error Cannot find the default scanner.")) << out;
    EXPECT_TRUE(contains(out, "call 0 status -1 error Cannot find the default scanner.")) << out;
    EXPECT_TRUE(contains(out, "count 0")) << out;
  }
}

TEST_F(ClientProcessTest, SecondProcessGetsAnInertLibrary) {
  Pc& pc = add_pc("TWICE", Network::none);
  const fs::path go = pc.dir() / "go";
  // The first driver prints "ready", then waits until the go file exists before its init and
  // chain, so it holds the library loaded while the second one runs.
  Process first = start_driver(pc, {"ready", "hold", go.string(), "init", "chain"});
  ASSERT_TRUE(first.wait_for_output("ready", kPatience)) << first.error_output();

  const auto second =
      run_driver(pc, {"init", "chain", "call", "16", "errmsg", "count", "info", "0", "refresh"});
  EXPECT_TRUE(contains(second, "init 0 ")) << second;
  EXPECT_TRUE(contains(second, kNoScannerChain)) << second;
  EXPECT_TRUE(contains(second, "call 16 status -1 error Cannot find the default scanner.")) << second;
  EXPECT_TRUE(contains(second, "count 0")) << second;
  EXPECT_TRUE(contains(second, "info 0 null")) << second;
  // The inert copy made no decision: the setting is untouched and nothing was shown.
  EXPECT_EQ(pc.read_ini("Orvella.ini", "Common", "IsDefaultLocal"), "0");
  EXPECT_FALSE(contains(messages(pc), "default scanner")) << messages(pc);

  // Creating the go file releases the first driver; its init and chain must still succeed, so the
  // second process's refusal did not disturb the first.
  std::ofstream(go) << "go\n";
  ASSERT_TRUE(first.wait(kPatience));
  EXPECT_TRUE(contains(first.output(), "init 1 ")) << first.output();
  EXPECT_TRUE(contains(first.output(), "chain 421 ")) << first.output();
}

// ---- starting the sharing server ----

class ServerStartTest : public ClientProcessTest {
 protected:
  // IsDefaultLocal=1 together with an unsupported scanner sends the library to the server-start
  // check. Copying the event holder as "Hallbeck" into the PC's folder installs a server that
  // announces itself by creating its event.
  Pc& pc_with_server(bool install) {
    Pc& pc = add_pc("STARTER");
    pc.write_ini("Orvella.ini", "Common", "IsDefaultLocal", 1);
    pc.write_ini("Orvella.ini", "Common", "OrvellaSupportedScanner", 0);
    if (install) fs::copy_file(EVENT_HOLDER, pc.app_dir() / "Hallbeck");
    return pc;
  }
};

TEST_F(ServerStartTest, StartedServerIsPolledOnceASecond) {
  // Checks happen about once a second: at about 1 s the event is still absent, and at about 2 s it
  // exists, since it was created at 1.5 s. Hence init takes at least 1900 ms, and the 3500 ms
  // limit rules out a third check.
  Pc& pc = pc_with_server(true);
  // The stand-in announces itself after 1.5 s: the second check finds it.
  const auto out =
      run_driver(pc, {"init", "exists", "TalvikHallbeckRunFirstEvent"}, {"HALLBECK_STANDIN_DELAY_MS=1500"});
  const std::string init = line_starting(out, "init ");
  // A running server whose scanner is not supported: remote use.
  EXPECT_TRUE(contains(init, "init 0 ")) << out;
  // The " ms " figure on the init line is the time init took.
  EXPECT_GE(number_after(init, " ms "), 1900) << init;
  EXPECT_LT(number_after(init, " ms "), 3500) << init;
  EXPECT_TRUE(contains(out, "exists TalvikHallbeckRunFirstEvent 1")) << out;
}

TEST_F(ServerStartTest, MissingServerMeansTheStoppedServerRule) {
  // With nothing installed there is nothing to wait for, so init must return in under 900 ms and
  // choose local.
  Pc& pc = pc_with_server(false);
  const auto out = run_driver(pc, {"init"});
  const std::string init = line_starting(out, "init ");
  EXPECT_TRUE(contains(init, "init 1 ")) << out;  // local: default local and the utility not running
  EXPECT_LT(number_after(init, " ms "), 900) << init;
}

TEST_F(ServerStartTest, SilentServerIsGivenUpAfterTenChecks) {
  Pc& pc = pc_with_server(true);
  // A 40000 ms delay means the event never appears during init; ten checks about a second apart
  // give the lower bound of 9900 ms and the 12000 ms ceiling, after which the library falls back
  // to local.
  const auto out = run_driver(pc, {"init"}, {"HALLBECK_STANDIN_DELAY_MS=40000"});
  const std::string init = line_starting(out, "init ");
  EXPECT_TRUE(contains(init, "init 1 ")) << out;
  EXPECT_GE(number_after(init, " ms "), 9900) << init;
  EXPECT_LT(number_after(init, " ms "), 12000) << init;
}

// ---- remote mode against the stand-in server ----

class RemoteModeTest : public ClientProcessTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP in the base SetUp only leaves that function, so the skip is tested here before
    // any PC is added.
    ClientProcessTest::SetUp();
    if (IsSkipped()) return;
    server_pc_ = &add_pc("SCANHOST");
    // The client is pointed at SCANHOST by name, is given a 600 ms UDP window, and gets the
    // password the server echoes back in its login record.
    client_ = &add_pc("client7");
    client_->write_ini("Orvella.ini", "Common", "DefaultHostName", "SCANHOST");
    client_->write_ini("Orvella.ini", "TimeOut", "UDP", 600);
    client_->write_ini("Orvella.ini", "ShareScanner", "RemotePassword", "secret");
  }
  Pc* server_pc_ = nullptr;
  Pc* client_ = nullptr;
};

TEST_F(RemoteModeTest, CallsAreAnsweredFromTheDefaultScanner) {
  // The commands exercise, in order: an unknown call, a call with a null argument, error-text
  // persistence, an open of slot 1 and then slot 0, a mode call, a driver query, a call from a
  // second thread, and termination.
  Process server = start_server(*server_pc_);
  // clang-format off
  const auto out = run_driver(*client_, {
      "--data-source", "init", "chain",
      "call", "7", "null_call", "call", "16", "errmsg",
      "call", "0", "slot=1", "call", "0",
      "call", "22", "mode=1", "call", "33", "thread_call", "16",
      "call", "9", "call", "23", "call", "25", "terminate"});
  // clang-format on
  EXPECT_TRUE(contains(out, "init 0 ")) << out;
  // options=64 and the FakeScan model come from the fake server's reply, so a remote chain
  // reflects the server's scanner and not the local virtual one.
  EXPECT_TRUE(contains(out, "chain 421 -1 -1 -1 -1 -1 -1 model=FakeScan 600 firmware=258 options=64")) << out;
  EXPECT_TRUE(contains(out, "call 7 status -1 error Unknown function code.")) << out;
  EXPECT_TRUE(contains(out, "null_call 0")) << out;
  // A later success keeps the text of the last failure.
  EXPECT_TRUE(contains(out, "call 16 status 1 error Unknown function code.")) << out;
  EXPECT_TRUE(contains(out, "errmsg Unknown function code.")) << out;
  // The first open names slot 1 and gets -1000; the second opens slot 0. In its fields, equipment
  // 193 is 0x41 | 0x80 = 65 + 128 and firmware 258 is 0x0102.
  EXPECT_TRUE(contains(out, "call 0 status -1000 error Cannot connect to the default scanner.")) << out;
  // Open: slot 0, equipment 0x41 | 0x80 (usage byte 4), firmware 0x0102, then the fixed words.
  EXPECT_TRUE(
      contains(out,
               "call 0 status 1 error Cannot connect to the default scanner. fields slot=0 device_code=0 "
               "equipment=193 firmware=258 open_mode=0 list0=1 list1=1 list2=2 list3=2 reserved=0\n"))
      << out;
  EXPECT_TRUE(contains(
      out, "call 22 status 1 error Cannot connect to the default scanner. fields mode=1 offered=1\n"))
      << out;
  EXPECT_TRUE(
      contains(out, "call 33 status 1 error Cannot connect to the default scanner. fields driver=773\n"))
      << out;
  EXPECT_TRUE(contains(out, "call 16 status 1 ")) << out;  // from another thread
  EXPECT_TRUE(contains(out, "call 9 status 1 ")) << out;
  EXPECT_TRUE(contains(out, "call 23 status -1 ")) << out;  // the server answered 0
  EXPECT_TRUE(contains(out, "call 25 status 1 ")) << out;
  // The server's log proves the login carried slot 0, the password and the client's PC name; the
  // later records follow from the rest of the run.
  EXPECT_TRUE(server.wait_for_output("recv 17 slot=0 password=secret name=client7", kPatience))
      << server.output();
  EXPECT_TRUE(server.wait_for_output("recv 18 slot=0", kPatience)) << server.output();
  EXPECT_TRUE(server.wait_for_output("recv 32", kPatience)) << server.output();
}

TEST_F(RemoteModeTest, WithoutTheDataSourceThereIsNoLogin) {
  Process server = start_server(*server_pc_);
  // Without --data-source no login (17) or its counterpart (18) may reach the server, yet the
  // chain and call 16 still answer, and the server sees its record 6.
  const auto out = run_driver(*client_, {"init", "chain", "call", "16", "terminate"});
  EXPECT_TRUE(contains(out, "chain 421 ")) << out;
  EXPECT_TRUE(contains(out, "call 16 status 1 ")) << out;
  EXPECT_TRUE(server.wait_for_output("recv 6", kPatience));
  EXPECT_FALSE(contains(server.output(), "recv 17")) << server.output();
  EXPECT_FALSE(contains(server.output(), "recv 18")) << server.output();
}

TEST_F(RemoteModeTest, RefusedLoginLeavesNoScannerAndRetries) {
  // The server refuses every login, so the client keeps no scanner and shows the password error.
  Process server = start_server(*server_pc_, {"--refuse"});
  const auto out = run_driver(*client_, {"--data-source", "init", "chain", "call", "16", "chain"});
  EXPECT_TRUE(contains(out, kNoScannerChain)) << out;
  EXPECT_TRUE(contains(out, "call 16 status -1 error Cannot find the default scanner.")) << out;
  EXPECT_TRUE(contains(messages(*client_), "Password in error.")) << messages(*client_);
  // The connection stayed pending: the second chain query asked again.
  size_t logins = 0;
  // Counts every occurrence of "recv 17", restarting one character past each match; two logins
  // prove that the second chain query retried.
  for (size_t at = 0; (at = server.output().find("recv 17", at)) != std::string::npos; ++at) ++logins;
  EXPECT_EQ(logins, 2u) << server.output();
}

TEST_F(RemoteModeTest, UnknownDefaultHostIsReported) {
  Process server = start_server(*server_pc_);
  // The host name is changed after the server started, so discovery finds no host with that name
  // and the user is told to run the utility.
  client_->write_ini("Orvella.ini", "Common", "DefaultHostName", "NOSUCHHOST");
  const auto out = run_driver(*client_, {"init", "chain", "call", "16", "probe"});
  EXPECT_TRUE(contains(out, kNoScannerChain)) << out;
  EXPECT_TRUE(contains(out, "call 16 status -1 error Cannot find the default scanner.")) << out;
  EXPECT_TRUE(contains(messages(*client_), "Cannot find the default scanner!\\nYou have to run Orvella"))
      << messages(*client_);
}

TEST_F(RemoteModeTest, ClosedConnectionGivesMinus1000) {
  // The server closes the connection when call 9 is forwarded. Call 9 then fails with -1, the next
  // open gets -1000, and call 16 still succeeds while keeping the connect-failure text.
  Process server = start_server(*server_pc_, {"--close-on-forward9"});
  const auto out = run_driver(*client_, {"init", "chain", "call", "9", "call", "0", "call", "16", "errmsg"});
  EXPECT_TRUE(contains(out, "chain 421 ")) << out;
  EXPECT_TRUE(contains(out, "call 9 status -1 ")) << out;
  EXPECT_TRUE(contains(out, "call 0 status -1000 error Cannot connect to the default scanner.")) << out;
  EXPECT_TRUE(contains(out, "call 16 status 1 ")) << out;
  EXPECT_TRUE(contains(out, "errmsg Cannot connect to the default scanner.")) << out;
}

TEST_F(RemoteModeTest, Message1105FromAnotherProcessReleasesTheScanner) {
  Process server = start_server(*server_pc_);
  const fs::path go = client_->dir() / "go";
  // This driver logs in and then holds before its open until the go file appears, leaving a
  // connected session for another process to interrupt.
  Process holder =
      start_driver(*client_, {"--data-source", "init", "chain", "ready", "hold", go.string(), "call", "0"});
  ASSERT_TRUE(holder.wait_for_output("ready", kPatience)) << holder.output() << holder.error_output();
  std::string posted;
  // "-" in place of the library path runs the driver only to post message 1105; "posted 1"
  // confirms the post.
  client_->run({(client_->app_dir() / "Scan/client_driver").string(), "-", "post1105"}, &posted);
  EXPECT_TRUE(contains(posted, "posted 1")) << posted;
  // The release record for slot 0 must reach the server before the holder is let go, and the
  // holder's later open then finds the connection gone and gets -1000.
  EXPECT_TRUE(server.wait_for_output("recv 18 slot=0", kPatience)) << server.output();
  std::ofstream(go) << "go\n";
  ASSERT_TRUE(holder.wait(kPatience));
  EXPECT_TRUE(contains(holder.output(), "call 0 status -1000 ")) << holder.output();
}

TEST_F(RemoteModeTest, Message1105DuringAScanEndsItsWait) {
  // The server delays the scan start by 6000 ms; message 1105, posted once record 34 has arrived,
  // must end the wait in under 5000 ms with a scan failure, after which the slot is released.
  Process server = start_server(*server_pc_, {"--start-delay", "6000"});
  Process scanner = start_driver(*client_, {"--data-source", "init", "chain", "ready", "scan_progress", "0"});
  ASSERT_TRUE(scanner.wait_for_output("ready", kPatience)) << scanner.output() << scanner.error_output();
  ASSERT_TRUE(server.wait_for_output("recv 34", kPatience)) << server.output();
  std::string posted;
  client_->run({(client_->app_dir() / "Scan/client_driver").string(), "-", "post1105"}, &posted);
  EXPECT_TRUE(contains(posted, "posted 1")) << posted;
  ASSERT_TRUE(scanner.wait(kPatience)) << scanner.output();
  const std::string start = line_starting(scanner.output(), "start29 ");
  EXPECT_TRUE(contains(start, "start29 status -1002 error Scan failure.")) << scanner.output();
  EXPECT_LT(number_after(start, " ms "), 5000) << start;
  EXPECT_TRUE(server.wait_for_output("recv 18 slot=0", kPatience)) << server.output();
}

TEST_F(RemoteModeTest, LineScanDeliversEveryLine) {
  // Ten lines of 100 pixels, read four lines at a time; the server logs the block size it was
  // asked for.
  Process server = start_server(*server_pc_, {"--lines", "10"});
  const auto out = run_driver(*client_, {"--data-source", "init", "chain", "scan_lines", "4"});
  EXPECT_TRUE(contains(out, "start status 1 ppl 100 lines 10 type 1 bits 8")) << out;
  // Line n is filled with the byte n: 100 x (0 + 1 + ... + 9).
  EXPECT_TRUE(contains(out, "lines total 10 checksum 4500 end 1")) << out;
  EXPECT_TRUE(server.wait_for_output("recv 22 lines=4", kPatience));
}

TEST_F(RemoteModeTest, ImageBlockLargerThanAskedIsRefused) {
  Process server = start_server(*server_pc_, {"--oversize"});
  // The short TCP time-out keeps the failed receive from waiting long once the oversized block is
  // refused.
  client_->write_ini("Orvella.ini", "TimeOut", "TCP", 1000);
  const auto out = run_driver(*client_, {"--data-source", "init", "chain", "scan_lines", "4"});
  EXPECT_TRUE(contains(out, "read status -1002 error Scan failure. canary 1")) << out;
  const auto shown = messages(*client_);
  EXPECT_TRUE(contains(shown, "Socket \"Receive\" operation in error.")) << shown;
  EXPECT_TRUE(contains(shown, "No response from server. Network time out.")) << shown;
}

TEST_F(RemoteModeTest, FileTransferReportsProgressAndRenamesWhenComplete) {
  // The expected percentages fit 32768-byte chunks with truncation: 32768/70000 gives 46,
  // 65536/70000 gives 93, and the last 4464 bytes give 100.
  Process server = start_server(*server_pc_, {"--file-size", "70000"});
  const fs::path image = client_->dir() / "image.jpg";
  const auto out = run_driver(*client_, {"--data-source", "init", "chain", "scan_file", image.string()});
  EXPECT_TRUE(contains(out, "progress 46\nprogress 93\nprogress 100\nfile status 1 ")) << out;
  ASSERT_TRUE(fs::exists(image));
  EXPECT_EQ(fs::file_size(image), 70000u);
  // The data is received into a ".part" file and renamed only when complete, so no ".part" file
  // may remain afterwards.
  EXPECT_FALSE(fs::exists(image.string() + ".part"));
  std::ifstream in(image, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Byte i must hold (i * 7) mod 256; for example, byte 40 holds 280 mod 256 = 24. The size check
  // first stops the loop from reading a short file.
  bool pattern = bytes.size() == 70000;
  for (size_t i = 0; pattern && i < bytes.size(); ++i)
    pattern = static_cast<uint8_t>(bytes[i]) == static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(pattern);
}

TEST_F(RemoteModeTest, FileOfWholeChunksCompletesWithItsLastChunk) {
  // 65536 bytes are exactly two 32768-byte chunks, 50 then 100; the file must finish on its last
  // full chunk without waiting for more.
  Process server = start_server(*server_pc_, {"--file-size", "65536"});
  const fs::path image = client_->dir() / "exact.jpg";
  const auto out = run_driver(*client_, {"--data-source", "init", "chain", "scan_file", image.string()});
  EXPECT_TRUE(contains(out, "progress 50\nprogress 100\nfile status 1 ")) << out;
  EXPECT_EQ(fs::file_size(image), 65536u);
}

TEST_F(RemoteModeTest, ScanErrorShowsTheTextOfItsCode) {
  // A remote user name is configured so that the busy case (code 2) can be checked against
  // busy_text's wording.
  client_->write_ini("Control.ini", "ScannerUser", "bRemoteUser", 1);
  client_->write_ini("Control.ini", "ScannerUser", "sRemoteUserName", "BOB");
  // The scanner's own end of a scan (9) and a jam (8) reach the caller as the
  // scanner's status, as a local scan would; every other reason is a failure.
  const struct {
    // One scan-error code sent by the server, the message expected in the log (empty means none at
    // all), and the start line the caller must see.
    const char* code;
    std::string text;
    const char* start;
  } cases[] = {{"8", "Paper jam.", "start status -206 "},
               {"2", busy_text("BOB"), "start status -1002 "},
               {"5", "The server has insufficient disk space.", "start status -1002 "},
               {"77", "Unknown error is encountered.", "start status -1002 "},
               {"9", "", "start status -8000 "}};
  // Maps each expected start status to the error text that must follow it on the same output.
  const std::map<std::string, std::string> error_of = {{"start status -206 ", " error Paper jam."},
                                                       {"start status -1002 ", " error Scan failure."},
                                                       {"start status -8000 ", " error Cancel scan."}};
  for (const auto& [code, text, start] : cases) {
    // Each case starts a fresh server with its own error code and kills it at the end of the pass,
    // so only one server runs on SCANHOST at a time.
    Process server = start_server(*server_pc_, {"--scan-error", code});
    fs::remove(messages_file(*client_));
    const auto out =
        run_driver(*client_, {"--data-source", "init", "chain", "scan_lines", "4", "call", "16"});
    EXPECT_TRUE(contains(out, start) && contains(out, error_of.at(start))) << code << ": " << out;
    EXPECT_TRUE(contains(out, "call 16 status 1 ")) << out;  // back in the idle state
    // Code 9 is a normal end of scan, so nothing may be shown; the log must be exactly empty, not
    // merely lack a given text.
    if (text.empty()) {
      EXPECT_EQ(messages(*client_), "") << code;
    } else {
      EXPECT_TRUE(contains(messages(*client_), text)) << code << ": " << messages(*client_);
    }
    server.kill();
  }
}

TEST_F(RemoteModeTest, IdleWarningIsAnswered) {
  // An empty answer runs with no answer script, and the default reply must keep the connection;
  // "yes" keeps it and "no" sends keep=0.
  const std::pair<std::string, std::string> answers[] = {{"", "keep=1"}, {"yes", "keep=1"}, {"no", "keep=0"}};
  for (const auto& [answer, sent] : answers) {
    Process server = start_server(*server_pc_, {"--idle"});
    std::vector<std::string> env;
    if (!answer.empty()) {
      const fs::path script = client_->dir() / "answers";
      // The script file holds the reply the message box receives, handed to the driver through
      // TALVIK_MESSAGE_SCRIPT.
      std::ofstream(script) << answer << "\n";
      env.push_back("TALVIK_MESSAGE_SCRIPT=" + script.string());
    }
    fs::remove(messages_file(*client_));
    const auto out = run_driver(*client_, {"--data-source", "init", "chain"}, env);
    EXPECT_TRUE(contains(out, "chain 421 ")) << out;
    EXPECT_TRUE(server.wait_for_output("recv 27 " + sent, kPatience)) << answer << ": " << server.output();
    EXPECT_TRUE(contains(messages(*client_),
                         "You have been idle for 25 minutes,\\nthe scanner connection will be "
                         "automatically terminated in 5 minutes"))
        << messages(*client_);
    server.kill();
  }
}

TEST_F(RemoteModeTest, ProgressCallbackCancelsTheScan) {
  // The server delays the start by 5000 ms; the driver's callback cancels once the counter reaches
  // 209, which happens after one tick, so the scan must end with a cancel in under 3000 ms, and
  // the server must then see records 34 and 14.
  Process server = start_server(*server_pc_, {"--start-delay", "5000"});
  const auto out =
      run_driver(*client_, {"--data-source", "init", "chain", "scan_progress", "209", "call", "16"});
  // Phase 2 (the scan time-out option is unset), 210 at the start, one tick a second.
  EXPECT_TRUE(contains(out, "tick 2 210\ntick 2 209\ntick -1 0\nstart29 status -8000 error Cancel scan."))
      << out;
  const std::string start = line_starting(out, "start29 ");
  EXPECT_LT(number_after(start, " ms "), 3000) << start;
  EXPECT_TRUE(server.wait_for_output("recv 34 length=94", kPatience)) << server.output();
  EXPECT_TRUE(server.wait_for_output("recv 14", kPatience)) << server.output();
}

TEST_F(RemoteModeTest, UnansweredScanStartTimesOut) {
  Process server = start_server(*server_pc_, {"--no-start"});
  // A 1000 ms start time-out against a server that never starts: the scan fails, and the client
  // returns to idle and sends record 14.
  client_->write_ini("Orvella.ini", "TimeOut", "StartScan", 1000);
  const auto out = run_driver(*client_, {"--data-source", "init", "chain", "scan_lines", "4", "call", "16"});
  EXPECT_TRUE(contains(out, "start status -1002 ") && contains(out, "error Scan failure.")) << out;
  EXPECT_TRUE(contains(out, "call 16 status 1 ")) << out;
  EXPECT_TRUE(contains(messages(*client_), "No response from server. Network time out."))
      << messages(*client_);
  EXPECT_TRUE(server.wait_for_output("recv 14", kPatience)) << server.output();
}

TEST_F(RemoteModeTest, FileModeWaitsPastTheStartTimeOut) {
  // The file arrives after 2000 ms, past the 1000 ms start time-out, yet file mode must keep
  // waiting and show no time-out message.
  Process server = start_server(*server_pc_, {"--file-delay", "2000", "--file-size", "1000"});
  client_->write_ini("Orvella.ini", "TimeOut", "StartScan", 1000);
  const fs::path image = client_->dir() / "late.jpg";
  const auto out = run_driver(*client_, {"--data-source", "init", "chain", "scan_file", image.string()});
  EXPECT_TRUE(contains(out, "progress 100\nfile status 1 ")) << out;
  EXPECT_EQ(fs::file_size(image), 1000u);
  EXPECT_FALSE(contains(messages(*client_), "No response")) << messages(*client_);
}

TEST_F(RemoteModeTest, UnreachableServerIsReportedOnlyToItsUsers) {
  // The reply names a port nobody listens on: the visit's connection is refused.
  for (const bool data_source : {true, false}) {
    // Port 999 in the reply makes every visit's connection fail; the record is dropped in both
    // runs, and only the run with --data-source may show the unavailable message.
    Process server = start_server(*server_pc_, {"--reply-port", "999"});
    fs::remove(messages_file(*client_));
    std::vector<std::string> commands{"init", "refresh"};
    if (data_source) commands.insert(commands.begin(), "--data-source");
    const auto out = run_driver(*client_, commands);
    EXPECT_TRUE(contains(out, "refresh count 0 ")) << out;
    EXPECT_EQ(contains(messages(*client_), "The destination is not available."), data_source)
        << messages(*client_);
    server.kill();
  }
}

// ---- discovery ----

// The search of the default scanner ends as soon as the default host has
// answered, however long the window; Refresh still waits its whole window
// (the utility must list everyone).
TEST_F(RemoteModeTest, DefaultScannerSearchEndsWhenTheHostAnswers) {
  Process server = start_server(*server_pc_, {"--variants"});
  // Even with a 5000 ms window, chain must finish in under 2500 ms, because the search stops at
  // the default host's reply.
  client_->write_ini("Orvella.ini", "TimeOut", "UDP", 5000);
  const auto started = std::chrono::steady_clock::now();
  const auto out = run_driver(*client_, {"init", "chain"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(contains(out, "chain 421 ")) << out;
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << out;

  // Refresh must use its full 800 ms window and list the three replies that do not name this PC.
  client_->write_ini("Orvella.ini", "TimeOut", "UDP", 800);
  const std::string refresh = line_starting(run_driver(*client_, {"init", "refresh"}), "refresh ");
  EXPECT_TRUE(contains(refresh, "refresh count 3 ")) << refresh;  // every variant that is not this PC
  EXPECT_GE(number_after(refresh, " ms "), 800) << refresh;
}

TEST_F(RemoteModeTest, RefreshListsValidRepliesFieldByField) {
  Process server = start_server(*server_pc_, {"--variants", "--echo-local"});
  // Five valid records are expected, so "info 5" is past the end and "info -1" is before it; both
  // must print null.
  const auto out = run_driver(*client_, {"init", "refresh", "info", "5", "info", "-1", "same_buffer"});
  EXPECT_TRUE(contains(out, "refresh count 5 ")) << out;
  for (const char* bad : {"BAD142", "BAD144", "BADCMD", "BADMAGIC", "BAD1092"}) {
    EXPECT_FALSE(contains(out, std::string("name=") + bad + " ")) << bad;
  }
  std::vector<std::string> names;
  std::vector<int> local;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("record ", 0) != 0) continue;
    std::smatch m;
    // Captures the local flag and the name of each record so that the whole field line can be
    // rebuilt and compared.
    ASSERT_TRUE(std::regex_search(line, m, std::regex(" local=(\\d) .* name=(\\S+) ")));
    local.push_back(std::stoi(m[1]));
    names.push_back(m[2]);
    // The sender's address replaces the text the server wrote ("1.2.3.4").
    EXPECT_TRUE(contains(line, " addr=" + server_pc_->address() + " ")) << line;
    EXPECT_TRUE(contains(
        line, "slot=0 local=" + std::string(m[1]) +
                  " device=421 model=FakeScan 600 firmware=258 state=1 "
                  "fa=1 fb=0 addr=" +
                  server_pc_->address() + " name=" + std::string(m[2]) +
                  " port=300 user_addr=10.0.0.9 user=OTHERPC pw=pw p317=8738 p319=514 width=8500 "
                  "length=11700 optical=600 p331=9252 p333=9766 feeder_prop=1 adf=1 tma=0 code=16675 "
                  "option=1 p342=10280 p344=12336 p346=12850 p348=13878 p350=16962 w2=8501 l2=14001 "
                  "slots=0 modes=1 w3=8502 l3=11702 driver=773"))
        << line;
  }
  // Arrival order; the same server twice; version 1090 accepted; local only by the exact name.
  const std::vector<std::string> expected_names{"SCANHOST", "SCANHOST", "SCANHOST-OLD", "client7", "CLIENT7"};
  // The names keep arrival order and include duplicates. Only "client7", which matches exactly, is
  // marked local; "CLIENT7" is not.
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(local, (std::vector<int>{0, 0, 0, 1, 0}));
  EXPECT_TRUE(contains(out, "info 5 null")) << out;
  EXPECT_TRUE(contains(out, "info -1 null")) << out;
  // same_buffer shows that two info calls return the same storage, which the later call overwrote.
  EXPECT_TRUE(contains(out, "same_buffer 1 first_now=SCANHOST was=SCANHOST")) << out;
  // Every reply names the same address and port: one connection served all visits.
  size_t accepted = 0;
  // A single "accepted" line in the server log means the five visits shared one TCP connection.
  for (size_t at = 0; (at = server.output().find("accepted", at)) != std::string::npos; ++at) ++accepted;
  EXPECT_EQ(accepted, 1u) << server.output();
}

TEST_F(RemoteModeTest, AbortRefreshReturnsPromptlyWithNothing) {
  Process server = start_server(*server_pc_);
  client_->write_ini("Orvella.ini", "TimeOut", "UDP", 5000);
  // The abort is set to come after 300 ms of a 5000 ms window, so refresh must return in under
  // 1500 ms with no records and must not have visited the server.
  const auto out = run_driver(*client_, {"init", "abort_after", "300", "refresh", "info", "0"});
  const std::string refresh = line_starting(out, "refresh ");
  EXPECT_TRUE(contains(refresh, "refresh count 0 ")) << out;
  EXPECT_LT(number_after(refresh, " ms "), 1500) << refresh;
  EXPECT_TRUE(contains(out, "info 0 null")) << out;
  EXPECT_FALSE(contains(server.output(), "recv 2")) << server.output();
}

// An office LAN with thirty sharing servers answering together: Refresh
// visits them side by side and lists every one. Five of them then drop every
// connection attempt (a firewall that lets discovery through): together they
// cost the connect time-out once, not once each, and the others are listed.
TEST_F(ClientProcessTest, RefreshListsThirtyServersPromptly) {
  // Thirty servers answer in a 1000 ms window; the 10000 ms figure is the connect time-out the
  // blocked servers cost.
  constexpr int kServers = 30;
  constexpr int kWindowMs = 1000;
  constexpr int kConnectTimeoutMs = 10000;
  Pc& desk = add_pc("DESK");
  desk.write_ini("Orvella.ini", "TimeOut", "UDP", kWindowMs);
  std::vector<Pc*> pcs;
  std::vector<Process> servers;
  for (int i = 0; i < kServers; ++i) pcs.push_back(&add_pc("SHARE" + std::to_string(i)));
  for (Pc* pc : pcs) servers.push_back(start_server(*pc));
  // Collects each distinct SHARE name found on any output line by restarting the regex search
  // after each match; the set ignores repeats.
  auto listed = [](const std::string& out) {
    std::set<std::string> names;
    std::smatch m;
    for (auto at = out.cbegin(); std::regex_search(at, out.cend(), m, std::regex(" name=(SHARE\\d+) "));
         at = m[0].second)
      names.insert(m[1]);
    return names;
  };

  const auto out = run_driver(desk, {"init", "refresh"});
  std::string refresh = line_starting(out, "refresh ");
  EXPECT_TRUE(contains(refresh, "refresh count 30 ")) << out;
  EXPECT_EQ(listed(out).size(), size_t{kServers}) << out;
  // The 300 ms margin allows for the visits: thirty side-by-side connections must add little
  // beyond the window.
  EXPECT_LT(number_after(refresh, " ms "), kWindowMs + 300) << refresh;

  // Each of the five sends nothing back from its TCP port: its answers to
  // connection attempts go to a queue that holds none.
  const std::vector<std::vector<std::string>> firewall = {
      {"tc", "qdisc", "add", "dev", "eth0", "root", "handle", "1:", "htb", "default", "10"},
      {"tc", "class", "add", "dev", "eth0", "parent", "1:", "classid", "1:10", "htb", "rate", "10gbit"},
      {"tc", "class", "add", "dev", "eth0", "parent", "1:", "classid", "1:30", "htb", "rate", "10gbit"},
      {"tc", "qdisc", "add", "dev", "eth0", "parent", "1:30", "handle", "30:", "pfifo", "limit", "0"},
      {"tc", "filter",   "add", "dev",  "eth0",  "parent", "1:",    "protocol", "ip",     "u32",    "match",
       "ip", "protocol", "6",   "0xff", "match", "ip",     "sport", "300",      "0xffff", "flowid", "1:30"}};
  for (int i = 0; i < 5; ++i) {
    // Firewalls servers 0, 6, 12, 18 and 24, one in every six.
    Pc& pc = *pcs[static_cast<size_t>(i) * 6];
    for (const auto& command : firewall) {
      std::string output;
      ASSERT_EQ(pc.run(command, &output), 0) << output;
    }
  }
  const auto blocked = run_driver(desk, {"init", "refresh"});
  refresh = line_starting(blocked, "refresh ");
  EXPECT_TRUE(contains(refresh, "refresh count 25 ")) << blocked;
  const auto names = listed(blocked);
  EXPECT_EQ(names.size(), 25u) << blocked;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(names.count("SHARE" + std::to_string(i * 6))) << i;
  // The limit of 1000 + 10000 + 300 ms allows one connect time-out in total; five in a row would
  // take over 50 s.
  EXPECT_LT(number_after(refresh, " ms "), kWindowMs + kConnectTimeoutMs + 300) << refresh;
}

}  // namespace
}  // namespace talvik::lan
