// The virtual scanner through its exports: chain, open, queries, faults and
// progress callbacks.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/virtual_scanner/scanner_library.h"
#include "virtual_scanner/chart.h"

namespace talvik::virtual_scanner::testing {
namespace {

// Two device sections whose numbers pick their chain positions, 2 and 5. Device2 turns the feeder
// off and the adapter on. Device5 has no Feeder key, yet it reports kOptionFeeder. Device5 also
// sets three slots, ModeBits=2, and zero for the driver version and option value, which the
// DeviceValues test relies on.
const char* const kTwoDevices = R"(
[Device2]
Identifier=0x0033
Model=Second Scanner
Firmware=0x0201
Feeder=0
Adapter=1
[Device5]
Identifier=0x1234
Model=Fifth
Slots=3
ModeBits=2
DriverVersion=0
OptionValue=0
)";

// With no settings text the helper writes no VirtualScanner.ini. Position 0 then holds the
// built-in device, and every later position reads kNoDevice.
TEST(Chain, DefaultDeviceWithoutSettingsFile) {
  ScannerLibrary scanner;
  const auto chain = scanner.chain();
  EXPECT_EQ(chain[0].identifier, 0x01A5);
  EXPECT_STREQ(chain[0].model, "VirtualFlatbed 1200");
  EXPECT_EQ(chain[0].firmware, 0x0102);
  EXPECT_EQ(chain[0].options, kOptionFeeder);
  for (size_t i = 1; i < kChainEntries; ++i) EXPECT_EQ(chain[i].identifier, kNoDevice) << i;
}

TEST(Chain, PositionsFromSettings) {
  ScannerLibrary scanner(kTwoDevices);
  const auto chain = scanner.chain();
  // Positions without a DeviceN section stay empty, even between and before the configured ones.
  for (size_t i : {0, 1, 3, 4, 6}) EXPECT_EQ(chain[i].identifier, kNoDevice) << i;
  EXPECT_EQ(chain[2].identifier, 0x33);
  EXPECT_STREQ(chain[2].model, "Second Scanner");
  EXPECT_EQ(chain[2].firmware, 0x0201);
  EXPECT_EQ(chain[2].options, kOptionAdapter);
  EXPECT_EQ(chain[5].identifier, 0x1234);
  EXPECT_EQ(chain[5].options, kOptionFeeder);
  // The model is a fixed-size field. "Fifth" has five characters, so the first zero at index 5
  // shows the name is followed by zero padding rather than leftover bytes.
  EXPECT_EQ(std::string(chain[5].model, sizeof chain[5].model).find('\0'), 5u) << "name padded with zeros";
}

// Present=0 removes even the built-in device, so every position is empty.
TEST(Chain, EmptyChainAndRereadWithoutReload) {
  ScannerLibrary scanner("[Device0]\nPresent=0\n");
  for (const auto& entry : scanner.chain()) EXPECT_EQ(entry.identifier, kNoDevice);
  // The library is not reloaded here: the chain export reads the settings file again on each call,
  // so position 3 shows the new identifier.
  scanner.write_settings("[Device3]\nIdentifier=7\n");
  EXPECT_EQ(scanner.chain()[3].identifier, 7);
}

// Every field of an answer (one that a caller left nonzero is overwritten).
struct AnswerField {
  // Printed only when the comparison for this field fails.
  const char* name;
  sm::U16 field;
  uint16_t value;
};

// Reads each listed field from the block and compares it with the expected value, labelling any
// mismatch with the field's name.
void expect_answer(const Block& b, std::initializer_list<AnswerField> fields) {
  for (const auto& f : fields) EXPECT_EQ(b.get(f.field), f.value) << f.name;
}

TEST(Open, AnswersFieldsOfTheDevice) {
  ScannerLibrary scanner;
  const Block b = scanner.open();
  // Asserted rather than expected, because the field checks below mean nothing after a failed
  // open.
  ASSERT_EQ(b.status(), sm::kStatusOk);
  using O = sm::OpenBlock;
  // The equipment word is 0x01 | 0x04 combined with the device's option bits, here the feeder of
  // the built-in device.
  expect_answer(b, {{"slot", O::kSlot, 0},
                    {"equipment", O::kEquipment, 0x01 | 0x04 | kOptionFeeder},
                    {"firmware", O::kFirmware, 0x0102},
                    {"open mode", O::kOpenMode, 0},
                    {"list 0", O::kListCount[0], 1},
                    {"list 1", O::kListCount[1], 1},
                    {"list 2", O::kListCount[2], 2},
                    {"list 3", O::kListCount[3], 2},
                    {"reserved", O::kReserved, 0}});
}

TEST(Open, RefusesWrongDeviceCodeAndEmptyPosition) {
  ScannerLibrary scanner(kTwoDevices);
  using O = sm::OpenBlock;
  // Position 2 holds identifier 0x33, but the code is built from 0x34. Its low byte differs, and
  // the DeviceCode test shows that such codes differ, so the open fails.
  Block wrong(sm::kOpenScanner);
  wrong.set(O::kSlot, 2).set(O::kDeviceCode, sm::device_code(0x34));
  EXPECT_EQ(scanner.call(wrong), sm::kStatusFailed);
  // Asked with kStatusFailed, the text describes the failure just seen.
  EXPECT_EQ(scanner.error_text(sm::kStatusFailed), "Wrong device code.");
  Block empty(sm::kOpenScanner);
  // Position 1 is empty, so even the device code of a configured identifier is refused there.
  empty.set(O::kSlot, 1).set(O::kDeviceCode, sm::device_code(0x33));
  EXPECT_EQ(scanner.call(empty), sm::kStatusFailed);
  Block beyond(sm::kOpenScanner);
  // Slot 7, with no device code set at all, is refused too.
  beyond.set(O::kSlot, 7);
  EXPECT_EQ(scanner.call(beyond), sm::kStatusFailed);
  // The helper takes the identifier at position 2 from the chain, so the code matches and the
  // adapter bit shows in the equipment word.
  const Block right = scanner.open(2);
  EXPECT_EQ(right.status(), sm::kStatusOk);
  EXPECT_EQ(right.get(O::kEquipment), 0x01 | 0x04 | kOptionAdapter);
}

TEST(DeviceCode, DependsOnlyOnTheLowByteAndDiffersPerByte) {
  // 0x01A5 and 0x7FA5 share the low byte 0xA5, so their codes must be equal.
  EXPECT_EQ(sm::device_code(0x01A5), sm::device_code(0x7FA5));
  // Indexed by the full 16-bit code, so any collision among the 256 low bytes is caught.
  std::vector<bool> seen(65536);
  for (int low = 0; low < 256; ++low) {
    const uint16_t code = sm::device_code(low);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(seen[code]) << low;
    seen[code] = true;
  }
}

TEST(Queries, NeedAnOpenScanner) {
  ScannerLibrary scanner;
  for (uint16_t code :
       {sm::kCapabilities, sm::kAreaAndModes, sm::kStartScan, sm::kQueryMode, sm::kSlotCount}) {
    // The bare block from call(code) carries no open scanner, and each of these codes must fail.
    EXPECT_EQ(scanner.call(code), sm::kStatusFailed) << code;
  }
  // Code 0 also yields the text of the last failure.
  EXPECT_EQ(scanner.error_text(0), "Scanner not opened.");
  // Reading fails too, with a null buffer and no scan started.
  EXPECT_EQ(scanner.call(sm::kReadLines), sm::kStatusFailed);
}

struct AreaCase {
  // The area flags sent in the request, and the width and length the answer must report for them.
  uint16_t flags;
  uint16_t width, length;
};

class CapabilityAreas : public ::testing::TestWithParam<AreaCase> {};

TEST_P(CapabilityAreas, AreaChosenByFlagsAndListsFilled) {
  // Adds a third area of 4000 by 5000 and depth flags that the answer must echo.
  ScannerLibrary scanner("[Device0]\nThirdWidth=4000\nThirdLength=5000\nDepthFlags=0x0080\n");
  scanner.open();
  // Sentinels. The two all-ones words must come back zero, and the equal range 9,9 must be
  // rewritten so that range[0] < range[1]. resolutions[1] must keep 0xEEEEEEEE, which proves only
  // one entry is written.
  uint32_t unused = 0xFFFFFFFF, other = 0xFFFFFFFF, range[2] = {9, 9}, resolutions[2] = {0, 0xEEEEEEEE};
  using C = sm::CapabilitiesBlock;
  Block b(sm::kCapabilities);
  // The 0x5A fill also overwrites the function code, so the code is set again on the next line.
  b.bytes.assign(b.bytes.size(), 0x5A);  // every answer field is written
  b.as<>().set_code(sm::kCapabilities);
  b.set(C::kAreaFlags, GetParam().flags);
  b.set_pointer(C::kList[0], &unused).set_pointer(C::kList[1], &other);
  b.set_pointer(C::kList[2], range).set_pointer(C::kList[3], resolutions);
  ASSERT_EQ(scanner.call(b), sm::kStatusOk);
  // The device's values and the fixed words, as every manager answers.
  expect_answer(b, {{"capability value", C::kCapabilityValue, 1},
                    {"version", C::kVersion, 1},
                    {"optical resolution", C::kOpticalResolution, 1200},
                    {"word 32", C::kWord32, 15},
                    {"area flags (kept)", C::kAreaFlags, GetParam().flags},
                    {"depth flags", C::kDepthFlags, 0x0080},
                    {"word 38", C::kWord38, 7},
                    {"word 44", C::kWord44, 8},
                    {"word 46", C::kWord46, 0},
                    {"word 48", C::kWord48, 0},
                    {"area width", C::kAreaWidth, GetParam().width},
                    {"area length", C::kAreaLength, GetParam().length},
                    {"word 54", C::kWord54, 0},
                    {"word 56", C::kWord56, 31},
                    {"word 58", C::kWord58, 2},
                    {"request word", C::kRequestWord, 0x8B8D},
                    {"extra capabilities", C::kExtraCapabilities, 0},
                    {"limit x", C::kResolutionLimitX, 1200},
                    {"limit y", C::kResolutionLimitY, 1200},
                    {"word 68", C::kWord68, 0},
                    {"word 70", C::kWord70, 1}});
  // Checked on its own; it too must be zeroed over the 0x5A fill.
  EXPECT_EQ(b.get(C::kWord40), 0u);
  EXPECT_EQ(b.as<C>().pointer<void>(C::kList[3]), resolutions) << "the caller's pointers are left alone";
  EXPECT_EQ(unused, 0u);
  EXPECT_EQ(other, 0u);
  EXPECT_LT(range[0], range[1]) << "range of the pass-through values";
  // 1200 sits in the high 16 bits and 6 in the low 16: (1200 << 16) | 6 = 78643206.
  EXPECT_EQ(resolutions[0], (1200u << 16) | 6);
  EXPECT_EQ(resolutions[1], 0xEEEEEEEE) << "only one entry in the resolution list";
}

// Flag 1 gives 8500 by 11690, flag 8 gives 8500 by 14000, and flag 16 gives the third area from
// the settings. With 8 | 16, flag 8 wins and the answer is 8500 by 14000.
INSTANTIATE_TEST_SUITE_P(Flags, CapabilityAreas,
                         ::testing::Values(AreaCase{1, 8500, 11690}, AreaCase{8, 8500, 14000},
                                           AreaCase{16, 4000, 5000}, AreaCase{8 | 16, 8500, 14000}));

TEST(AreaAndModes, ProposesTheWholeGlass) {
  ScannerLibrary scanner;
  scanner.open();
  using S = sm::ScanBlock;
  Block b(sm::kAreaAndModes);
  b.bytes.assign(b.bytes.size(), 0x5A);  // every answer field is written
  b.as<>().set_code(sm::kAreaAndModes);
  // A snapshot of the caller's 0x5A bytes from the pass-through value to the end, compared after
  // the call.
  const std::vector<uint8_t> caller_part(b.bytes.begin() + sm::offset_of(S::kPassThroughValue),
                                         b.bytes.end());
  ASSERT_EQ(scanner.call(b), sm::kStatusOk);
  // Right and bottom are inclusive edges: 8500 pixels give right 8499, and 11690 lines give bottom
  // 11689.
  expect_answer(b, {{"width", S::kPixelsPerLine, 8500},
                    {"length", S::kLines, 11690},
                    {"data type", S::kDataType, sm::kDataTypeColour},
                    {"scan flags", S::kScanFlags, 0},
                    {"bits", S::kBits, 8},
                    {"lineart flag", S::kLineartFlag, 7},
                    {"word 58", S::kWord58, 5},
                    {"word 60", S::kWord60, 0},
                    {"resolution", S::kResolution, 1200},
                    {"left", S::kLeft, 0},
                    {"top", S::kTop, 0},
                    {"right", S::kRight, 8499},
                    {"bottom", S::kBottom, 11689},
                    {"word 76", S::kWord76, 0},
                    {"word 82", S::kWord82, 0},
                    {"word 84", S::kWord84, 2},
                    {"word 86", S::kWord86, 2},
                    {"mode flags", S::kModeFlags, sm::kModeDefault},
                    {"tone size code", S::kToneSizeCode, 0},
                    {"default x", S::kDefaultResolutionX, 1200},
                    {"default y", S::kDefaultResolutionY, 1200}});
  // The 32-bit words must be zeroed over the fill.
  for (const sm::U32 word : {S::kWord62, S::kWord78, S::kWord90}) EXPECT_EQ(b.get(word), 0u);
  EXPECT_EQ(b.as<S>().pointer<void>(S::kToneTable), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + sm::offset_of(S::kPassThroughValue), b.bytes.end()),
            caller_part)
      << "the pass-through value, the source selector and beyond stay the caller's";
}

TEST(Queries, DeviceValues) {
  ScannerLibrary scanner(kTwoDevices);
  // Position 5 holds Slots=3, ModeBits=2, DriverVersion=0 and OptionValue=0.
  scanner.open(5);
  using Q = sm::SmallBlock;
  Block slots(sm::kSlotCount);
  EXPECT_EQ(scanner.call(slots), sm::kStatusOk);
  EXPECT_EQ(slots.get(Q::kSlotCount), 3);
  // The zero values in the settings make both queries fail for this device.
  EXPECT_EQ(scanner.call(sm::kQueryOption), sm::kStatusFailed);
  EXPECT_EQ(scanner.call(sm::kDriverVersion), sm::kStatusFailed);
  Block select(sm::kSelectSlot);
  // With three slots, slot 2 is accepted and slot 3 is refused.
  EXPECT_EQ(scanner.call(select.set(Q::kSlot, 2)), sm::kStatusOk);
  EXPECT_EQ(scanner.call(select.set(Q::kSlot, 3)), sm::kStatusFailed);
  Block mode1(sm::kQueryMode), mode2(sm::kQueryMode);
  // A refused mode also answers zero in kModeOffered.
  EXPECT_EQ(scanner.call(mode1.set(Q::kMode, 1)), sm::kStatusFailed);
  EXPECT_EQ(mode1.get(Q::kModeOffered), 0);
  EXPECT_EQ(scanner.call(mode2.set(Q::kMode, 2)), sm::kStatusOk);
  EXPECT_EQ(mode2.get(Q::kModeOffered), 1);

  // Opening another position replaces the open device for the following calls.
  scanner.open(2);
  Block feeder(sm::kQueryFeeder);
  EXPECT_EQ(scanner.call(feeder), sm::kStatusOk);
  EXPECT_EQ(feeder.get(sm::FeederBlock::kCapabilities), 0u) << "no feeder at position 2";
  Block version(sm::kDriverVersion);
  EXPECT_EQ(scanner.call(version), sm::kStatusOk);
  // Device2 has no DriverVersion key, and it answers 0x0100.
  EXPECT_EQ(version.get(Q::kDriverVersion), 0x0100);
  EXPECT_EQ(scanner.call(sm::kQueryOption), sm::kStatusOk);
  // Device2 reports one slot, and selecting even slot 0 fails with "Illegal setting."
  EXPECT_EQ(scanner.call(select.set(Q::kSlot, 0)), sm::kStatusFailed) << "one slot only";
  EXPECT_EQ(scanner.error_text(sm::kStatusFailed), "Illegal setting.");
}

TEST(Queries, FunctionCodesWithoutDevice) {
  ScannerLibrary scanner;
  // These codes succeed without an open scanner. The next loop lists codes that fail.
  for (uint16_t code : {12, 13, 15, 16, 17, 99, 100, 101, 5, 9, 11, 23}) {
    EXPECT_EQ(scanner.call(code), sm::kStatusOk) << code;
  }
  for (uint16_t code : {6, 7, 19, 64533}) EXPECT_EQ(scanner.call(code), sm::kStatusFailed) << code;
  // The last call, code 64533, leaves this text.
  EXPECT_EQ(scanner.error_text(0), "Unknown function code.");
}

TEST(Queries, StoredCallerDataComesBack) {
  ScannerLibrary scanner;
  uint8_t data[32], result[34];
  // i * 7 + 1 gives 1, 8, 15 and so on, distinct for all 32 bytes, so dropped or reordered bytes
  // show.
  for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  std::memset(result, 0xEE, sizeof result);
  using Q = sm::SmallBlock;
  Block put(sm::kStoreCallerData), get(sm::kFetchCallerData);
  EXPECT_EQ(scanner.call(put.set(Q::kCallerDataSize, 32).set_pointer(Q::kCallerData, data)), sm::kStatusOk);
  EXPECT_EQ(scanner.call(get.set_pointer(Q::kCallerResult, result)), sm::kStatusOk);
  EXPECT_EQ(std::memcmp(data, result, 32), 0);
  // The result buffer is two bytes longer than the data. Byte 32 keeping 0xEE shows that exactly
  // 32 bytes were copied back.
  EXPECT_EQ(result[32], 0xEE);
  // Bare blocks leave both pointers zero, so each call must fail.
  EXPECT_EQ(scanner.call(sm::kFetchCallerData), sm::kStatusFailed) << "null result pointer";
  EXPECT_EQ(scanner.call(sm::kStoreCallerData), sm::kStatusFailed) << "null data pointer";
}

// Every function code stays inside the block size callers are told to pass.
TEST(BlockSize, NothingWrittenBeyondTheFieldsOfTheCode) {
  ScannerLibrary scanner;
  // Taken from the chain so that the open in the loop succeeds.
  const uint16_t identifier_code = sm::device_code(scanner.chain()[0].identifier);
  std::vector<uint8_t> line(300 * 10);
  uint8_t data[32] = {};
  // Guard bytes appended after each code's minimum size.
  constexpr size_t kTail = 32;
  // The codes run in this order on one library, so state left by one call, such as an open scanner
  // or a started scan, is seen by the later ones.
  const uint16_t codes[] = {0, 1, 2, 8, 9, 10, 11, 18, 20, 21, 22, 23, 24, 25, 33, 3, 29, 4, 5};
  for (const uint16_t code : codes) {
    const size_t size = sm::min_block_size(code);
    ASSERT_LE(size, sm::kLargestBlock) << code;
    Block b(code, size + kTail);
    // Any byte past the minimum size still holding 0xCC after the call was not written.
    std::fill(b.bytes.begin() + static_cast<std::ptrdiff_t>(size), b.bytes.end(), 0xCC);
    if (code == sm::kOpenScanner) b.set(sm::OpenBlock::kDeviceCode, identifier_code);
    if (code == sm::kStoreCallerData) b.set_pointer(sm::SmallBlock::kCallerData, data);
    if (code == sm::kFetchCallerData) b.set_pointer(sm::SmallBlock::kCallerResult, data);
    if (code == sm::kReadLines) b.set_pointer(sm::ReadLinesBlock::kBuffer, line.data());
    if (code == sm::kReadLines) b.set(sm::ReadLinesBlock::kWanted, 10);
    if (code == sm::kStartScan || code == sm::kStartScanWithProgress) {
      auto s = b.as<sm::ScanBlock>();
      s.set(s.kDataType, sm::kDataTypeColour), s.set(s.kBits, 8), s.set(s.kResolution, 100);
      s.set_area(0, 0, 1000, 1000);
      // A null progress callback is accepted, as the Progress test also shows.
      if (code == sm::kStartScanWithProgress) s.set_pointer(s.kProgressCallback, nullptr);
    }
    // Only the bytes written matter here. kSelectSlot may fail, so its lower bound is
    // kStatusFailed.
    EXPECT_GE(scanner.call(b), code == sm::kSelectSlot ? sm::kStatusFailed : sm::kStatusOk) << code;
    for (size_t i = size; i < b.bytes.size(); ++i) {
      ASSERT_EQ(b.bytes[i], 0xCC) << "code " << code << " wrote byte " << i;
    }
  }
}

TEST(ErrorText, FitsThirtyNineBytes) {
  // The paper-jam fault is needed so that the start produces the status whose text is checked.
  ScannerLibrary scanner("[Faults]\nPaperJamAtStart=1\n");
  scanner.open();
  scanner.start({});
  const std::string text = scanner.error_text(sm::kStatusPaperJam);
  EXPECT_EQ(text, "Paper jam.");
  // A code without its own text is formatted with the number itself.
  EXPECT_EQ(scanner.error_text(-12345), "Scanner error -12345.");
  // The helper's string ends at the first zero the manager wrote into its 64-byte buffer.
  EXPECT_LE(text.size(), kErrorTextMax);
}

struct FaultCase {
  // Settings key set to 1 under [Faults], and the status the start must then return.
  const char* key;
  int32_t start_status;
};

class StartFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StartFaults, StartFailsWithStatusAndLeavesNoScan) {
  ScannerLibrary scanner;
  scanner.open();
  // A first successful start shows that the fault, written after the open, is picked up by the
  // next start.
  ASSERT_EQ(scanner.start({}).status(), sm::kStatusOk);
  scanner.write_settings(std::string("[Faults]\n") + GetParam().key + "=1\n");
  EXPECT_EQ(scanner.start({}).status(), GetParam().start_status);
  uint8_t line[400];
  // A failed start leaves nothing to read.
  EXPECT_EQ(scanner.read(line, 1).status(), sm::kStatusFailed) << "no scan after a failed start";
  scanner.write_settings("[Faults]\n");
  EXPECT_EQ(scanner.start({}).status(), sm::kStatusOk) << "settings are read at each start";
}

INSTANTIATE_TEST_SUITE_P(Keys, StartFaults,
                         ::testing::Values(FaultCase{"PaperJamAtStart", sm::kStatusPaperJam},
                                           FaultCase{"StopAtStart", sm::kStatusCancelled},
                                           FaultCase{"StartFails", sm::kStatusFailed}));

TEST(Faults, OpenFailsAndHealthCheck) {
  // OpenFails blocks the open, and HealthCheckFails makes the sensor check return -1.
  ScannerLibrary scanner("[Faults]\nOpenFails=1\nHealthCheckFails=1\n");
  EXPECT_EQ(scanner.open().status(), sm::kStatusFailed);
  EXPECT_EQ(scanner.check_sensor(), -1);
  scanner.write_settings("[Faults]\n");
  EXPECT_EQ(scanner.open().status(), sm::kStatusOk);
  EXPECT_EQ(scanner.check_sensor(), 0);
  // Removing the device while it is open makes the next check fail.
  scanner.write_settings("[Device0]\nPresent=0\n");
  EXPECT_EQ(scanner.check_sensor(), -1) << "the open scanner vanished";
}

TEST(Faults, TooFewLines) {
  ScannerLibrary scanner("[Faults]\nTooFewLines=1\n");
  scanner.open();
  const Block b = scanner.start({});
  ASSERT_EQ(b.status(), sm::kStatusOk);
  // Without the fault the default scan has 100 lines, as the Progress test shows. Here the start
  // reports 2.
  EXPECT_EQ(b.get(sm::ScanBlock::kLines), 2);
  std::vector<uint8_t> image(300 * 5);
  const Block r = scanner.read(image.data(), 5);
  // Five lines were asked for, but only the two announced arrive, and kMore is 0.
  EXPECT_EQ(r.get(sm::ReadLinesBlock::kDelivered), 2u);
  EXPECT_EQ(r.get(sm::ReadLinesBlock::kMore), 0u);
}

TEST(Faults, StopAfterLines) {
  ScannerLibrary scanner("[Faults]\nStopAfterLines=5\n");
  scanner.open();
  ASSERT_EQ(scanner.start({}).status(), sm::kStatusOk);
  std::vector<uint8_t> image(300 * 10);
  using R = sm::ReadLinesBlock;
  // 3 of the 5 lines before the stop.
  EXPECT_EQ(scanner.read(image.data(), 3).get(R::kLineCount), 3u);
  const Block second = scanner.read(image.data(), 10);
  EXPECT_EQ(second.status(), sm::kStatusOk);
  EXPECT_EQ(second.get(R::kLineCount), 2u);
  EXPECT_EQ(second.get(R::kMore), 1u) << "the image is not complete";
  // The read after the stop reports the cancel, and every later read fails because the scan is
  // over.
  EXPECT_EQ(scanner.read(image.data(), 10).status(), sm::kStatusCancelled);
  EXPECT_EQ(scanner.read(image.data(), 10).status(), sm::kStatusFailed) << "the scan ended";
}

// The feeder hands out its sheets one per start, each its own page (the bars
// moved by the sheet's number), counts them in the settings file, and then
// reports itself empty; the glass and a missing accessory stay as they were.
TEST(Feeder, SheetsRunOutInOrderAndAreCountedInTheFile) {
  ScannerLibrary scanner(
      "[Feeder]\nSheets=2\nTaken=0\n; sheets left: Sheets - Taken\n[Timing]\nProgressSteps=3\n");
  scanner.open();
  // One colour row inside the bars, across all eight of them.
  const ScanParams glass{.resolution = 10, .top = 100, .right = 8000, .bottom = 200};
  ScanParams feeder = glass;
  feeder.source = 2;
  // Builds the expected row from chart_value at the sampled positions. Sheet 0 is the glass, and
  // sheets 1 and 2 are feeder pages.
  auto expected = [&](uint32_t sheet) {
    std::vector<uint8_t> row;
    for (uint32_t i = 0; i < 80; ++i) {
      for (int c = 0; c < 3; ++c)
        row.push_back(chart_value(sample_position(0, i, 10), sample_position(100, 0, 10), c, sheet));
    }
    return row;
  };
  EXPECT_EQ(scanner.scan(glass), expected(0));
  EXPECT_EQ(scanner.scan(feeder), expected(1));
  EXPECT_EQ(scanner.scan(feeder), expected(2));
  EXPECT_NE(expected(1), expected(2));
  // Two sheets are used up, so the third feeder start is cancelled.
  EXPECT_EQ(scanner.start(feeder).status(), sm::kStatusCancelled);
  EXPECT_EQ(scanner.error_text(sm::kStatusCancelled), "The document feeder is empty.");
  EXPECT_EQ(scanner.scan(glass), expected(0)) << "the glass has no sheets to run out of";

  // The file is rewritten with Taken=2, and the comment line and other sections are kept.
  std::ifstream in(scanner.folder() / "VirtualScanner.ini");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "[Feeder]\nSheets=2\nTaken=2\n; sheets left: Sheets - Taken\n[Timing]\nProgressSteps=3\n");

  // The new text has no Taken key, so counting restarts: one sheet is left, then the feeder is
  // empty again.
  scanner.write_settings("[Feeder]\nSheets=1\n");  // loaded again; Taken is added
  EXPECT_EQ(scanner.scan(feeder), expected(1));
  EXPECT_EQ(scanner.start(feeder).status(), sm::kStatusCancelled);

  ScanParams adapter = glass;
  adapter.source = 1;
  // The built-in device has no adapter.
  EXPECT_EQ(scanner.start(adapter).status(), sm::kStatusFailed);
  EXPECT_EQ(scanner.error_text(sm::kStatusFailed), "No transparency adapter.");
  // Rewriting the device options and reopening swaps the sources. The adapter then gives the same
  // image as the glass.
  scanner.write_settings("[Device0]\nFeeder=0\nAdapter=1\n");
  scanner.open();
  EXPECT_EQ(scanner.start(feeder).status(), sm::kStatusFailed);
  EXPECT_EQ(scanner.error_text(sm::kStatusFailed), "No document feeder.");
  EXPECT_EQ(scanner.scan(adapter), expected(0));
}

// Progress callbacks record their calls here.
std::vector<std::pair<int32_t, int32_t>> g_progress_calls;
// One-based number of the progress call that returns -1 to cancel. -1 never matches, because the
// size is at least 1 after a call.
int32_t g_cancel_at_call = -1;

// Records each phase and seconds pair, and asks for a cancel on the call numbered
// g_cancel_at_call.
int32_t record_progress(int32_t phase, int32_t seconds) {
  g_progress_calls.emplace_back(phase, seconds);
  return static_cast<int32_t>(g_progress_calls.size()) == g_cancel_at_call ? -1 : 0;
}

TEST(Progress, Function29ReportsCountdownThenEnd) {
  ScannerLibrary scanner("[Timing]\nProgressSteps=3\n");
  scanner.open();
  g_progress_calls.clear();
  g_cancel_at_call = -1;
  const Block b = scanner.start({}, sm::kStartScanWithProgress, &record_progress);
  ASSERT_EQ(b.status(), sm::kStatusOk);
  EXPECT_EQ(b.get(sm::ScanBlock::kLines), 100);
  // ProgressSteps=3 gives a countdown of 3, 2, 1 in phase 1, then a final (0, 0).
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 3}, {1, 2}, {1, 1}, {0, 0}};
  EXPECT_EQ(g_progress_calls, expected);
  // The helper's default progress argument is null, and the start still succeeds.
  EXPECT_EQ(scanner.start({}, sm::kStartScanWithProgress).status(), sm::kStatusOk) << "null callback";
}

TEST(Progress, Function29CancelGivesMinus8000) {
  ScannerLibrary scanner;
  scanner.open();
  g_progress_calls.clear();
  // Cancelling at the second call must stop the countdown there.
  g_cancel_at_call = 2;
  const Block b = scanner.start({}, sm::kStartScanWithProgress, &record_progress);
  EXPECT_EQ(b.status(), sm::kStatusCancelled);
  EXPECT_EQ(g_progress_calls.size(), 2u);
  EXPECT_EQ(scanner.error_text(sm::kStatusCancelled), "The scan was cancelled.");
  uint8_t line[400];
  EXPECT_EQ(scanner.read(line, 1).status(), sm::kStatusFailed);
  // Reset because the globals are shared with the other tests.
  g_cancel_at_call = -1;
}

TEST(Exports, VariantWithoutGetErrorMsgAndHeliot) {
  // require_all_exports=false keeps the constructor from throwing when GetErrorMsg is absent.
  ScannerLibrary variant({}, "Brovik32NoErrorMsg.so", /*require_all_exports=*/false);
  // With one export missing, binding leaves the whole set unbound.
  EXPECT_FALSE(variant.exports().bound()) << "a manager binds all eight exports or none";
  EXPECT_STREQ(variant.missing_export(), "GetErrorMsg");
  EXPECT_EQ(variant.function<void*>("GetErrorMsg"), nullptr);
  // The other exports can still be reached one by one through the module.
  for (const char* name : sm::kManagerExportNames) {
    if (std::strcmp(name, "GetErrorMsg") != 0) {
      EXPECT_NE(variant.function<void*>(name), nullptr) << name;
    }
  }
  // A raw table of kChainTableSize bytes, filled by the export and read through chain_entry.
  std::vector<uint8_t> chain(kChainTableSize);
  variant.function<GetScsiChainInfoFn>("GetScsiChainInfo")(chain.data());
  EXPECT_EQ(chain_entry(chain.data(), 0).identifier, 0x01A5);
  EXPECT_EQ(variant.function<ShowScannerInfoFn>("ShowScannerInfo")(nullptr), 1);

  // A separate library, loaded from the build folder itself rather than a private copy.
  Module heliot;
  ASSERT_TRUE(heliot.load(built_scanners_dir() / "Heliot32.so"));
  auto info = heliot.function<GetInterfaceInfoFn>("GetInterfaceInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info(), 1);
}

}  // namespace
}  // namespace talvik::virtual_scanner::testing
