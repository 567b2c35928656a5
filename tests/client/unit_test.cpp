// Unit tests of the client library's pure pieces and of its exported ABI.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "common/command_block.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/info_texts.h"
#include "scanner_access/remote_answers.h"
#include "scanner_access/scan_request.h"

namespace talvik::client {
namespace {

namespace cb = talvik::command_block;
using protocol::ScannerInfoRecord;
using protocol::ScanSettings;

TEST(ClientExports, ExactlyTheFourteenFunctions) {
  const std::set<std::string> expected{
      "ScannerCall", "GetScsiChainInfo", "ShowScannerInfo",   "ShowScsiProbe",   "ShowInterfaceInfo",
      "GetErrorMsg", "AutoPaperDetect",  "vCheckPaperSensor", "NetworkInit",     "NetworkTerminate",
      "Refresh",     "AbortRefresh",     "GetScannerCount",   "GetScannerInfoAt"};
  FILE* nm = popen("nm -D --defined-only " TBROVIK32_SO, "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, nm)) {
    char address[64], type[8], name[256];
    if (std::sscanf(line, "%63s %7s %255s", address, type, name) == 3) exported.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(exported, expected);
}

// ---- time-out estimate ----

struct TimeoutCase {
  uint32_t dpi;
  uint16_t image_type;
  uint32_t width, height;  // thousandths of an inch
  bool default_local;
  bool option;
  uint32_t extra;
};

class ScanTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ScanTimeoutTest, ExtraTime) {
  const auto& c = GetParam();
  ScanSettings s;
  s.resolution = c.dpi;
  s.image_type = c.image_type;
  s.left = 100;
  s.top = 200;
  s.right = 100 + c.width;
  s.bottom = 200 + c.height;
  EXPECT_EQ(extra_scan_time_ms(s, c.default_local, c.option), c.extra);
  const auto t = scan_timeouts(s, 30000, 60000, c.default_local, c.option);
  EXPECT_EQ(t.response_ms, 30000 + c.extra);
  EXPECT_EQ(t.start_ms, 60000 + c.extra);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScanTimeoutTest,
    ::testing::Values(TimeoutCase{600, 1, 8500, 11700, false, false, 240000},  // S about 107 million
                      TimeoutCase{600, 1, 8500, 11700, false, true, 330000},
                      TimeoutCase{600, 1, 8500, 11700, true, false, 480000},
                      TimeoutCase{600, 1, 8500, 11700, true, true, 480000},
                      TimeoutCase{600, 2, 8500, 11700, false, false, 240000},  // any non-grey type counts 3
                      TimeoutCase{600, 0, 8500, 11700, false, false, 60000},   // grey: 35.8 million
                      TimeoutCase{1000, 0, 4000, 5000, false, false, 0},       // exactly 20 million
                      TimeoutCase{1000, 0, 4001, 5000, false, false, 30000},
                      TimeoutCase{1000, 0, 6001, 5000, false, false, 60000},
                      TimeoutCase{1000, 0, 8001, 5000, false, false, 90000},
                      TimeoutCase{1000, 0, 12001, 5000, false, false, 120000},
                      TimeoutCase{1000, 0, 16001, 5000, false, false, 180000},
                      TimeoutCase{1000, 0, 20001, 5000, false, false, 240000},
                      TimeoutCase{100, 1, 8500, 11700, false, false, 0},
                      TimeoutCase{100, 1, 8500, 11700, false, true, 330000},
                      TimeoutCase{100, 1, 8500, 11700, true, false, 240000}));

TEST(ScanTimeout, InvertedAreaEarnsNothing) {
  ScanSettings s;
  s.resolution = 1200;
  s.image_type = 1;
  s.left = 8000;
  s.right = 100;
  s.top = 0;
  s.bottom = 11000;
  EXPECT_EQ(extra_scan_time_ms(s, false, false), 0u);
}

// ---- ScanSettings from a start block ----

std::array<uint8_t, 256> start_block() {
  std::array<uint8_t, 256> b{};
  cb::set_u16(b.data(), 0, 3);
  cb::set_u16(b.data(), 50, 14);
  cb::set_u16(b.data(), 54, 16);
  cb::set_u32(b.data(), 38, 0x11111111);
  cb::set_u32(b.data(), 42, 0x22222222);
  cb::set_u32(b.data(), 46, 0x33333333);
  cb::set_u16(b.data(), 66, 300);
  cb::set_u16(b.data(), 68, 10);
  cb::set_u16(b.data(), 70, 20);
  cb::set_u16(b.data(), 72, 8010);
  cb::set_u16(b.data(), 74, 9020);
  cb::set_u16(b.data(), 94, 128);
  cb::set_u16(b.data(), 104, 0xBEEF);
  return b;
}

TEST(ScanSettingsCopy, FieldsOfTheBlock) {
  auto b = start_block();
  ScanSettings setup;
  setup.file_mode = 1;
  setup.setup_value = 77;
  setup.resolution = 999;  // not a set-up field: must not survive
  const auto s = settings_from_block(b.data(), setup);
  EXPECT_EQ(s.resolution, 300u);
  EXPECT_EQ(s.bits_per_channel, 16);
  EXPECT_EQ(s.image_type, 1);
  EXPECT_EQ(s.file_mode, 1);
  EXPECT_EQ(s.setup_value, 77);
  EXPECT_EQ(s.left, 10u);
  EXPECT_EQ(s.top, 20u);
  EXPECT_EQ(s.right, 8010u);
  EXPECT_EQ(s.bottom, 9020u);
  EXPECT_EQ(s.pass_through, (std::array<uint32_t, 3>{0x11111111, 0x22222222, 0x33333333}));
  EXPECT_EQ(s.tone_entries, 65536u);
  EXPECT_EQ(s.pass_through_value, 0xBEEF);
  EXPECT_EQ(s.mode_value, 1);
  EXPECT_TRUE(s.computer_name.empty());
}

struct FlagCase {
  uint8_t flags;
  uint8_t selector;
  uint16_t source_mode;
  uint8_t option;
};

TEST(ScanSettingsCopy, SourceAndOptionFromFlags) {
  const FlagCase cases[] = {{0x04, 1, 1, 0}, {0x04, 0, 2, 0}, {0x04, 2, 2, 0},
                            {0x06, 1, 1, 0}, {0x02, 1, 0, 1}, {0x08, 0, 0, 2},
                            {0x0A, 0, 0, 1}, {0x00, 1, 0, 0}, {0x01, 1, 0, 0}};
  for (const auto& c : cases) {
    auto b = start_block();
    b[52] = c.flags;
    b[106] = c.selector;
    const auto s = settings_from_block(b.data(), {});
    EXPECT_EQ(s.source_mode, c.source_mode) << int(c.flags) << "/" << int(c.selector);
    EXPECT_EQ(s.option, c.option) << int(c.flags);
  }
}

TEST(ScanSettingsCopy, ModeValueImageTypeAndToneEntries) {
  const std::pair<uint16_t, uint16_t> modes[] = {{0x100, 2}, {0x180, 2}, {0x80, 0}, {0x08, 1}, {0, 1}};
  for (const auto& [flags, value] : modes) {
    auto b = start_block();
    cb::set_u16(b.data(), 88, flags);
    EXPECT_EQ(settings_from_block(b.data(), {}).mode_value, value) << flags;
  }
  const std::pair<uint16_t, uint16_t> types[] = {{1, 0}, {14, 1}, {3, 2}, {0, 2}};
  for (const auto& [data_type, type] : types) {
    auto b = start_block();
    cb::set_u16(b.data(), 50, data_type);
    EXPECT_EQ(settings_from_block(b.data(), {}).image_type, type) << data_type;
  }
  const std::pair<uint16_t, uint32_t> tones[] = {{0, 0}, {1, 256}, {2, 512}, {128, 65536}, {255, 65280}};
  for (const auto& [code, entries] : tones) {
    auto b = start_block();
    cb::set_u16(b.data(), 94, code);
    EXPECT_EQ(settings_from_block(b.data(), {}).tone_entries, entries) << code;
  }
}

// ---- answers from the ScannerInfoRecord ----

ScannerInfoRecord sample_record() {
  ScannerInfoRecord r;
  r.set_slot_index(3);
  r.set_device_id(0x01A5);
  r.set_model_name("Model X");
  r.set_chain_value(0x0102);
  r.set_prop22(22);
  r.set_prop2(2);
  r.set_max_width(0x18500);  // low word 0x8500
  r.set_max_length(11700);
  r.set_optical_resolution(600);
  r.set_prop24(24);
  r.set_prop26(26);
  r.set_option_value(1);
  r.set_prop28(28);
  r.set_prop30(30);
  r.set_prop32(32);
  r.set_prop36(36);
  r.set_prop42(42);
  r.set_second_area_width(8600);
  r.set_second_area_length(14000);
  r.set_slot_count(2);
  r.set_mode_bits(0x01);
  r.set_third_area_width(8700);
  r.set_third_area_length(11000);
  r.set_driver_version(0x0305);
  r.set_feeder_property(1);
  r.set_has_feeder(1);
  return r;
}

using Block = std::array<uint8_t, 256>;

Block block_of(uint16_t code) {
  Block b{};
  cb::set_function_code(b.data(), code);
  return b;
}

TEST(RemoteAnswers, CapabilitiesAndTheAreaFlags) {
  const auto r = sample_record();
  const std::tuple<uint16_t, uint16_t, uint16_t> areas[] = {
      {0, 0x8500, 11700}, {0x08, 8600, 14000}, {0x10, 8700, 11000}, {0x18, 8600, 14000}};
  for (const auto& [flags, width, length] : areas) {
    auto b = block_of(1);
    std::array<uint32_t, 4> p14{}, p18{}, p26{};
    std::array<uint32_t, 2> p22{7, 7};
    p14.fill(9);
    p18.fill(9);
    cb::set_ptr(b.data(), 14, p14.data());
    cb::set_ptr(b.data(), 18, p18.data());
    cb::set_ptr(b.data(), 22, p22.data());
    cb::set_ptr(b.data(), 26, p26.data());
    cb::set_u16(b.data(), 34, flags);
    const auto answer = answer_from_record(b.data(), r);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 1);
    EXPECT_EQ(cb::get_u16(b.data(), 50), width) << flags;
    EXPECT_EQ(cb::get_u16(b.data(), 52), length) << flags;
    EXPECT_EQ(cb::get_u16(b.data(), 10), 2);
    EXPECT_EQ(cb::get_u16(b.data(), 30), 600);
    EXPECT_EQ(cb::get_u16(b.data(), 36), 26);
    EXPECT_EQ(cb::get_u16(b.data(), 60), 0x8B8D);
    EXPECT_EQ(cb::get_u16(b.data(), 62), 28);
    EXPECT_EQ(cb::get_u16(b.data(), 64), 600);
    EXPECT_EQ(cb::get_u16(b.data(), 70), 1);
    EXPECT_EQ(p14[0], 0u);
    EXPECT_EQ(p14[1], 9u);  // one value only
    EXPECT_EQ(p18[0], 0u);
    EXPECT_EQ(p22[0], 0u);
    EXPECT_EQ(p22[1], 0u);
    EXPECT_EQ(p26[0], (600u << 16) | 6);
  }
  auto null_pointers = block_of(1);
  EXPECT_TRUE(answer_from_record(null_pointers.data(), r));
}

TEST(RemoteAnswers, AreaAndModes) {
  auto b = block_of(2);
  ASSERT_EQ(answer_from_record(b.data(), sample_record())->status, 1);
  const std::pair<size_t, uint16_t> expected[] = {{10, 32}, {12, 36}, {50, 30},   {52, 22},   {54, 24},
                                                  {56, 7},  {58, 5},  {66, 600},  {72, 31},   {74, 35},
                                                  {84, 2},  {86, 2},  {88, 0x20}, {100, 600}, {102, 600}};
  for (const auto& [offset, value] : expected) EXPECT_EQ(cb::get_u16(b.data(), offset), value) << offset;
}

TEST(RemoteAnswers, QueriesFromTheRecord) {
  auto r = sample_record();
  struct Case {
    uint16_t code;
    uint16_t in10;
    int32_t status;
    size_t out_offset;
    uint32_t out_value;
  };
  const Case cases[] = {{8, 0, 1, 0, 0},  {10, 0, 1, 14, 5}, {18, 0, 1, 10, 42}, {20, 0, 1, 12, 2},
                        {21, 1, 1, 0, 0}, {22, 1, 1, 12, 1}, {22, 2, -1, 12, 0}, {33, 0, 1, 10, 0x0305},
                        {16, 0, 1, 0, 0}, {12, 0, 1, 0, 0},  {101, 0, 1, 0, 0},  {6, 0, -1, 0, 0}};
  for (const auto& c : cases) {
    auto b = block_of(c.code);
    cb::set_u16(b.data(), 10, c.in10);
    cb::set_u16(b.data(), 12, 0x5555);
    const auto answer = answer_from_record(b.data(), r);
    ASSERT_TRUE(answer) << c.code;
    EXPECT_EQ(answer->status, c.status) << c.code;
    if (c.out_offset == 14 || (c.code == 18)) {
      EXPECT_EQ(cb::get_u32(b.data(), c.out_offset), c.out_value) << c.code;
    } else if (c.out_offset) {
      EXPECT_EQ(cb::get_u16(b.data(), c.out_offset), c.out_value) << c.code;
    }
  }
  EXPECT_FALSE(answer_from_record(block_of(7).data(), r));
  EXPECT_FALSE(answer_from_record(block_of(64533).data(), r));
}

TEST(RemoteAnswers, FailuresFromTheRecord) {
  auto r = sample_record();
  r.set_option_value(0);
  r.set_feeder_property(0);
  r.set_slot_count(1);
  r.set_mode_bits(0x02);
  r.set_driver_version(0);
  EXPECT_EQ(answer_from_record(block_of(8).data(), r)->status, -1);
  auto feeder = block_of(10);
  cb::set_u32(feeder.data(), 14, 99);
  EXPECT_EQ(answer_from_record(feeder.data(), r)->status, 1);
  EXPECT_EQ(cb::get_u32(feeder.data(), 14), 0u);
  const auto select = answer_from_record(block_of(21).data(), r);
  EXPECT_EQ(select->status, -1);
  EXPECT_EQ(select->error_text, kTextIllegalSetting);
  auto mode1 = block_of(22);
  cb::set_u16(mode1.data(), 10, 1);
  EXPECT_EQ(answer_from_record(mode1.data(), r)->status, -1);
  auto mode2 = block_of(22);
  cb::set_u16(mode2.data(), 10, 2);
  EXPECT_EQ(answer_from_record(mode2.data(), r)->status, 1);
  EXPECT_EQ(answer_from_record(block_of(33).data(), r)->status, -1);
}

TEST(RemoteAnswers, OpenReportsSlotEquipmentAndFirmware) {
  auto r = sample_record();
  const std::tuple<uint8_t, uint8_t, bool, uint16_t> cases[] = {
      {0, 0, false, 0x01}, {1, 0, false, 0x41}, {0, 1, false, 0x21}, {1, 1, true, 0xE1}};
  for (const auto& [feeder, adapter, flag80, equipment] : cases) {
    r.set_has_feeder(feeder);
    r.set_has_adapter(adapter);
    auto b = block_of(0);
    answer_open(b.data(), r, flag80);
    EXPECT_EQ(cb::get_u16(b.data(), 16), equipment);
    EXPECT_EQ(cb::get_u16(b.data(), 12), 3);
    EXPECT_EQ(cb::get_u16(b.data(), 18), 0x0102);
    const std::pair<size_t, uint16_t> fixed[] = {{20, 0}, {22, 1}, {24, 1}, {26, 2}, {28, 2}, {30, 0}};
    for (const auto& [offset, value] : fixed) EXPECT_EQ(cb::get_u16(b.data(), offset), value);
  }
}

// ---- chain table ----

TEST(ChainTable, AbsentHasMinusOneInAllSevenIdentifiers) {
  std::array<uint8_t, kChainTableSize> chain;
  chain.fill(0x55);
  fill_chain_absent(chain.data());
  for (size_t i = 0; i < kChainEntries; ++i) EXPECT_EQ(chain_entry(chain.data(), i).identifier, -1) << i;
  const ChainEntry first = chain_entry(chain.data(), 0);
  EXPECT_EQ(first.model[0], 0);
  EXPECT_EQ(first.firmware, 0);
  EXPECT_EQ(first.options, 0);
}

TEST(ChainTable, RemoteEntryZeroFromTheRecord) {
  auto r = sample_record();
  r.set_has_adapter(1);
  std::array<uint8_t, kChainTableSize> chain;
  chain.fill(0x55);
  fill_chain_remote(chain.data(), r);
  const ChainEntry first = chain_entry(chain.data(), 0);
  EXPECT_EQ(first.identifier, 0x01A5);
  EXPECT_STREQ(first.model, "Model X");
  EXPECT_EQ(first.firmware, 0x0102);
  EXPECT_EQ(first.options, 0x60);
  for (size_t i = 1; i < kChainEntries; ++i) {
    const ChainEntry e = chain_entry(chain.data(), i);
    EXPECT_EQ(e.identifier, -1);
    EXPECT_EQ(e.model[0], 0);
    EXPECT_EQ(e.firmware, 0);
  }
}

// ---- texts of the information windows ----

TEST(InfoTexts, EquipmentFirmwareAndDriver) {
  auto r = sample_record();
  r.set_has_feeder(1);
  r.set_has_adapter(1);
  auto t = scanner_info_texts(r);
  EXPECT_EQ(t.equipment, "Flatbed, ADF, TMA");
  EXPECT_EQ(t.firmware, "1.02");
  EXPECT_EQ(t.driver, "3.05");
  EXPECT_EQ(t.scanner_id, "3");
  r.set_has_feeder(0);
  r.set_has_adapter(0);
  r.set_driver_version(0);
  t = scanner_info_texts(r);
  EXPECT_EQ(t.equipment, "Flatbed");
  EXPECT_EQ(t.driver, "");
}

TEST(ClientStrings, ErrorTextsFitTheCallersBuffer) {
  // GetErrorMsg callers give 39 bytes: every text it can return must fit.
  for (unsigned id : {118u, 126u, 127u, 128u, 129u, 134u, 135u, 136u, 148u}) {
    EXPECT_FALSE(text(id).empty()) << id;
    EXPECT_LE(text(id).size(), kErrorTextMax) << id;
  }
  EXPECT_EQ(text(kTextProtocolVersion), "1091");
}

}  // namespace
}  // namespace talvik::client
