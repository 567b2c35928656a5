// The backend's pure rules: its configuration file, where SANE finds it, and
// the conversions between SANE's units and formats and the wire's.
#include <gtest/gtest.h>

#include "sane_backend/config.h"
#include "sane_backend/device.h"

namespace talvik::sane_backend {
namespace {

TEST(Config, ReadsEveryKeyAndReportsBadLines) {
  std::vector<std::string> problems;
  const Config c = parse_config(
      "# a comment\n"
      "server = SCANHOST   # trailing comment\n"
      "server = 10.0.0.7\n"
      "password = pa#ss word\n"
      "password scanhost = other\n"
      "tcp-port = 4300\n"
      "udp-port=4301\n"
      "discovery-ms = 250\n"
      "discovery = off\n"
      "\n"
      "tcp-port = 0\n"
      "discovery-ms = 999999\n"
      "discovery = maybe\n"
      "colour = red\n"
      "just words\n",
      &problems);
  EXPECT_EQ(c.servers, (std::vector<std::string>{"SCANHOST", "10.0.0.7"}));
  EXPECT_EQ(c.password, "pa#ss word");
  EXPECT_EQ(c.password_for("SCANHOST"), "other");  // host names compare without case
  EXPECT_EQ(c.password_for("DESK2"), "pa#ss word");
  EXPECT_EQ(c.tcp_port, 4300);
  EXPECT_EQ(c.udp_port, 4301);
  EXPECT_EQ(c.discovery_ms, 250u);
  EXPECT_FALSE(c.discovery);
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_EQ(problems[0].substr(0, 3), "11:");
  EXPECT_EQ(problems[4].substr(0, 3), "15:");

  const Config none = parse_config("");
  EXPECT_TRUE(none.discovery);
  EXPECT_EQ(none.tcp_port, kDefaultTcpPort);
  EXPECT_EQ(none.udp_port, kDefaultUdpPort);
  EXPECT_TRUE(none.servers.empty());
  EXPECT_EQ(none.password_for("X"), "");
}

TEST(Config, FoldersAsSaneSearchesThem) {
  using V = std::vector<std::string>;
  EXPECT_EQ(config_dirs(nullptr, "/etc/sane.d"), V{"/etc/sane.d"});
  EXPECT_EQ(config_dirs("", "/etc/sane.d"), V{"/etc/sane.d"});
  EXPECT_EQ(config_dirs("/a:/b", "/etc/sane.d"), (V{"/a", "/b"}));
  EXPECT_EQ(config_dirs("/a:", "/etc/sane.d"), (V{"/a", "/etc/sane.d"}));
}

TEST(Units, MillimetresComeBackAsTheMilTheyWere) {
  for (uint32_t mil = 0; mil <= 20000; ++mil) ASSERT_EQ(fixed_mm_to_mil(mil_to_fixed_mm(mil)), mil);
  // What a front end types: 215.9 mm is 8500 mil, 25.4 mm one inch.
  EXPECT_EQ(fixed_mm_to_mil(SANE_FIX(215.9)), 8500u);
  EXPECT_EQ(fixed_mm_to_mil(SANE_FIX(25.4)), 1000u);
  EXPECT_EQ(fixed_mm_to_mil(-5), 0u);
}

TEST(Lines, WireLinesBecomeSaneLines) {
  // Lineart: the wire's 1 = white becomes SANE's 1 = black.
  const uint8_t lineart[] = {0xF0, 0x0F, 0xAA, 0x55};
  uint8_t out[4] = {};
  to_sane_lines(lineart, out, 2, 2, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x0F, 0xF0, 0x55, 0xAA}));
  // Bytes beyond SANE's line are dropped; 16-bit samples in the machine's order.
  const uint8_t wide[] = {1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9};
  uint16_t samples[4] = {};
  to_sane_lines(wide, reinterpret_cast<uint8_t*>(samples), 2, 6, 4, 16);
  EXPECT_EQ(samples[0], 0x0201);
  EXPECT_EQ(samples[1], 0x0403);
  EXPECT_EQ(samples[2], 0x0605);
  EXPECT_EQ(samples[3], 0x0807);
  // In place, as the backend converts the blocks it received.
  uint8_t block[] = {0xF0, 0x0F, 0x77, 0xAA, 0x55, 0x77};
  to_sane_lines(block, block, 2, 3, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0x0F, 0xF0, 0x55, 0xAA}));
}

}  // namespace
}  // namespace talvik::sane_backend
