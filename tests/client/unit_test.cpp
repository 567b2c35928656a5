// Unit tests of the client library's pure pieces and of its exported ABI.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/info_texts.h"
#include "scanner_access/remote_answers.h"
#include "scanner_access/scan_request.h"

namespace talvik::client {
namespace {

namespace sm = talvik::scanner_manager;
using protocol::ScannerInfoRecord;
using protocol::ScanSettings;

// Lists the dynamic symbols that the built library named by TBROVIK32_SO defines, and compares
// them as a set with the fourteen names. Any extra export fails the test, as does any missing one.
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
    // Lines of nm output with fewer than three fields are skipped. The name is taken as the third
    // field.
    if (std::sscanf(line, "%63s %7s %255s", address, type, name) == 3) exported.insert(name);
  }
  // A nonzero status from pclose means nm itself failed, so an empty or partial set cannot pass as
  // a real comparison.
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(exported, expected);
}

// ---- time-out estimate ----

struct TimeoutCase {
  // Scan resolution in dots per inch. At 1000 dpi a width in thousandths of an inch equals its
  // pixel count.
  uint32_t dpi;
  uint16_t image_type;
  uint32_t width, height;  // thousandths of an inch
  // Both flags are passed straight through to extra_scan_time_ms and scan_timeouts.
  bool default_local;
  bool option;
  // Expected extra milliseconds, added to each base time.
  uint32_t extra;
};

class ScanTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ScanTimeoutTest, ExtraTime) {
  const auto& c = GetParam();
  ScanSettings s;
  s.resolution = c.dpi;
  s.image_type = c.image_type;
  // The area starts away from the origin, so the expectations only hold if the estimate works from
  // right minus left and bottom minus top.
  s.left = 100;
  s.top = 200;
  s.right = 100 + c.width;
  s.bottom = 200 + c.height;
  EXPECT_EQ(extra_scan_time_ms(s, c.default_local, c.option), c.extra);
  // The same extra is added to both base times: the 30000 response time and the 60000 start time.
  const auto t = scan_timeouts(s, 30000, 60000, c.default_local, c.option);
  EXPECT_EQ(t.response_ms, 30000 + c.extra);
  EXPECT_EQ(t.start_ms, 60000 + c.extra);
}

// At 600 dpi, 8500 by 11700 thousandths is 5100 by 7020 pixels. For grey that is 35.8 million, and
// tripled for colour it is about 107 million. The 1000 dpi rows step the width just past
// thresholds, so 4001 gives 30000 and 20001 gives 240000. With default_local, the large area gets
// 480000 whether option is set or not. At 100 dpi, no flag gives 0, option alone gives 330000 and
// default_local alone gives 240000.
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

// Left lies to the right of right, so the area counts as none, and even 1200 dpi colour gets no
// extra time.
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

using Block = std::array<uint8_t, 256>;
// Every block layout used below must fit inside the 256 bytes, so no view reads or writes past b.
static_assert(std::tuple_size_v<Block> >= sm::kLargestBlock);

// A zeroed block with only its code set, so every other field reads as zero.
Block block_of(uint16_t code) {
  Block b{};
  sm::BlockView(b.data()).set_code(code);
  return b;
}

// Each field gets a distinct value, so a field copied to the wrong place in ScanSettings shows up
// in the expectations.
Block start_block() {
  using L = sm::ScanLayout;
  Block b = block_of(sm::kStartScan);
  sm::ScanBlock v(b.data());
  v.set(L::kDataType, sm::kDataTypeColour);
  v.set(L::kBits, 16);
  v.set(L::kPassThrough[0], 0x11111111);
  v.set(L::kPassThrough[1], 0x22222222);
  v.set(L::kPassThrough[2], 0x33333333);
  v.set(L::kResolution, 300);
  v.set_area(10, 20, 8010, 9020);
  v.set(L::kToneSizeCode, sm::kFullToneTableCode);
  v.set(L::kPassThroughValue, 0xBEEF);
  return b;
}

TEST(ScanSettingsCopy, FieldsOfTheBlock) {
  auto b = start_block();
  ScanSettings setup;
  setup.file_mode = 1;
  setup.setup_value = 77;
  setup.resolution = 999;  // not a set-up field: must not survive
  // file_mode and setup_value come from setup. Everything else comes from the block, so the 999
  // resolution is replaced by 300.
  const auto s = settings_from_block(sm::ScanBlock(b.data()), setup);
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
  // The full tone table code yields 65536 entries. Mode flags were left at zero, which gives
  // mode_value 1.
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

// From the table: with 0x04 set, selector 1 gives source 1 and any other selector gives source 2,
// and 0x04 also suppresses option 0x02, as 0x06 shows. 0x02 gives option 1 and 0x08 gives option
// 2, and 0x0A shows 0x02 winning. 0x00 and 0x01 give nothing.
TEST(ScanSettingsCopy, SourceAndOptionFromFlags) {
  const FlagCase cases[] = {{0x04, 1, 1, 0}, {0x04, 0, 2, 0}, {0x04, 2, 2, 0},
                            {0x06, 1, 1, 0}, {0x02, 1, 0, 1}, {0x08, 0, 0, 2},
                            {0x0A, 0, 0, 1}, {0x00, 1, 0, 0}, {0x01, 1, 0, 0}};
  for (const auto& c : cases) {
    auto b = start_block();
    sm::ScanBlock v(b.data());
    // Only the low byte of the flags word counts.
    v.set(sm::ScanLayout::kScanFlags, static_cast<uint16_t>(0xFF00 | c.flags));
    v.set(sm::ScanLayout::kSourceSelector, c.selector);
    const auto s = settings_from_block(v, {});
    EXPECT_EQ(s.source_mode, c.source_mode) << int(c.flags) << "/" << int(c.selector);
    EXPECT_EQ(s.option, c.option) << int(c.flags);
  }
}

TEST(ScanSettingsCopy, ModeValueImageTypeAndToneEntries) {
  using L = sm::ScanLayout;
  // 0x100 gives 2 even with 0x80 also set, 0x80 alone gives 0, and other flags give 1.
  const std::pair<uint16_t, uint16_t> modes[] = {{0x100, 2}, {0x180, 2}, {0x80, 0}, {0x08, 1}, {0, 1}};
  for (const auto& [flags, value] : modes) {
    auto b = start_block();
    sm::ScanBlock v(b.data());
    v.set(L::kModeFlags, flags);
    EXPECT_EQ(settings_from_block(v, {}).mode_value, value) << flags;
  }
  const std::pair<uint16_t, uint16_t> types[] = {{1, 0}, {14, 1}, {3, 2}, {0, 2}};
  for (const auto& [data_type, type] : types) {
    auto b = start_block();
    sm::ScanBlock v(b.data());
    v.set(L::kDataType, data_type);
    EXPECT_EQ(settings_from_block(v, {}).image_type, type) << data_type;
  }
  // Entries are the code times 256, for example 255 gives 65280 and 0 gives none.
  const std::pair<uint16_t, uint32_t> tones[] = {{0, 0}, {1, 256}, {2, 512}, {128, 65536}, {255, 65280}};
  for (const auto& [code, entries] : tones) {
    auto b = start_block();
    sm::ScanBlock v(b.data());
    v.set(L::kToneSizeCode, code);
    EXPECT_EQ(settings_from_block(v, {}).tone_entries, entries) << code;
  }
}

// ---- answers from the ScannerInfoRecord ----

ScannerInfoRecord sample_record() {
  // Each field gets a distinct value, so each answer below can be traced to the record field it
  // came from.
  ScannerInfoRecord r;
  r.set_slot_index(3);
  r.set_device_id(0x01A5);
  r.set_model_name("Model X");
  r.set_chain_value(0x0102);
  r.set_default_scan_flags(22);
  r.set_capability_value(2);
  r.set_max_width(0x18500);  // low word 0x8500
  r.set_max_length(11700);
  r.set_optical_resolution(600);
  r.set_default_bits(24);
  r.set_depth_flags(26);
  r.set_option_value(1);
  r.set_extra_capabilities(28);
  r.set_default_data_type(30);
  r.set_max_pixels_per_line(32);
  r.set_max_lines(36);
  r.set_device_info(42);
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

TEST(RemoteAnswers, CapabilitiesAndTheAreaFlags) {
  using L = sm::CapabilitiesLayout;
  const auto r = sample_record();
  // Area flags pick the area: none gives the maximum width's low word and maximum length, 0x08 the
  // second area, and 0x10 the third. 0x18 shows 0x08 taking precedence.
  const std::tuple<uint16_t, uint16_t, uint16_t> areas[] = {
      {0, 0x8500, 11700}, {0x08, 8600, 14000}, {0x10, 8700, 11000}, {0x18, 8600, 14000}};
  for (const auto& [flags, width, length] : areas) {
    auto b = block_of(sm::kCapabilities);
    sm::CapabilitiesBlock v(b.data());
    // Lists 0 and 1 are prefilled with 9 and list 2 with 7, so the expectations show exactly which
    // entries the answer writes.
    std::array<uint32_t, 4> list0{}, list1{}, list3{};
    std::array<uint32_t, 2> list2{7, 7};
    list0.fill(9);
    list1.fill(9);
    v.set_pointer(L::kList[0], list0.data());
    v.set_pointer(L::kList[1], list1.data());
    v.set_pointer(L::kList[2], list2.data());
    v.set_pointer(L::kList[3], list3.data());
    v.set(L::kAreaFlags, flags);
    const auto answer = answer_from_record(b.data(), r);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 1);
    EXPECT_EQ(v.get(L::kAreaWidth), width) << flags;
    EXPECT_EQ(v.get(L::kAreaLength), length) << flags;
    EXPECT_EQ(v.get(L::kCapabilityValue), 2);
    EXPECT_EQ(v.get(L::kOpticalResolution), 600);
    EXPECT_EQ(v.get(L::kDepthFlags), 26);
    EXPECT_EQ(v.get(L::kRequestWord), 0x8B8D);
    EXPECT_EQ(v.get(L::kExtraCapabilities), 28);
    EXPECT_EQ(v.get(L::kResolutionLimitX), 600);
    EXPECT_EQ(v.get(L::kResolutionLimitY), 600);
    EXPECT_EQ(v.get(L::kWord70), 1);
    // The caller's list pointers are left as they were.
    EXPECT_EQ(v.pointer<uint32_t>(L::kList[3]), list3.data());
    EXPECT_EQ(list0[0], 0u);
    EXPECT_EQ(list0[1], 9u);  // one value only
    EXPECT_EQ(list1[0], 0u);
    EXPECT_EQ(list2[0], 0u);
    EXPECT_EQ(list2[1], 0u);
    // The optical resolution 600 is in the high half of the first entry of list 3.
    EXPECT_EQ(list3[0], (600u << 16) | 6);
  }
  // A block whose list pointers are all null still gets an answer.
  auto null_pointers = block_of(sm::kCapabilities);
  EXPECT_TRUE(answer_from_record(null_pointers.data(), r));
}

TEST(RemoteAnswers, AreaAndModes) {
  using L = sm::ScanLayout;
  auto b = block_of(sm::kAreaAndModes);
  sm::ScanBlock v(b.data());
  // A tone table pointer left in the block is cleared.
  v.set_pointer(L::kToneTable, b.data());
  ASSERT_EQ(answer_from_record(b.data(), sample_record())->status, 1);
  const std::pair<sm::U16, uint16_t> expected[] = {{L::kPixelsPerLine, 32},
                                                   {L::kLines, 36},
                                                   {L::kDataType, 30},
                                                   {L::kScanFlags, 22},
                                                   {L::kBits, 24},
                                                   {L::kLineartFlag, 7},
                                                   {L::kWord58, 5},
                                                   {L::kResolution, 600},
                                                   {L::kRight, 31},
                                                   {L::kBottom, 35},
                                                   {L::kWord84, 2},
                                                   {L::kWord86, 2},
                                                   {L::kModeFlags, 0x20},
                                                   {L::kDefaultResolutionX, 600},
                                                   {L::kDefaultResolutionY, 600}};
  for (const auto& [field, value] : expected) EXPECT_EQ(v.get(field), value) << field.i386;
  EXPECT_EQ(v.pointer<uint8_t>(L::kToneTable), nullptr);
}

TEST(RemoteAnswers, QueriesFromTheRecord) {
  using L = sm::SmallLayout;
  auto r = sample_record();
  // An answer word, or none (status only).
  struct Out {
    // Which answer field a case checks: a word, a dword, or neither when only the status matters.
    const sm::U16* word = nullptr;
    const sm::U32* dword = nullptr;
  };
  struct Case {
    uint16_t code;
    uint16_t mode;  // kMode, read by 22 only
    int32_t status;
    Out out;
    uint32_t out_value;
  };
  // With the sample record the slot count is 2 and mode bit 0x01 is set, so selecting a slot and
  // mode 1 succeed. Mode 2 fails with −1 but still writes 0 over the 0x55 fill. Codes 16, 12 and
  // 101 succeed with only a status.
  const Case cases[] = {{sm::kQueryOption, 0, 1, {}, 0},
                        {sm::kQueryFeeder, 0, 1, {nullptr, &sm::FeederLayout::kCapabilities}, 5},
                        {sm::kQueryDeviceInfo, 0, 1, {nullptr, &L::kDeviceInfo}, 42},
                        {sm::kSlotCount, 0, 1, {&L::kSlotCount}, 2},
                        {sm::kSelectSlot, 1, 1, {}, 0},
                        {sm::kQueryMode, 1, 1, {&L::kModeOffered}, 1},
                        {sm::kQueryMode, 2, -1, {&L::kModeOffered}, 0},
                        {sm::kDriverVersion, 0, 1, {&L::kDriverVersion}, 0x0305},
                        {16, 0, 1, {}, 0},
                        {12, 0, 1, {}, 0},
                        {101, 0, 1, {}, 0},
                        {sm::kNotOfferedRemotely, 0, -1, {}, 0}};
  for (const auto& c : cases) {
    // Every byte but the code and the mode is 0x55: an answer word left unwritten shows.
    Block b;
    b.fill(0x55);
    sm::SmallBlock v(b.data());
    v.set_code(c.code);
    v.set(L::kMode, c.mode);
    const auto answer = answer_from_record(b.data(), r);
    ASSERT_TRUE(answer) << c.code;
    EXPECT_EQ(answer->status, c.status) << c.code;
    if (c.out.word) {
      EXPECT_EQ(v.get(*c.out.word), c.out_value) << c.code;
    }
    if (c.out.dword) {
      EXPECT_EQ(v.get(*c.out.dword), c.out_value) << c.code;
    }
  }
  // Codes the function does not handle give no answer at all, rather than a failing status.
  EXPECT_FALSE(answer_from_record(block_of(7).data(), r));
  EXPECT_FALSE(answer_from_record(block_of(64533).data(), r));
}

// Each record value is changed so that its query fails.
TEST(RemoteAnswers, FailuresFromTheRecord) {
  auto r = sample_record();
  r.set_option_value(0);
  r.set_feeder_property(0);
  r.set_slot_count(1);
  r.set_mode_bits(0x02);
  r.set_driver_version(0);
  EXPECT_EQ(answer_from_record(block_of(sm::kQueryOption).data(), r)->status, -1);
  auto feeder = block_of(sm::kQueryFeeder);
  sm::FeederBlock f(feeder.data());
  f.set(sm::FeederLayout::kCapabilities, 99);
  // A feeder property of 0 is still a success, but it clears the capabilities dword that the
  // caller had set to 99.
  EXPECT_EQ(answer_from_record(feeder.data(), r)->status, 1);
  EXPECT_EQ(f.get(sm::FeederLayout::kCapabilities), 0u);
  // With only one slot, selecting one fails and names the illegal setting text.
  const auto select = answer_from_record(block_of(sm::kSelectSlot).data(), r);
  EXPECT_EQ(select->status, -1);
  EXPECT_EQ(select->error_text, kTextIllegalSetting);
  // Mode bits 0x02 turn the earlier outcomes round: mode 1 now fails and mode 2 succeeds.
  auto mode1 = block_of(sm::kQueryMode);
  sm::SmallBlock(mode1.data()).set(sm::SmallLayout::kMode, 1);
  EXPECT_EQ(answer_from_record(mode1.data(), r)->status, -1);
  auto mode2 = block_of(sm::kQueryMode);
  sm::SmallBlock(mode2.data()).set(sm::SmallLayout::kMode, 2);
  EXPECT_EQ(answer_from_record(mode2.data(), r)->status, 1);
  EXPECT_EQ(answer_from_record(block_of(sm::kDriverVersion).data(), r)->status, -1);
}

TEST(RemoteAnswers, OpenReportsSlotEquipmentAndFirmware) {
  using L = sm::OpenLayout;
  auto r = sample_record();
  // Equipment starts at 0x01. A feeder adds 0x40, an adapter 0x20, and flag80 adds 0x80, giving
  // 0xE1 for all three.
  const std::tuple<uint8_t, uint8_t, bool, uint16_t> cases[] = {
      {0, 0, false, 0x01}, {1, 0, false, 0x41}, {0, 1, false, 0x21}, {1, 1, true, 0xE1}};
  for (const auto& [feeder, adapter, flag80, equipment] : cases) {
    r.set_has_feeder(feeder);
    r.set_has_adapter(adapter);
    auto b = block_of(sm::kOpenScanner);
    sm::OpenBlock v(b.data());
    v.set(L::kOpenMode, sm::kOpenForScanning);
    answer_open(b.data(), r, flag80);
    EXPECT_EQ(v.get(L::kEquipment), equipment);
    EXPECT_EQ(v.get(L::kSlot), 3);
    EXPECT_EQ(v.get(L::kFirmware), 0x0102);
    // The open mode is reset to 0 and the list counts are fixed at 1, 1, 2, 2 whatever the record
    // holds.
    const std::pair<sm::U16, uint16_t> fixed[] = {{L::kOpenMode, 0},     {L::kListCount[0], 1},
                                                  {L::kListCount[1], 1}, {L::kListCount[2], 2},
                                                  {L::kListCount[3], 2}, {L::kReserved, 0}};
    for (const auto& [field, value] : fixed) EXPECT_EQ(v.get(field), value) << field.i386;
  }
}

// ---- chain table ----

TEST(ChainTable, AbsentHasMinusOneInAllSevenIdentifiers) {
  // The 0x55 fill shows any byte that the fill function leaves unwritten.
  std::array<uint8_t, kChainTableSize> chain;
  chain.fill(0x55);
  fill_chain_absent(chain.data());
  for (size_t i = 0; i < kChainEntries; ++i) EXPECT_EQ(chain_entry(chain.data(), i).identifier, -1) << i;
  const ChainEntry first = chain_entry(chain.data(), 0);
  EXPECT_EQ(first.model[0], 0);
  EXPECT_EQ(first.firmware, 0);
  EXPECT_EQ(first.options, 0);
}

// Only entry 0 comes from the record: the device id, model name, and chain value as firmware. All
// later entries read as absent.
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
  // With both feeder and adapter present, the options byte is 0x60.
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
  // Firmware 0x0102 is printed as the high byte, a point, then the low byte in two digits. Driver
  // 0x0305 becomes "3.05" and slot index 3 becomes "3".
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
  // A driver version of 0 gives an empty driver text, and equipment without feeder or adapter is
  // "Flatbed" alone.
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
  // The protocol version text is checked word for word.
  EXPECT_EQ(text(kTextProtocolVersion), "1091");
}

}  // namespace
}  // namespace talvik::client
