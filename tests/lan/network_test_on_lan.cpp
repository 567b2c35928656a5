// The system's network probe on the simulated LAN: exactly the four bytes
// "test" to UDP port 301 whatever port the settings name, heard by every PC
// including the sender; no network on a PC without one.
#include <gtest/gtest.h>

#include "lan.h"

namespace talvik::lan {
namespace {

constexpr auto kPatience = 5s;
// Ports a PC might be configured with; the probe must ignore all of them.
constexpr int kConfiguredUdpPorts[] = {301, 3301};

Process listen(Pc& pc, int port) {
  Process listener = pc.start(UDP_PROBE, {"listen", std::to_string(port), "10000"});
  EXPECT_TRUE(listener.wait_for_output("listening", kPatience)) << listener.output();
  return listener;
}

class NetworkTestOnLan : public ::testing::TestWithParam<int> {};

TEST_P(NetworkTestOnLan, SendsExactlyTestToPort301AndEveryPcHearsIt) {
  SimulatedLan lan(2);
  const int configured = GetParam();
  for (size_t i = 0; i < lan.size(); ++i) lan[i].write_ini("Orvella.ini", "Port", "UDP", configured);
  std::vector<Process> on_301, on_configured;
  for (size_t i = 0; i < lan.size(); ++i) {
    on_301.push_back(listen(lan[i], 301));
    if (configured != 301) on_configured.push_back(listen(lan[i], configured));
  }
  std::string output;
  ASSERT_EQ(lan[0].run({NETWORK_PROBE}, &output), 0) << output;
  EXPECT_EQ(output, "network present\n");
  const std::string expected = "from " + lan[0].address() + ":";
  for (size_t i = 0; i < lan.size(); ++i) {
    SCOPED_TRACE(lan[i].name());
    EXPECT_TRUE(on_301[i].wait_for_output(expected, kPatience)) << on_301[i].output();
    EXPECT_NE(on_301[i].output().find(" 4 bytes: test\n"), std::string::npos) << on_301[i].output();
  }
  for (auto& listener : on_configured) EXPECT_EQ(listener.output().find("from"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ConfiguredPorts, NetworkTestOnLan, ::testing::ValuesIn(kConfiguredUdpPorts));

TEST(NetworkTestWithoutNetwork, ReportsNoNetwork) {
  SimulatedLan lan;
  Pc& loner = lan.add_pc("LONER", Network::none);
  std::string output;
  EXPECT_EQ(loner.run({NETWORK_PROBE}, &output), 1);
  EXPECT_EQ(output, "no network\n");
}

}  // namespace
}  // namespace talvik::lan
