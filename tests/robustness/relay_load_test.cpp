// Load on the message relay: two PCs hand 500 texts each to their relays, one
// after the other, for a third PC's headless relay; every text must arrive,
// in order per sender. Then raw senders and hostile streams at the receiver.
#include <gtest/gtest.h>

#include <regex>

#include "robust_lan.h"

namespace talvik::robust {
namespace {

constexpr int kTextsPerSender = 500;

Process start_relay(Pc& pc) {
  return pc.start("Dunmere", {},
                  {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=",
                   "TALVIK_MESSAGE_LOG=" + (pc.dir() / "messages.log").string()});
}

// The numbers of the texts "<sender> text <n>" the receiver logged, per sender.
std::map<std::string, std::vector<int>> received_texts(const std::string& log) {
  static const std::regex line(R"re(text from "(PC\d)": "(PC\d) text (\d+)")re");
  std::map<std::string, std::vector<int>> texts;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    if ((*it)[1] == (*it)[2]) texts[(*it)[1]].push_back(std::stoi((*it)[3]));
  }
  return texts;
}

std::vector<int> one_to(int count) {
  std::vector<int> numbers(count);
  for (int i = 0; i < count; ++i) numbers[i] = i + 1;
  return numbers;
}

TEST(RelayLoad, AThousandHandedOffTextsArriveInOrder) {
  SimulatedLan lan(3);
  std::vector<Process> relays;
  for (size_t i = 0; i < 3; ++i) {
    relays.push_back(start_relay(lan[i]));
    ASSERT_TRUE(relays.back().wait_for_error_output("running", 10s)) << relays.back().error_output();
  }
  std::vector<Process> senders;
  for (size_t i = 0; i < 2; ++i) {
    const std::string loop = "n=1; while [ $n -le " + std::to_string(kTextsPerSender) +
                             " ]; do tools/dunmere-handoff " + lan[2].address() + " \"" + lan[i].name() +
                             " text $n\" >/dev/null || echo \"failed $n\"; n=$((n+1)); done; echo finished";
    senders.push_back(lan[i].start("/bin/sh", {"-c", loop}));
  }
  for (auto& sender : senders) {
    ASSERT_TRUE(sender.wait(80s).has_value());
    EXPECT_EQ(sender.output(), "finished\n");
  }
  ASSERT_TRUE(wait_until(
      [&] { return received_texts(relays[2].error_output())["PC2"].size() >= kTextsPerSender; }, 10s));
  const auto texts = received_texts(relays[2].error_output());
  EXPECT_EQ(texts.at("PC1"), one_to(kTextsPerSender));
  EXPECT_EQ(texts.at("PC2"), one_to(kTextsPerSender));
  EXPECT_TRUE(relays[2].running());
  std::cout << "relay: " << texts.at("PC1").size() + texts.at("PC2").size() << " texts delivered in order\n";
}

TEST(RelayLoad, GarbageAndAnnouncedTextsDoNotStopTheRelay) {
  SimulatedLan lan(3);
  Process receiver = start_relay(lan[2]);
  ASSERT_TRUE(receiver.wait_for_error_output("running", 10s));
  const long idle_kb = memory_kb(receiver.pid(), "VmHWM:");
  const std::string to = "to=" + lan[2].address();
  Process garbage = start_load(lan[0], "garbage", {to, "port=302", "seconds=3", "relay=1"});
  Process big = start_load(lan[0], "bigheader",
                           {to, "port=302", "conns=100", "hold_ms=1000", "command=21", "length=65536"});
  Process raw = start_load(lan[1], "relay", {to, "count=300", "name=PC2", "prefix=PC2 text"});
  const Figures sent = finish_load(raw, "relay", 60s);
  EXPECT_EQ(number(sent, "sent"), 300) << raw.output();
  ASSERT_TRUE(big.wait(60s).has_value());
  ASSERT_TRUE(garbage.wait(60s).has_value());
  EXPECT_EQ(received_texts(receiver.error_output())["PC2"], one_to(300));
  const long peak_kb = memory_kb(receiver.pid(), "VmHWM:");
  // 100 texts of 65536 bytes announced, 16 KiB of each sent: without a bound
  // the relay sized each buffer for the whole text (about 7 MB in all).
  if (lan::kMemoryBoundsChecked) {
    EXPECT_LT(peak_kb - idle_kb, 4 * 1024);
  }
  EXPECT_TRUE(receiver.running());
  std::cout << "relay under garbage and 100 announced texts: 300 raw texts in order, VmHWM " << idle_kb
            << " -> " << peak_kb << " kB\n";
}

}  // namespace
}  // namespace talvik::robust
