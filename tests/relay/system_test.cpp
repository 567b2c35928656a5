// Relays as real processes on the simulated LAN: hand-offs from the tool that
// plays the utility's part, received-message windows (offscreen), Reply
// pressed through a window's published title, and the start-up rules.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "lan.h"

namespace {

using namespace talvik::lan;

// Upper bounds for a loaded machine: Qt programs starting side by side.
constexpr Millis kStartTimeout = 20s;
constexpr Millis kArrivalTimeout = 10s;

const std::string kRefusedText = "The destination server is not responding.  Data can't be sent.";
const std::string kNetworkFailedText = "Network failed.  Please check the TCP/IP connection.";

// The relay and its helpers in one PC: scripted answers and a message log in
// the PC's folder, windows on Qt's offscreen platform unless headless.
struct RelayPc {
  Pc& pc;
  fs::path script() const { return pc.dir() / "answers.txt"; }
  fs::path messages() const { return pc.dir() / "messages.log"; }

  Process start_relay(bool headless = false, const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> env{"TALVIK_MESSAGE_SCRIPT=" + script().string(),
                                 "TALVIK_MESSAGE_LOG=" + messages().string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    if (headless) {
      env.insert(env.end(), {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    } else {
      env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    return pc.start("Dunmere", {}, env);
  }
  Process start_running_relay(bool headless = false, const std::vector<std::string>& more_env = {}) {
    Process relay = start_relay(headless, more_env);
    EXPECT_TRUE(relay.wait_for_error_output("running", kStartTimeout)) << relay.error_output();
    return relay;
  }
  // The hand-off tool; its exit code, with what it printed in `output`.
  int tool(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv{(pc.app_dir() / "tools/dunmere-handoff").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return pc.run(argv, output, 20s);
  }
  Process hold(const std::string& what, const std::string& name) {
    Process holder = pc.start(RELAY_HOLDER, {what, name});
    EXPECT_TRUE(holder.wait_for_output("holding", 5s));
    return holder;
  }
  void write_script(const std::string& text) const { std::ofstream(script()) << text; }
};

// The whole log line of window `number`: From, Time and Message.
std::string window_log_line(const Process& relay, int number) {
  std::string out = relay.error_output();
  std::string marker = "window #" + std::to_string(number) + " opened: ";
  size_t at = out.find(marker);
  if (at == std::string::npos) return {};
  return out.substr(at, out.find('\n', at) - at);
}

TEST(RelayLan, HandOffOpensAWindowOnTheOtherPcAndReplyComesBack) {
  SimulatedLan lan(2);
  RelayPc pc1{lan[0]}, pc2{lan[1]};
  Process relay1 = pc1.start_running_relay();
  Process relay2 = pc2.start_running_relay();

  std::string printed;
  EXPECT_EQ(pc1.tool({pc2.pc.address(), "Your scan is ready"}, &printed), 0);
  EXPECT_EQ(printed, "1\n");
  ASSERT_TRUE(relay2.wait_for_error_output("window #1 opened", kArrivalTimeout)) << relay2.error_output();
  std::string line = window_log_line(relay2, 1);
  EXPECT_TRUE(
      std::regex_search(line, std::regex("From=\"PC1\" Time=\"[^\"]+\" Message=\"Your scan is ready\"")))
      << line;
  EXPECT_NE(relay2.error_output().find("[" + pc1.pc.address() + ":"), std::string::npos);

  // Reply pressed in PC2's window: the text reaches PC1 and the window closes.
  EXPECT_EQ(pc2.tool({"--reply", "1", "On my way"}, &printed), 0);
  EXPECT_EQ(printed, "1\n");
  ASSERT_TRUE(relay1.wait_for_error_output("window #1 opened", kArrivalTimeout)) << relay1.error_output();
  EXPECT_NE(window_log_line(relay1, 1).find("From=\"PC2\""), std::string::npos);
  EXPECT_NE(window_log_line(relay1, 1).find("Message=\"On my way\""), std::string::npos);
  EXPECT_TRUE(relay2.wait_for_error_output("window #1 closed", 5s));
  // The closed window is gone: its title no longer answers.
  EXPECT_TRUE(wait_until([&] { return pc2.tool({"--reply", "1", "again"}) == 2; }, 5s));
}

TEST(RelayLan, ARefusedDestinationGivesItsTextAnd1084Returns0) {
  SimulatedLan lan(2);
  RelayPc pc1{lan[0]};
  Process relay1 = pc1.start_running_relay();
  std::string printed;
  EXPECT_EQ(pc1.tool({lan[1].address(), "nobody listens"}, &printed), 1);
  EXPECT_EQ(printed, "0\n");
  EXPECT_TRUE(wait_for_file_line(pc1.messages(), "Talvik Dunmere\t" + kRefusedText, 5s));
}

TEST(RelayLan, AnUnreachableDestinationGivesTheNetworkFailedText) {
  SimulatedLan lan(1);
  RelayPc pc1{lan[0]};
  Process relay1 = pc1.start_running_relay();
  std::string printed;
  EXPECT_EQ(pc1.tool({lan.subnet_prefix() + ".200", "into the void"}, &printed), 1);
  EXPECT_EQ(printed, "0\n");
  EXPECT_TRUE(wait_for_file_line(pc1.messages(), "Talvik Dunmere\t" + kNetworkFailedText, 5s));
}

TEST(RelayLan, AHandOffOfAnotherSizeChangesNothing) {
  SimulatedLan lan(2);
  RelayPc pc1{lan[0]}, pc2{lan[1]};
  Process relay1 = pc1.start_running_relay();
  Process relay2 = pc2.start_running_relay();
  EXPECT_EQ(pc1.tool({pc2.pc.address(), "first"}), 0);
  ASSERT_TRUE(relay2.wait_for_error_output("window #1 opened", kArrivalTimeout));
  // 1055 bytes: ignored, so 1084 sends the pending text to the same place again.
  EXPECT_EQ(pc1.tool({"--size", "1055", "10.1.1.1", "second"}), 0);
  ASSERT_TRUE(relay2.wait_for_error_output("window #2 opened", kArrivalTimeout));
  EXPECT_NE(window_log_line(relay2, 2).find("Message=\"first\""), std::string::npos)
      << window_log_line(relay2, 2);
  EXPECT_NE(relay1.error_output().find("hand-off of 1055 bytes ignored"), std::string::npos);
}

// The time line follows the receiving user's locale: a 24-hour hour never
// comes with a day-half designator. The relay's texts follow it too.
TEST(RelayLan, TheTimeLineFollowsTheLocaleOfTheReceiver) {
  SimulatedLan lan(3);
  RelayPc pc1{lan[0]}, us{lan[1]}, de{lan[2]};
  Process relay1 = pc1.start_running_relay();
  Process relay_us = us.start_running_relay(false, {"LC_ALL=", "LANG=C.UTF-8", "LC_TIME=en_US.UTF-8"});
  Process relay_de = de.start_running_relay(false, {"LC_ALL=de_DE.UTF-8"});
  EXPECT_EQ(pc1.tool({us.pc.address(), "twelve"}), 0);
  EXPECT_EQ(pc1.tool({de.pc.address(), "twenty-four"}), 0);
  ASSERT_TRUE(relay_us.wait_for_error_output("window #1 opened", kArrivalTimeout));
  ASSERT_TRUE(relay_de.wait_for_error_output("window #1 opened", kArrivalTimeout));
  std::smatch time;
  std::string line = window_log_line(relay_us, 1);
  ASSERT_TRUE(std::regex_search(line, time, std::regex("Time=\"[^\"]* (\\d{1,2}):\\d{2}\\D*(AM|PM)\"")))
      << line;
  EXPECT_LE(std::stoi(time[1]), 12) << line;
  line = window_log_line(relay_de, 1);
  ASSERT_TRUE(std::regex_search(line, time, std::regex("Time=\"\\d{2}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}\"")))
      << line;
  // The German relay speaks German: a refused delivery gives the German text.
  relay1.kill();
  EXPECT_EQ(de.tool({pc1.pc.address(), "nobody"}), 1);
  EXPECT_TRUE(wait_for_file_line(
      de.messages(),
      "Talvik Dunmere\tDer Empfänger antwortet nicht.  Die Daten können nicht gesendet werden.", 5s))
      << read_text(de.messages());
}

TEST(RelayLan, WithoutADisplayTextsAreKeptAndTheNextStartWithADisplayShowsThem) {
  SimulatedLan lan(2);
  RelayPc pc1{lan[0]}, pc2{lan[1]};
  // As installed: the program folder links Orvella.ini to the settings folder,
  // which keeps the texts.
  const fs::path settings = pc2.pc.dir() / "settings";
  fs::create_directories(settings);
  const fs::path ini = pc2.pc.ini("Orvella.ini");
  if (fs::exists(ini)) {
    fs::rename(ini, settings / "Orvella.ini");
  } else {
    std::ofstream(settings / "Orvella.ini").flush();
  }
  fs::create_symlink(settings / "Orvella.ini", ini);
  Process relay1 = pc1.start_running_relay();
  Process relay2 = pc2.start_running_relay(/*headless=*/true);
  EXPECT_NE(relay2.error_output().find("running (no display)"), std::string::npos);
  EXPECT_EQ(pc1.tool({pc2.pc.address(), "headless hello"}), 0);
  EXPECT_EQ(pc1.tool({pc2.pc.address(), "second\nline"}), 0);
  EXPECT_TRUE(relay2.wait_for_error_output(
      "no display: text from \"PC1\" kept in DunmereUnread.txt for the next start with a display: "
      "\"second\\nline\"",
      kArrivalTimeout))
      << relay2.error_output();
  EXPECT_EQ(relay2.error_output().find("window #"), std::string::npos);
  const fs::path kept = settings / "DunmereUnread.txt";
  EXPECT_NE(read_text(kept).find("headless hello"), std::string::npos);

  // A relay started with a display takes over (the one without ends) and
  // shows both texts, in arrival order; the file is gone.
  Process shown = pc2.start_running_relay();
  ASSERT_EQ(relay2.wait(5s), exited(0)) << relay2.error_output();
  EXPECT_NE(shown.error_output().find("took over from the relay that ran without a display"),
            std::string::npos)
      << shown.error_output();
  ASSERT_TRUE(shown.wait_for_error_output("window #2 opened", kArrivalTimeout)) << shown.error_output();
  EXPECT_NE(window_log_line(shown, 1).find("From=\"PC1\""), std::string::npos) << window_log_line(shown, 1);
  EXPECT_NE(window_log_line(shown, 1).find("Message=\"headless hello\""), std::string::npos);
  EXPECT_NE(window_log_line(shown, 2).find("Message=\"second\\nline\""), std::string::npos);
  EXPECT_FALSE(fs::exists(kept));
  // And the replies still reach the sender.
  EXPECT_EQ(pc2.tool({"--reply", "1", "got it"}), 0);
  EXPECT_TRUE(relay1.wait_for_error_output("Message=\"got it\"", kArrivalTimeout));
}

// No name service on the LAN: the name of the destination is found through
// the discovery answer of the sharing server running there.
TEST(RelayLan, AComputerNameResolvesThroughDiscovery) {
  SimulatedLan lan(2);
  RelayPc pc1{lan[0]}, pc2{lan[1]};
  pc2.pc.write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  pc2.pc.write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
  pc2.pc.write_ini("Orvella.ini", "SSModel", "Model0", 0x01A5);
  // A short window for the name that nobody answers to, below.
  pc1.pc.write_ini("Orvella.ini", "TimeOut", "UDP", 1500);
  // The relays first: Hallbeck starts one of its own where none runs.
  Process relay1 = pc1.start_running_relay();
  Process relay2 = pc2.start_running_relay();
  Process server = pc2.pc.start("Hallbeck", {}, {"QT_QPA_PLATFORM=offscreen"});
  // The server binds its discovery port shortly after its start.
  ASSERT_TRUE(wait_until(
      [&] {
        std::string sockets;
        pc2.pc.run({"ss", "-lun"}, &sockets);
        return sockets.find(":301 ") != std::string::npos;
      },
      20s, 50ms))
      << server.error_output();
  std::string printed;
  EXPECT_EQ(pc1.tool({"pc2", "found you"}, &printed), 0) << relay1.error_output();
  EXPECT_EQ(printed, "1\n");
  ASSERT_TRUE(relay2.wait_for_error_output("window #1 opened", kArrivalTimeout)) << relay2.error_output();
  EXPECT_NE(window_log_line(relay2, 1).find("Message=\"found you\""), std::string::npos);
  // Logged only after the system's resolver did not know the name.
  EXPECT_NE(relay1.error_output().find("\"pc2\" is " + pc2.pc.address() + " (its discovery answer)"),
            std::string::npos)
      << relay1.error_output();

  // A name nobody answers to still fails with the network text.
  EXPECT_EQ(pc1.tool({"NOSUCHPC", "lost"}, &printed), 1);
  EXPECT_TRUE(wait_for_file_line(pc1.messages(), "Talvik Dunmere\t" + kNetworkFailedText, 5s));
  EXPECT_NE(relay1.error_output().find("\"NOSUCHPC\": neither the resolver nor a discovery answer knows it"),
            std::string::npos);
}

TEST(RelayStartUp, ASecondStartLeavesOneProcess) {
  SimulatedLan lan(1);
  RelayPc pc1{lan[0]};
  Process first = pc1.start_running_relay();
  Process second = pc1.start_relay();
  EXPECT_EQ(second.wait(5s), exited(0));
  EXPECT_TRUE(first.running());
  EXPECT_EQ(pc1.tool({"--quit"}), 0);
  EXPECT_EQ(first.wait(5s), exited(0));
}

TEST(RelayStartUp, PortInUseWithoutTheUtilityEndsSilently) {
  SimulatedLan lan(1);
  RelayPc pc1{lan[0]};
  Process port = pc1.hold("port", "302");
  Process relay = pc1.start_relay();
  EXPECT_EQ(relay.wait(5s), exited(0));
  EXPECT_EQ(read_text(pc1.messages()), "");
}

TEST(RelayStartUp, PortInUseWithTheUtilityAsksForAnotherPort) {
  SimulatedLan lan(2);
  RelayPc pc1{lan[0]}, pc2{lan[1]};
  Process port = pc1.hold("port", "302");
  Process utility = pc1.hold("event", "TalvikOrvellaIsRunning");
  pc1.write_script("ok\ntext 70000\ntext 3020\n");
  Process relay = pc1.start_running_relay();
  std::string log = read_text(pc1.messages());
  EXPECT_NE(log.find("Talvik Dunmere\tThe port 302 is currently used by another application.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("?Talvik Dunmere\tWhen running the Dunmere, please enter a new port number."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("!validation\tPlease enter an integer between 0 and 65535.\n"), std::string::npos)
      << log;
  EXPECT_EQ(pc1.pc.read_ini("Orvella.ini", "Port", "MSG"), "3020");
  // All relays share one port: PC2 on the same port reaches PC1 there.
  pc2.pc.write_ini("Orvella.ini", "Port", "MSG", 3020);
  Process relay2 = pc2.start_running_relay();
  EXPECT_EQ(pc2.tool({pc1.pc.address(), "on the new port"}), 0);
  EXPECT_TRUE(relay.wait_for_error_output("Message=\"on the new port\"", kArrivalTimeout));
}

TEST(RelayStartUp, CancelInThePortDialogEnds) {
  SimulatedLan lan(1);
  RelayPc pc1{lan[0]};
  Process port = pc1.hold("port", "302");
  Process utility = pc1.hold("event", "TalvikOrvellaIsRunning");
  pc1.write_script("ok\ntext abc\ncancel\n");
  Process relay = pc1.start_relay();
  EXPECT_EQ(relay.wait(5s), exited(0));
  EXPECT_NE(read_text(pc1.messages()).find("!validation\tPlease enter an integer.\n"), std::string::npos);
  EXPECT_EQ(pc1.pc.read_ini("Orvella.ini", "Port", "MSG"), "");
}

TEST(RelayStartUp, WritesThePortAndStartTalkingOpensAnEmptyWindow) {
  SimulatedLan lan(1);
  RelayPc pc1{lan[0]};
  pc1.pc.write_ini("Orvella.ini", "Dunmere", "StartTalking", 1);
  Process relay = pc1.start_running_relay();
  EXPECT_EQ(pc1.pc.read_ini("Orvella.ini", "Port", "MSG"), "302");
  EXPECT_TRUE(relay.wait_for_error_output("window #1 opened: From=\"\" Time=\"\" Message=\"\"", 5s))
      << relay.error_output();
}

TEST(RelayStartUp, WithoutANetworkTheRelayEnds) {
  SimulatedLan lan(0);
  RelayPc lonely{lan.add_pc("LONELY", Network::none)};
  Process relay = lonely.start_relay();
  EXPECT_EQ(relay.wait(5s), exited(0));
  EXPECT_NE(relay.error_output().find("no network"), std::string::npos) << relay.error_output();
  EXPECT_EQ(read_text(lonely.messages()), "");

  // With the utility running the user is told why.
  Process utility = lonely.hold("event", "TalvikOrvellaIsRunning");
  Process told = lonely.start_relay();
  EXPECT_EQ(told.wait(5s), exited(0));
  EXPECT_EQ(read_text(lonely.messages()), "Talvik Dunmere\t" + kNetworkFailedText + "\n");
}

}  // namespace
