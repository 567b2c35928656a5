// The relay's destination disappearing while a hand-off is sent: killed, its
// cable pulled, or killed while the sender is still connecting. Message 1084
// answers 0 within a bounded time, the failure text is shown (logged), and the
// sending relay delivers the next text.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/lan/lan.h"

namespace {

using namespace talvik::lan;
using Clock = std::chrono::steady_clock;

constexpr Millis kStartTimeout = 10s;
constexpr Millis kArrivalTimeout = 10s;
// The relay gives a silent destination 8 s to accept.
constexpr Millis kConnectBound = 8s;
constexpr Millis kSlack = 3s;

const std::string kRefusedText = "The destination server is not responding.  Data can't be sent.";
const std::string kNetworkFailedText = "Network failed.  Please check the TCP/IP connection.";

void observe(const std::string& what) {
  std::cout << "[observed] " << what << std::endl;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct RelayPc {
  Pc& pc;
  std::optional<Process> relay;

  fs::path messages() const { return pc.dir() / "messages.log"; }
  void start() {
    relay.reset();
    std::ofstream(pc.dir() / "answers.txt");
    relay = pc.start("Dunmere", {},
                     {"TALVIK_MESSAGE_SCRIPT=" + (pc.dir() / "answers.txt").string(),
                      "TALVIK_MESSAGE_LOG=" + messages().string(), "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(relay->wait_for_error_output("running", kStartTimeout)) << relay->error_output();
  }
  std::vector<std::string> hand_off_args(const std::string& destination, const std::string& text) const {
    return {(pc.app_dir() / "tools/dunmere-handoff").string(), destination, text};
  }
  // Hands a text off as the utility does; the tool prints 1084's result.
  int hand_off(const std::string& destination, const std::string& text, std::string* printed) {
    return pc.run(hand_off_args(destination, text), printed, 30s);
  }
  Process start_hand_off(const std::string& destination, const std::string& text) {
    return pc.start(pc.app_dir() / "tools/dunmere-handoff", {destination, text});
  }
  bool connecting_to(const std::string& address) {
    std::string sockets;
    pc.run({"ss", "-tn", "state", "syn-sent"}, &sockets);
    return sockets.find(address + ":302") != std::string::npos;
  }
};

class RelayFault : public testing::Test {
 protected:
  void SetUp() override {
    sender.start();
    receiver.start();
  }
  // The failed send answered 0 with `text` logged; the sender still runs and
  // delivers the next text once the destination is back.
  void expect_recovery(const std::string& text, const std::string& next) {
    EXPECT_TRUE(wait_for_file_line(sender.messages(), "Talvik Dunmere\t" + text, 5s))
        << read_text(sender.messages());
    ASSERT_TRUE(sender.relay->running()) << sender.relay->error_output();
    std::string printed;
    EXPECT_EQ(sender.hand_off(receiver.pc.address(), next, &printed), 0) << printed;
    EXPECT_EQ(printed, "1\n");
    EXPECT_TRUE(receiver.relay->wait_for_error_output("Message=\"" + next + "\"", kArrivalTimeout))
        << receiver.relay->error_output();
  }

  SimulatedLan lan{2};
  RelayPc sender{lan[0], {}};
  RelayPc receiver{lan[1], {}};
};

TEST_F(RelayFault, KilledDestinationAnswers0AndTheNextSendArrives) {
  receiver.relay->kill();
  const auto start = Clock::now();
  std::string printed;
  EXPECT_EQ(sender.hand_off(receiver.pc.address(), "anyone there?", &printed), 1);
  EXPECT_EQ(printed, "0\n");
  const double took = seconds_since(start);
  EXPECT_LT(took, std::chrono::duration<double>(kSlack).count());
  observe("destination relay killed: 1084 = " + printed.substr(0, 1) + " after " + std::to_string(took) +
          " s");
  receiver.start();
  expect_recovery(kRefusedText, "back again");
}

TEST_F(RelayFault, CableCutDuringTheSendIsBoundedAndReported) {
  // A text before the cut: the sender knows the destination's card, so the
  // cut is met by the connection attempt itself.
  std::string printed;
  ASSERT_EQ(sender.hand_off(receiver.pc.address(), "before the cut", &printed), 0) << printed;
  receiver.pc.link_down();
  const auto start = Clock::now();
  Process tool = sender.start_hand_off(receiver.pc.address(), "lost in the wire");
  EXPECT_TRUE(wait_until([&] { return sender.connecting_to(receiver.pc.address()); }, 5s, 50ms));
  const auto status = tool.wait(kConnectBound + kSlack);
  ASSERT_TRUE(status) << "the hand-off did not end";
  const double took = seconds_since(start);
  EXPECT_EQ(*status, exited(1));
  EXPECT_EQ(tool.output(), "0\n");
  observe("destination cable cut: 1084 = 0 after " + std::to_string(took) + " s");
  receiver.pc.link_up();
  expect_recovery(kNetworkFailedText, "cable back");
}

TEST_F(RelayFault, DestinationKilledWhileTheSenderConnects) {
  receiver.pc.link_down();
  const auto start = Clock::now();
  Process tool = sender.start_hand_off(receiver.pc.address(), "half way");
  ASSERT_TRUE(wait_until([&] { return sender.connecting_to(receiver.pc.address()); }, 5s, 50ms));
  receiver.relay->kill();
  receiver.pc.link_up();
  // The connect attempt is repeated and now refused by the destination.
  const auto status = tool.wait(kConnectBound + kSlack);
  ASSERT_TRUE(status) << "the hand-off did not end";
  EXPECT_EQ(*status, exited(1));
  EXPECT_EQ(tool.output(), "0\n");
  observe("destination killed while connecting: 1084 = 0 after " + std::to_string(seconds_since(start)) +
          " s");
  receiver.start();
  expect_recovery(kRefusedText, "second try");
}

}  // namespace
