// The settings reader of the virtual scanner, and the shipped settings file.
#include "virtual_scanner/settings.h"

#include <gtest/gtest.h>

#include "tests/virtual_scanner/scanner_library.h"

namespace talvik::virtual_scanner::testing {
namespace {

// Each case pairs an input with the expected result, and the input is streamed into the failure
// message so a mismatch names it. Surrounding spaces, either case of the hex prefix and a leading
// minus are accepted. Empty text, trailing letters, a bare prefix and plain letters give no value.
TEST(ParseNumber, DecimalAndHexOnly) {
  const std::pair<const char*, std::optional<long long>> cases[] = {{"0x01A5", 0x1A5},
                                                                    {"421", 421},
                                                                    {" 12 ", 12},
                                                                    {"-3", -3},
                                                                    {"0X10", 16},
                                                                    {"", std::nullopt},
                                                                    {"12abc", std::nullopt},
                                                                    {"0x", std::nullopt},
                                                                    {"abc", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_number(text), expected) << text;
}

// The input mixes cases: lower-case section and key names, a value too long for Model, a
// non-numeric resolution, an unknown key and an empty unknown section. Every bad value must leave
// the default in place while the valid lines still apply.
TEST(ParseSettings, ReportsProblemsWithLineAndKeepsDefaults) {
  std::vector<std::string> problems;
  const Settings s = parse_settings(
      "[device1]\nidentifier=0x22\nModel=A name that is far too long\nOpticalResolution=lots\nColour=1\n"
      "[Faults]\nStopAfterLines=9\n[Mystery]\n",
      "/x/VirtualScanner.ini", problems);
  // The section's number picks the chain slot, so [device1] fills chain[1].
  ASSERT_TRUE(s.chain[1].has_value());
  EXPECT_FALSE(s.chain[0].has_value()) << "a file with devices has only those";
  EXPECT_EQ(s.chain[1]->identifier, 0x22);
  EXPECT_EQ(s.chain[1]->model, Device{}.model);
  // The rejected "lots" leaves the resolution at 1200.
  EXPECT_EQ(s.chain[1]->optical_resolution, 1200);
  EXPECT_EQ(s.faults.stop_after_lines, 9u);
  const std::vector<std::string> expected = {
      "VirtualScanner.ini:8: unknown section [Mystery]",
      "VirtualScanner.ini:3: bad value \"A name that is far too long\" for Model",
      "VirtualScanner.ini:4: bad value \"lots\" for OpticalResolution",
      "VirtualScanner.ini:5: unknown key \"Colour\" in [Device1]"};
  EXPECT_EQ(problems, expected);
}

// The settings file built beside the scanner libraries must give exactly the default device in
// slot 0, no other devices, no faults and no page image.
TEST(ParseSettings, ShippedFileDescribesTheDefaultDevice) {
  std::vector<std::string> problems;
  const Settings s = load_settings(built_scanners_dir() / "VirtualScanner.ini", problems);
  // The message is streamed only when the check fails, so front() is read only when the list has
  // an entry.
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_TRUE(s.chain[0].has_value());
  const Device& d = *s.chain[0];
  const Device defaults;
  EXPECT_EQ(d.identifier, defaults.identifier);
  EXPECT_EQ(d.model, defaults.model);
  EXPECT_EQ(d.firmware, defaults.firmware);
  EXPECT_EQ(d.equipment_flags(), defaults.equipment_flags());
  EXPECT_EQ(d.max_width, defaults.max_width);
  EXPECT_EQ(d.max_length, defaults.max_length);
  EXPECT_EQ(d.depth_flags, defaults.depth_flags);
  EXPECT_EQ(d.driver_version, defaults.driver_version);
  for (size_t i = 1; i < s.chain.size(); ++i) EXPECT_FALSE(s.chain[i].has_value());
  EXPECT_FALSE(s.faults.paper_jam_at_start || s.faults.stop_at_start || s.faults.start_fails ||
               s.faults.open_fails || s.faults.too_few_lines || s.faults.health_check_fails ||
               s.faults.stop_after_lines.has_value());
  EXPECT_TRUE(s.page.image.empty());
}

}  // namespace
}  // namespace talvik::virtual_scanner::testing
