// System tests: the real Hallbeck on a PC of the simulated LAN with the
// virtual scanner, and svc_probe clients on the other PCs.
#include "lan.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

namespace talvik::lan {
namespace {

// Written as Model0 in SetUp and restored before each case of the reasons test, so the server
// finds a supported model.
constexpr int kDeviceId = 0x1A5;

// Splits text at newlines; a trailing newline adds no empty last line, and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs svc_probe in `pc` against `server` and returns its answers (without
// the numbering).
std::vector<std::string> probe(Pc& pc, const std::string& address, uint16_t port,
                               const std::vector<std::string>& commands, Millis timeout = 60s) {
  // svc_probe takes the address and port as its first two arguments, then each command as one
  // argument.
  std::vector<std::string> args{address, std::to_string(port)};
  args.insert(args.end(), commands.begin(), commands.end());
  Process process = pc.start(SVC_PROBE, args);
  EXPECT_TRUE(process.wait(timeout).has_value()) << "svc_probe did not end";
  std::vector<std::string> answers;
  // Each svc_probe line reads "N: answer". The number up to the first ": " is cut, so "5: usage
  // slot=0 ..." becomes "usage slot=0 ...", and lines without ": " are dropped.
  for (const auto& line : lines_of(process.output())) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) answers.push_back(line.substr(colon + 2));
  }
  return answers;
}

// Three simulated PCs: index 0 runs the server, 1 and 2 are clients. SetUp lists one scanner model
// and turns sharing on before every test.
class ServerLan : public testing::Test {
 protected:
  void SetUp() override {
    Pc& server = lan[0];
    server.write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
    server.write_ini("Orvella.ini", "SSModel", "Model0", kDeviceId);
    server.write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  }
  // The script lines answer the server's questions in order (the tests use ok, text N, no and
  // cancel). The script path and the message log path go in through the environment, with any
  // extra variables after them.
  Process start_server(const std::vector<std::string>& script = {},
                       const std::vector<std::string>& env = {}) {
    Pc& server = lan[0];
    const auto script_file = server.dir() / "answers.txt";
    // The file is rewritten even for an empty script, so no answers from an earlier start in the
    // same test carry over.
    std::ofstream(script_file) << [&] {
      std::string text;
      for (const auto& line : script) text += line + "\n";
      return text;
    }();
    Process process = server.start("Hallbeck", {}, [&] {
      std::vector<std::string> all{"TALVIK_MESSAGE_SCRIPT=" + script_file.string(),
                                   "TALVIK_MESSAGE_LOG=" + message_log().string()};
      all.insert(all.end(), env.begin(), env.end());
      return all;
    }());
    return process;
  }
  fs::path message_log() { return lan[0].dir() / "messages.log"; }
  bool serving(Process& process) { return process.wait_for_error_output("serving on TCP port", 10s); }
  SimulatedLan lan{3};
};

TEST_F(ServerLan, TwoPcsShareOneScanner) {
  Process server = start_server();
  ASSERT_TRUE(serving(server)) << server.error_output();
  // After starting, the server has written these values; the default ports are TCP 300 and UDP
  // 301.
  EXPECT_EQ(lan[0].read_ini("Control.ini", "ScannerUser", "nBrovikUser"), "5");
  EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Common", "OrvellaSupportedScanner"), "2");
  EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Port", "TCP"), "300");
  EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Port", "UDP"), "301");
  const std::string addr = lan[0].address();
  // PC2 logs in and keeps its connection while PC3 tries.
  Process holder = lan[1].start(SVC_PROBE, {addr, "300", "login 0 - PC2", "sleep 3000", "begin res=100",
                                            "image 40 -", "usage", "release 0"});
  ASSERT_TRUE(holder.wait_for_output("login accepted", 10s));
  // While PC2 holds the scanner, PC3 is refused with code 2 and its scan start fails with the same
  // code. Usage shows slot 0 in use by PC2's address and name.
  const auto other = probe(lan[2], addr, 300, {"login 0 - PC3", "begin name=PC3", "usage"});
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(other[0], "login refused 2");
  EXPECT_EQ(other[1], "scanerror 2");
  EXPECT_EQ(other[2], "usage slot=0 inuse=1 a=0 b=0 address=" + lan[1].address() + " name=PC2 password=");
  EXPECT_EQ(lan[0].read_ini("Control.ini", "ScannerUser", "sRemoteUserName"), "PC2");
  ASSERT_TRUE(holder.wait(30s).has_value());
  const auto answers = lines_of(holder.output());
  ASSERT_GE(answers.size(), 6u) << holder.output();
  // 100 lines read 40 at a time arrive as 40, 40 and 20, so 3 blocks; 30000 bytes over 100 lines
  // is 300 bytes a line.
  EXPECT_EQ(answers[3], "4: image lines=100 bytes=30000 blocks=3");
  EXPECT_EQ(answers[4],
            "5: usage slot=0 inuse=1 a=0 b=0 address=" + lan[1].address() + " name=PC2 password=");
  EXPECT_EQ(probe(lan[2], addr, 300, {"login 0 - PC3"}), std::vector<std::string>{"login accepted"});
  // Every connection, login and scan is in the log with its peer.
  const std::string log = server.error_output();
  // The log is the server's standard error; PC2 appears in it as "[" followed by its address and a
  // colon.
  EXPECT_NE(log.find("[" + lan[1].address() + ":"), std::string::npos);
  EXPECT_NE(log.find("login of PC3 refused (2)"), std::string::npos);
  EXPECT_NE(log.find("scan started for PC2"), std::string::npos);
}

TEST_F(ServerLan, DiscoveryOnTheLan) {
  lan[0].write_ini("Orvella.ini", "ShareScanner", "Share", 0);
  Process server = start_server();
  ASSERT_TRUE(serving(server));
  const std::string broadcast = lan.subnet_broadcast();
  // Sends one discovery broadcast for the given name to UDP 301 from the given PC and returns the
  // single answer line, "noreply" or "reply ...".
  auto udp = [&](Pc& pc, const std::string& name) {
    return probe(pc, "0", 0, {"udp " + broadcast + " 301 " + name})[0];
  };
  // With sharing off, a request naming PC2 gets nothing while one naming PC1, the server's own PC,
  // is answered. The match is case-sensitive, so "pc1" gets nothing.
  EXPECT_EQ(udp(lan[1], "PC2"), "noreply") << "sharing off: a foreign PC gets nothing";
  const std::string own = udp(lan[1], "PC1");
  EXPECT_EQ(own.rfind("reply from=" + lan[0].address() + ":301 port=300 name=PC1 addresstext=empty", 0), 0u)
      << own;
  EXPECT_EQ(udp(lan[1], "pc1"), "noreply");
  lan[0].write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  // Sharing is switched on in the ini while the server runs, and svc_probe's post command notifies
  // it. PC3's discovery must then get a reply within 10 s, without a restart.
  Process post = lan[0].start(SVC_PROBE, {"post", "1104", "0"});
  ASSERT_EQ(post.wait(10s), exited(0));
  EXPECT_EQ(post.output(), "posted\n");
  ASSERT_TRUE(wait_until([&] { return udp(lan[2], "PC3").rfind("reply", 0) == 0; }, 10s));
}

TEST_F(ServerLan, PortLoopWithTheTcpPortTaken) {
  // TCP port 300 is taken by another process before the server starts, and stays taken for the
  // whole test.
  Process holder = lan[0].start(SVC_PROBE, {"hold-tcp", "300"});
  ASSERT_TRUE(holder.wait_for_output("holding", 5s));
  {
    // The script answers ok to the message that port 300 is used, then types 4000; the server
    // saves TCP 4000 and UDP 4001.
    Process server = start_server({"ok", "text 4000"});
    ASSERT_TRUE(serving(server)) << server.error_output();
    EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Port", "TCP"), "4000");
    EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Port", "UDP"), "4001");
    EXPECT_NE(read_text(message_log()).find("The port 300 is currently used by another application."),
              std::string::npos);
    EXPECT_EQ(probe(lan[1], lan[0].address(), 4000, {"login 0 - PC2"}),
              std::vector<std::string>{"login accepted"});
    // A second start ends silently and leaves the first alone.
    const auto log_before = read_text(message_log());
    // A second server on the same PC, with no answer script, exits 1 without writing to the
    // message log.
    Process second = lan[0].start("Hallbeck", {}, {"TALVIK_MESSAGE_LOG=" + message_log().string()});
    EXPECT_EQ(second.wait(10s), exited(1));
    EXPECT_EQ(read_text(message_log()), log_before);
    EXPECT_TRUE(server.running());
    server.signal(SIGTERM);  // no connection left: it ends
    EXPECT_EQ(server.wait(10s), exited(0));
  }
  // The port is set back to 300, which is still held, so each following start asks again.
  lan[0].write_ini("Orvella.ini", "Port", "TCP", 300);
  {
    Process server = start_server({"ok", "text 65534"});
    ASSERT_TRUE(serving(server));
    EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Port", "UDP"), "65533");
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(10s), exited(0));
  }
  lan[0].write_ini("Orvella.ini", "Port", "TCP", 300);
  Process cancelled = start_server({"ok", "cancel"});
  EXPECT_EQ(cancelled.wait(10s), exited(1));
}

TEST_F(ServerLan, SessionEndAndCloseQuestions) {
  Process server = start_server({"no"});
  ASSERT_TRUE(serving(server));
  // expect 20000 keeps the client connected for up to 20 s while it waits for one packet, so the
  // signal arrives while a PC is connected.
  Process client = lan[1].start(SVC_PROBE, {lan[0].address(), "300", "login 0 - PC2", "expect 20000"});
  ASSERT_TRUE(client.wait_for_output("login accepted", 10s));
  server.signal(SIGTERM);
  ASSERT_TRUE(wait_for_file_line(message_log(), "Do you really want to close your Windows?", 10s));
  EXPECT_FALSE(server.wait(1s).has_value()) << "answered No: still running";
  server.signal(SIGTERM);  // the script has run out: the default, Yes
  EXPECT_EQ(server.wait(10s), exited(0));
  ASSERT_TRUE(client.wait(10s).has_value());
  // The client's second answer is the ConnectionClosed packet the server sent before it ended.
  EXPECT_NE(client.output().find("2: packet ConnectionClosed"), std::string::npos) << client.output();
}

TEST_F(ServerLan, MemoryStaysBoundedDuringALargeLineScan) {
  Process server = start_server();
  ASSERT_TRUE(serving(server));
  // Reads the first /proc status line starting with the key, such as "VmRSS:   5120 kB", and
  // parses the number after the key. std::stol skips the spaces and stops at " kB"; an absent key
  // gives 0.
  auto rss_kb = [&](const char* key) {
    std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return 0l;
  };
  probe(lan[1], lan[0].address(), 300, {"identify", "usage", "props"});
  const long idle = rss_kb("VmRSS:");
  // A4 at 600 dpi in colour, 200 lines a block: about 3 MB a block.
  const auto answers =
      probe(lan[1], lan[0].address(), 300, {"begin res=600 right=8268 bottom=11693", "image 200 -"}, 120s);
  ASSERT_EQ(answers.size(), 2u);
  // 7015 lines of 14880 bytes are 104383200 bytes; 7015 / 200 rounds up to 36 blocks, the last
  // with 15 lines.
  EXPECT_EQ(answers[1], "image lines=7015 bytes=104383200 blocks=36");
  const long peak = rss_kb("VmHWM:");
  // One block in kB: 200 × 14880 = 2976000 bytes, which is 2906 kB after integer division.
  const long block_kb = 200 * 14880 / 1024;
  std::cout << "server memory: idle " << idle << " kB, peak " << peak << " kB, block " << block_kb << " kB\n";
  if (kMemoryBoundsChecked) {
    // The peak may exceed the idle size by at most one block plus 8 MB of slack.
    EXPECT_LT(peak - idle, block_kb + 8 * 1024);
  }
}

// Every reason not to serve is logged with what to change; the server then
// ends promptly on SIGTERM.
TEST_F(ServerLan, EveryReasonNotToServeIsLoggedWithItsFix) {
  Pc& pc = lan[0];
  const fs::path scanners = pc.app_dir() / "scanners";
  const fs::path source = SimulatedLan::default_app_source() / "scanners";
  // One way the server can be kept from serving: what to break, the log lines that must follow,
  // and whether the server then exits on its own.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> lines;  // each in the log (standard error)
    bool ends_by_itself = false;     // it does not serve at all and exits 1
  };
  std::optional<Process> holder;
  const Case cases[] = {
      {"manager missing",
       [&] { fs::remove(scanners / "Brovik32.so"); },
       {"not serving: " + (scanners / "Brovik32.so").string() +
        " is missing: put the scanner manager there"}},
      {"manager incomplete",
       [&] {
         // Copying the interface library over the manager leaves a manager file that lacks
         // ScannerCall.
         fs::copy_file(source / "Heliot32.so", scanners / "Brovik32.so",
                       fs::copy_options::overwrite_existing);
       },
       {"Brovik32.so is incomplete: it has no export ScannerCall"}},
      {"interface library missing",
       [&] { fs::remove(scanners / "Heliot32.so"); },
       {"not serving: " + (scanners / "Heliot32.so").string() +
        " is missing: put the interface library there"}},
      {"interface library incomplete",
       [&] {
         fs::copy_file(source / "Brovik32.so", scanners / "Heliot32.so",
                       fs::copy_options::overwrite_existing);
       },
       {"Heliot32.so is incomplete: it has no export GetInterfaceInfo"}},
      {"no supported model",
       [&] { pc.write_ini("Orvella.ini", "SSModel", "Model0", 999); },
       {"is not listed: add Model1=421 to [SSModel] of " + pc.ini("Orvella.ini").string() +
            " and raise ScannerCount to 2",
        "not serving: no supported model: the scanner's model is not listed in [SSModel]"}},
      {"sharing off",
       [&] { pc.write_ini("Orvella.ini", "ShareScanner", "Share", 0); },
       {"not serving other PCs: sharing is off ([ShareScanner] Share=0 in " + pc.ini("Orvella.ini").string(),
        "Set Share=1 there"}},
      {"port taken",
       [&] {
         // Held in the optional so the port stays taken after this lambda returns.
         holder = pc.start(SVC_PROBE, {"hold-tcp", "300"});
         ASSERT_TRUE(holder->wait_for_output("holding", 5s));
       },
       {"not serving: ports TCP 300 / UDP 301 not usable: The port 300 is currently used by another "
        "application.",
        "Stop the program that holds TCP port 300 (ss -tlpn), or choose other ports in [Port] TCP and UDP",
        "not serving: no usable port was chosen"},
       true},
  };
  // Each case starts from a good setup before its one fault is arranged: both libraries copied
  // back, model and sharing restored, and the port holder ended.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"Brovik32.so", "Heliot32.so"})
      fs::copy_file(source / file, scanners / file, fs::copy_options::overwrite_existing);
    pc.write_ini("Orvella.ini", "SSModel", "Model0", kDeviceId);
    pc.write_ini("Orvella.ini", "ShareScanner", "Share", 1);
    holder.reset();
    c.arrange();
    Process server = start_server();
    // Every expected line must reach standard error within 10 s; the cases without ends_by_itself
    // still go on to serve.
    for (const auto& line : c.lines)
      EXPECT_TRUE(server.wait_for_error_output(line, 10s)) << server.error_output();
    if (c.ends_by_itself) {
      EXPECT_EQ(server.wait(10s), exited(1));
      continue;
    }
    ASSERT_TRUE(serving(server)) << server.error_output();
    // The search starts after the serving line, so reasons logged at start are allowed but none
    // may be repeated later.
    EXPECT_EQ(server.error_output().find("not serving: ", server.error_output().find("serving on TCP port")),
              std::string::npos)
        << "logged once, not at every discovery request";
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(5s), exited(0));
  }
  // With the interface library missing nobody gets an answer, and the log said why.
  holder.reset();
  // Without the interface library the server still prints its serving line, but a discovery
  // request from PC2 gets no reply.
  fs::remove(scanners / "Heliot32.so");
  Process server = start_server();
  ASSERT_TRUE(serving(server));
  EXPECT_EQ(probe(lan[1], "0", 0, {"udp " + lan.subnet_broadcast() + " 301 PC2"})[0], "noreply");
  EXPECT_TRUE(server.wait_for_error_output("Heliot32.so is missing", 1s));
}

// SIGTERM and SIGINT while a PC holds the scanner: the server ends within a
// second, the holder is told, Control.ini names no user, and the ports are
// free (the relay it started holds only its own). With a display the Qt loop
// runs in place of GLib's: the signals reach it all the same.
TEST_F(ServerLan, TermAndIntEndTheServerWithinASecond) {
  struct Case {
    int sig;
    const char* display;  // the Qt platform, or none
  };
  // Four runs: SIGTERM and SIGINT, each without QT_QPA_PLATFORM and with it set to offscreen.
  for (const Case& c : {Case{SIGTERM, nullptr}, Case{SIGINT, nullptr}, Case{SIGTERM, "offscreen"},
                        Case{SIGINT, "offscreen"}}) {
    const int sig = c.sig;
    SCOPED_TRACE(std::string(sig == SIGTERM ? "SIGTERM" : "SIGINT") + (c.display ? " with Qt" : ""));
    std::vector<std::string> env;
    if (c.display) env.push_back(std::string("QT_QPA_PLATFORM=") + c.display);
    Process server = start_server({}, env);
    ASSERT_TRUE(serving(server)) << server.error_output();
    EXPECT_EQ(lan[0].read_ini("Control.ini", "ScannerUser", "nBrovikUser"), "5");
    Process client = lan[1].start(SVC_PROBE, {lan[0].address(), "300", "login 0 - PC2", "expect 20000"});
    ASSERT_TRUE(client.wait_for_output("login accepted", 10s));
    // Waits until Control.ini records the remote user, so the signal arrives after the hold is
    // registered there.
    ASSERT_TRUE(
        wait_until([&] { return lan[0].read_ini("Control.ini", "ScannerUser", "bRemoteUser") == "1"; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    server.signal(sig);
    const auto status = server.wait(5s);
    const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
    std::cout << (sig == SIGTERM ? "SIGTERM" : "SIGINT") << (c.display ? " with Qt" : "") << ": ended after "
              << took.count() << " ms\n";
    EXPECT_EQ(status, exited(0)) << server.error_output();
    EXPECT_LT(took, 1000ms);
    EXPECT_NE(server.error_output().find("scanner released by PC2"), std::string::npos)
        << server.error_output();
    // The server clears all three ScannerUser values before it exits.
    EXPECT_EQ(lan[0].read_ini("Control.ini", "ScannerUser", "bRemoteUser"), "0");
    EXPECT_EQ(lan[0].read_ini("Control.ini", "ScannerUser", "sRemoteUserName"), "");
    EXPECT_EQ(lan[0].read_ini("Control.ini", "ScannerUser", "nBrovikUser"), "0");
    ASSERT_TRUE(client.wait(10s).has_value());
    EXPECT_NE(client.output().find("2: packet ConnectionClosed"), std::string::npos) << client.output();
    // A fresh holder getting TCP 300 and UDP 301 within 5 s shows the ended server freed both.
    for (const char* what : {"hold-tcp", "hold-udp"}) {
      Process port = lan[0].start(SVC_PROBE, {what, what == std::string("hold-tcp") ? "300" : "301"});
      EXPECT_TRUE(port.wait_for_output("holding", 5s)) << what << ": the port is still taken";
    }
  }
}

}  // namespace
}  // namespace talvik::lan
