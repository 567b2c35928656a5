// System tests: the real Hallbeck on a PC of the simulated LAN with the
// virtual scanner, and svc_probe clients on the other PCs.
#include "lan.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

namespace talvik::lan {
namespace {

constexpr int kDeviceId = 0x1A5;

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
  std::vector<std::string> args{address, std::to_string(port)};
  args.insert(args.end(), commands.begin(), commands.end());
  Process process = pc.start(SVC_PROBE, args);
  EXPECT_TRUE(process.wait(timeout).has_value()) << "svc_probe did not end";
  std::vector<std::string> answers;
  for (const auto& line : lines_of(process.output())) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) answers.push_back(line.substr(colon + 2));
  }
  return answers;
}

class ServerLan : public testing::Test {
 protected:
  void SetUp() override {
    Pc& server = lan[0];
    server.write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
    server.write_ini("Orvella.ini", "SSModel", "Model0", kDeviceId);
    server.write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  }
  Process start_server(const std::vector<std::string>& script = {}) {
    Pc& server = lan[0];
    const auto script_file = server.dir() / "answers.txt";
    std::ofstream(script_file) << [&] {
      std::string text;
      for (const auto& line : script) text += line + "\n";
      return text;
    }();
    Process process = server.start(
        "Hallbeck", {},
        {"TALVIK_MESSAGE_SCRIPT=" + script_file.string(), "TALVIK_MESSAGE_LOG=" + message_log().string()});
    return process;
  }
  fs::path message_log() { return lan[0].dir() / "messages.log"; }
  bool serving(Process& process) { return process.wait_for_error_output("serving on TCP port", 10s); }
  SimulatedLan lan{3};
};

TEST_F(ServerLan, TwoPcsShareOneScanner) {
  Process server = start_server();
  ASSERT_TRUE(serving(server)) << server.error_output();
  EXPECT_EQ(lan[0].read_ini("Control.ini", "ScannerUser", "nBrovikUser"), "5");
  EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Common", "OrvellaSupportedScanner"), "2");
  EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Port", "TCP"), "300");
  EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Port", "UDP"), "301");
  const std::string addr = lan[0].address();
  // PC2 logs in and keeps its connection while PC3 tries.
  Process holder = lan[1].start(SVC_PROBE, {addr, "300", "login 0 - PC2", "sleep 3000", "begin res=100",
                                            "image 40 -", "usage", "release 0"});
  ASSERT_TRUE(holder.wait_for_output("login accepted", 10s));
  const auto other = probe(lan[2], addr, 300, {"login 0 - PC3", "begin name=PC3", "usage"});
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(other[0], "login refused 2");
  EXPECT_EQ(other[1], "scanerror 2");
  EXPECT_EQ(other[2], "usage slot=0 inuse=1 a=0 b=0 address=" + lan[1].address() + " name=PC2 password=");
  EXPECT_EQ(lan[0].read_ini("Control.ini", "ScannerUser", "sRemoteUserName"), "PC2");
  ASSERT_TRUE(holder.wait(30s).has_value());
  const auto answers = lines_of(holder.output());
  ASSERT_GE(answers.size(), 6u) << holder.output();
  EXPECT_EQ(answers[3], "4: image lines=100 bytes=30000 blocks=3");
  EXPECT_EQ(answers[4],
            "5: usage slot=0 inuse=1 a=0 b=0 address=" + lan[1].address() + " name=PC2 password=");
  EXPECT_EQ(probe(lan[2], addr, 300, {"login 0 - PC3"}), std::vector<std::string>{"login accepted"});
  // Every connection, login and scan is in the log with its peer.
  const std::string log = server.error_output();
  EXPECT_NE(log.find("[" + lan[1].address() + ":"), std::string::npos);
  EXPECT_NE(log.find("login of PC3 refused (2)"), std::string::npos);
  EXPECT_NE(log.find("scan started for PC2"), std::string::npos);
}

TEST_F(ServerLan, DiscoveryOnTheLan) {
  lan[0].write_ini("Orvella.ini", "ShareScanner", "Share", 0);
  Process server = start_server();
  ASSERT_TRUE(serving(server));
  const std::string broadcast = lan.subnet_broadcast();
  auto udp = [&](Pc& pc, const std::string& name) {
    return probe(pc, "0", 0, {"udp " + broadcast + " 301 " + name})[0];
  };
  EXPECT_EQ(udp(lan[1], "PC2"), "noreply") << "sharing off: a foreign PC gets nothing";
  const std::string own = udp(lan[1], "PC1");
  EXPECT_EQ(own.rfind("reply from=" + lan[0].address() + ":301 port=300 name=PC1 addresstext=empty", 0), 0u)
      << own;
  EXPECT_EQ(udp(lan[1], "pc1"), "noreply");
  lan[0].write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  Process post = lan[0].start(SVC_PROBE, {"post", "1104", "0"});
  ASSERT_EQ(post.wait(10s), exited(0));
  EXPECT_EQ(post.output(), "posted\n");
  ASSERT_TRUE(wait_until([&] { return udp(lan[2], "PC3").rfind("reply", 0) == 0; }, 10s));
}

TEST_F(ServerLan, PortLoopWithTheTcpPortTaken) {
  Process holder = lan[0].start(SVC_PROBE, {"hold-tcp", "300"});
  ASSERT_TRUE(holder.wait_for_output("holding", 5s));
  {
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
    Process second = lan[0].start("Hallbeck", {}, {"TALVIK_MESSAGE_LOG=" + message_log().string()});
    EXPECT_EQ(second.wait(10s), exited(1));
    EXPECT_EQ(read_text(message_log()), log_before);
    EXPECT_TRUE(server.running());
    server.signal(SIGTERM);  // no connection left: it ends
    EXPECT_EQ(server.wait(10s), exited(0));
  }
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
  Process client = lan[1].start(SVC_PROBE, {lan[0].address(), "300", "login 0 - PC2", "expect 20000"});
  ASSERT_TRUE(client.wait_for_output("login accepted", 10s));
  server.signal(SIGTERM);
  ASSERT_TRUE(wait_for_file_line(message_log(), "Do you really want to close your Windows?", 10s));
  EXPECT_FALSE(server.wait(1s).has_value()) << "answered No: still running";
  server.signal(SIGTERM);  // the script has run out: the default, Yes
  EXPECT_EQ(server.wait(10s), exited(0));
  ASSERT_TRUE(client.wait(10s).has_value());
  EXPECT_NE(client.output().find("2: packet ConnectionClosed"), std::string::npos) << client.output();
}

TEST_F(ServerLan, MemoryStaysBoundedDuringALargeLineScan) {
  Process server = start_server();
  ASSERT_TRUE(serving(server));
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
  EXPECT_EQ(answers[1], "image lines=7015 bytes=104383200 blocks=36");
  const long peak = rss_kb("VmHWM:");
  const long block_kb = 200 * 14880 / 1024;
  std::cout << "server memory: idle " << idle << " kB, peak " << peak << " kB, block " << block_kb << " kB\n";
  if (kMemoryBoundsChecked) {
    EXPECT_LT(peak - idle, block_kb + 8 * 1024);
  }
}

}  // namespace
}  // namespace talvik::lan
