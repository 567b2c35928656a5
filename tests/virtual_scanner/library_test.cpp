// The virtual scanner through its exports: chain, open, queries, faults and
// progress callbacks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/virtual_scanner/scanner_library.h"

namespace talvik::virtual_scanner::testing {
namespace {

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
  for (size_t i : {0, 1, 3, 4, 6}) EXPECT_EQ(chain[i].identifier, kNoDevice) << i;
  EXPECT_EQ(chain[2].identifier, 0x33);
  EXPECT_STREQ(chain[2].model, "Second Scanner");
  EXPECT_EQ(chain[2].firmware, 0x0201);
  EXPECT_EQ(chain[2].options, kOptionAdapter);
  EXPECT_EQ(chain[5].identifier, 0x1234);
  EXPECT_EQ(chain[5].options, kOptionFeeder);
  EXPECT_EQ(std::string(chain[5].model, sizeof chain[5].model).find('\0'), 5u) << "name padded with zeros";
}

TEST(Chain, EmptyChainAndRereadWithoutReload) {
  ScannerLibrary scanner("[Device0]\nPresent=0\n");
  for (const auto& entry : scanner.chain()) EXPECT_EQ(entry.identifier, kNoDevice);
  scanner.write_settings("[Device3]\nIdentifier=7\n");
  EXPECT_EQ(scanner.chain()[3].identifier, 7);
}

TEST(Open, AnswersFieldsOfTheDevice) {
  ScannerLibrary scanner;
  const Block b = scanner.open();
  ASSERT_EQ(b.status(), cb::kStatusOk);
  EXPECT_EQ(b.u16(12), 0);
  EXPECT_EQ(b.u16(16), 0x01 | 0x04 | kOptionFeeder);
  EXPECT_EQ(b.u16(18), 0x0102);
  const uint16_t expected[] = {0, 1, 1, 2, 2, 0};  // offsets 20 to 30
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(b.u16(20 + 2 * i), expected[i]) << 20 + 2 * i;
}

TEST(Open, RefusesWrongDeviceCodeAndEmptyPosition) {
  ScannerLibrary scanner(kTwoDevices);
  Block wrong(cb::kOpenScanner);
  wrong.set16(12, 2).set16(14, cb::device_code(0x34));
  EXPECT_EQ(scanner.call(wrong), cb::kStatusFailed);
  EXPECT_EQ(scanner.error_text(cb::kStatusFailed), "Wrong device code.");
  Block empty(cb::kOpenScanner);
  empty.set16(12, 1).set16(14, cb::device_code(0x33));
  EXPECT_EQ(scanner.call(empty), cb::kStatusFailed);
  Block beyond(cb::kOpenScanner);
  beyond.set16(12, 7);
  EXPECT_EQ(scanner.call(beyond), cb::kStatusFailed);
  const Block right = scanner.open(2);
  EXPECT_EQ(right.status(), cb::kStatusOk);
  EXPECT_EQ(right.u16(16), 0x01 | 0x04 | kOptionAdapter);
}

TEST(DeviceCode, DependsOnlyOnTheLowByteAndDiffersPerByte) {
  EXPECT_EQ(cb::device_code(0x01A5), cb::device_code(0x7FA5));
  std::vector<bool> seen(65536);
  for (int low = 0; low < 256; ++low) {
    const uint16_t code = cb::device_code(low);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(seen[code]) << low;
    seen[code] = true;
  }
}

TEST(Queries, NeedAnOpenScanner) {
  ScannerLibrary scanner;
  for (uint16_t code :
       {cb::kCapabilities, cb::kAreaAndModes, cb::kStartScan, cb::kQueryMode, cb::kSlotCount}) {
    EXPECT_EQ(scanner.call(code), cb::kStatusFailed) << code;
  }
  EXPECT_EQ(scanner.error_text(0), "Scanner not opened.");
  EXPECT_EQ(scanner.call(cb::kReadLines), cb::kStatusFailed);
}

struct AreaCase {
  uint16_t flags;
  uint16_t width, length;
};

class CapabilityAreas : public ::testing::TestWithParam<AreaCase> {};

TEST_P(CapabilityAreas, AreaChosenByFlagsAndListsFilled) {
  ScannerLibrary scanner("[Device0]\nThirdWidth=4000\nThirdLength=5000\nDepthFlags=0x0080\n");
  scanner.open();
  uint32_t list14 = 0xFFFFFFFF, list18 = 0xFFFFFFFF, list22[2] = {9, 9}, list26[2] = {0, 0xEEEEEEEE};
  Block b(cb::kCapabilities);
  b.set16(34, GetParam().flags).ptr(14, &list14).ptr(18, &list18).ptr(22, list22).ptr(26, list26);
  ASSERT_EQ(scanner.call(b), cb::kStatusOk);
  EXPECT_EQ(b.u16(50), GetParam().width);
  EXPECT_EQ(b.u16(52), GetParam().length);
  EXPECT_EQ(b.u16(30), 1200);
  EXPECT_EQ(b.u16(36), 0x0080);
  EXPECT_EQ(b.u16(60), 0x8B8D);
  EXPECT_EQ(list14, 0u);
  EXPECT_EQ(list18, 0u);
  EXPECT_LT(list22[0], list22[1]) << "range of the pass-through values";
  EXPECT_EQ(list26[0], (1200u << 16) | 6);
  EXPECT_EQ(list26[1], 0xEEEEEEEE) << "only 4 bytes written at pointer 26";
}

INSTANTIATE_TEST_SUITE_P(Flags, CapabilityAreas,
                         ::testing::Values(AreaCase{1, 8500, 11690}, AreaCase{8, 8500, 14000},
                                           AreaCase{16, 4000, 5000}, AreaCase{8 | 16, 8500, 14000}));

TEST(AreaAndModes, ProposesTheWholeGlass) {
  ScannerLibrary scanner;
  scanner.open();
  Block b(cb::kAreaAndModes);
  ASSERT_EQ(scanner.call(b), cb::kStatusOk);
  EXPECT_EQ(b.u16(10), 8500);
  EXPECT_EQ(b.u16(12), 11690);
  EXPECT_EQ(b.u16(50), cb::scan::kDataTypeColour);
  EXPECT_EQ(b.u16(54), 8);
  EXPECT_EQ(b.u16(66), 1200);
  EXPECT_EQ(b.u16(72), 8499);
  EXPECT_EQ(b.u16(74), 11689);
  EXPECT_EQ(b.u16(88), 0x20);
  EXPECT_EQ(b.u16(100), 1200);
  EXPECT_EQ(b.u16(102), 1200);
  EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + 104, b.bytes.end()), std::vector<uint8_t>(56, 0))
      << "nothing written beyond 104 bytes";
}

TEST(Queries, DeviceValues) {
  ScannerLibrary scanner(kTwoDevices);
  scanner.open(5);
  Block slots(cb::kSlotCount);
  EXPECT_EQ(scanner.call(slots), cb::kStatusOk);
  EXPECT_EQ(slots.u16(12), 3);
  EXPECT_EQ(scanner.call(cb::kQueryOption), cb::kStatusFailed);
  EXPECT_EQ(scanner.call(cb::kDriverVersion), cb::kStatusFailed);
  Block select(cb::kSelectSlot);
  EXPECT_EQ(scanner.call(select.set16(10, 2)), cb::kStatusOk);
  EXPECT_EQ(scanner.call(select.set16(10, 3)), cb::kStatusFailed);
  Block mode1(cb::kQueryMode), mode2(cb::kQueryMode);
  EXPECT_EQ(scanner.call(mode1.set16(10, 1)), cb::kStatusFailed);
  EXPECT_EQ(mode1.u16(12), 0);
  EXPECT_EQ(scanner.call(mode2.set16(10, 2)), cb::kStatusOk);
  EXPECT_EQ(mode2.u16(12), 1);

  scanner.open(2);
  Block feeder(cb::kQueryFeeder);
  EXPECT_EQ(scanner.call(feeder), cb::kStatusOk);
  EXPECT_EQ(feeder.u32(14), 0u) << "no feeder at position 2";
  Block version(cb::kDriverVersion);
  EXPECT_EQ(scanner.call(version), cb::kStatusOk);
  EXPECT_EQ(version.u16(10), 0x0100);
  EXPECT_EQ(scanner.call(cb::kQueryOption), cb::kStatusOk);
  EXPECT_EQ(scanner.call(select.set16(10, 0)), cb::kStatusFailed) << "one slot only";
  EXPECT_EQ(scanner.error_text(cb::kStatusFailed), "Illegal setting.");
}

TEST(Queries, FunctionCodesWithoutDevice) {
  ScannerLibrary scanner;
  for (uint16_t code : {12, 13, 15, 16, 17, 99, 100, 101, 5, 9, 11, 23}) {
    EXPECT_EQ(scanner.call(code), cb::kStatusOk) << code;
  }
  for (uint16_t code : {6, 7, 19, 64533}) EXPECT_EQ(scanner.call(code), cb::kStatusFailed) << code;
  EXPECT_EQ(scanner.error_text(0), "Unknown function code.");
}

TEST(Queries, Call24DataComesBackFromCall25) {
  ScannerLibrary scanner;
  uint8_t data[32], result[34];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  std::memset(result, 0xEE, sizeof result);
  Block put(cb::kCall24), get(cb::kCall25);
  EXPECT_EQ(scanner.call(put.set16(10, 32).ptr(12, data)), cb::kStatusOk);
  EXPECT_EQ(scanner.call(get.ptr(10, result)), cb::kStatusOk);
  EXPECT_EQ(std::memcmp(data, result, 32), 0);
  EXPECT_EQ(result[32], 0xEE);
  EXPECT_EQ(scanner.call(cb::kCall25), cb::kStatusFailed) << "null result pointer";
}

// Every function code stays inside the block size callers are told to pass.
TEST(BlockSize, NothingWrittenBeyondTheFieldsOfTheCode) {
  ScannerLibrary scanner;
  const uint16_t identifier_code = cb::device_code(scanner.chain()[0].identifier);
  std::vector<uint8_t> line(300 * 10);
  uint8_t data[32] = {};
  const uint16_t codes[] = {0, 1, 2, 8, 9, 10, 11, 18, 20, 21, 22, 23, 24, 25, 33, 3, 29, 4, 5};
  for (const uint16_t code : codes) {
    Block b(code);
    const size_t size = cb::min_block_size(code);
    std::fill(b.bytes.begin() + static_cast<std::ptrdiff_t>(size), b.bytes.end(), 0xCC);
    if (code == cb::kOpenScanner) b.set16(14, identifier_code);
    if (code == cb::kCall24) b.ptr(12, data);
    if (code == cb::kCall25) b.ptr(10, data);
    if (code == cb::kReadLines) b.ptr(10, line.data()).set16(14, 10);
    if (code == cb::kStartScan || code == cb::kStartScanWithProgress) {
      b.set16(cb::scan::kDataType, 14).set16(cb::scan::kBits, 8).set16(cb::scan::kResolution, 100);
      b.set16(cb::scan::kRight, 1000).set16(cb::scan::kBottom, 1000);
      if (code == cb::kStartScanWithProgress) b.ptr(cb::scan::kProgressCallback, nullptr);
    }
    EXPECT_GE(scanner.call(b), code == cb::kSelectSlot ? cb::kStatusFailed : cb::kStatusOk) << code;
    for (size_t i = size; i < b.bytes.size(); ++i) {
      ASSERT_EQ(b.bytes[i], 0xCC) << "code " << code << " wrote byte " << i;
    }
  }
}

TEST(ErrorText, FitsThirtyNineBytes) {
  ScannerLibrary scanner("[Faults]\nPaperJamAtStart=1\n");
  scanner.open();
  scanner.start({});
  const std::string text = scanner.error_text(cb::kStatusPaperJam);
  EXPECT_EQ(text, "Paper jam.");
  EXPECT_EQ(scanner.error_text(-12345), "Scanner error -12345.");
  EXPECT_LE(text.size(), kErrorTextMax);
}

struct FaultCase {
  const char* key;
  int32_t start_status;
};

class StartFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StartFaults, StartFailsWithStatusAndLeavesNoScan) {
  ScannerLibrary scanner;
  scanner.open();
  ASSERT_EQ(scanner.start({}).status(), cb::kStatusOk);
  scanner.write_settings(std::string("[Faults]\n") + GetParam().key + "=1\n");
  EXPECT_EQ(scanner.start({}).status(), GetParam().start_status);
  uint8_t line[400];
  EXPECT_EQ(scanner.read(line, 1).status(), cb::kStatusFailed) << "no scan after a failed start";
  scanner.write_settings("[Faults]\n");
  EXPECT_EQ(scanner.start({}).status(), cb::kStatusOk) << "settings are read at each start";
}

INSTANTIATE_TEST_SUITE_P(Keys, StartFaults,
                         ::testing::Values(FaultCase{"PaperJamAtStart", cb::kStatusPaperJam},
                                           FaultCase{"StopAtStart", cb::kStatusCancelled},
                                           FaultCase{"StartFails", cb::kStatusFailed}));

TEST(Faults, OpenFailsAndHealthCheck) {
  ScannerLibrary scanner("[Faults]\nOpenFails=1\nHealthCheckFails=1\n");
  EXPECT_EQ(scanner.open().status(), cb::kStatusFailed);
  EXPECT_EQ(scanner.check_sensor(), -1);
  scanner.write_settings("[Faults]\n");
  EXPECT_EQ(scanner.open().status(), cb::kStatusOk);
  EXPECT_EQ(scanner.check_sensor(), 0);
  scanner.write_settings("[Device0]\nPresent=0\n");
  EXPECT_EQ(scanner.check_sensor(), -1) << "the open scanner vanished";
}

TEST(Faults, TooFewLines) {
  ScannerLibrary scanner("[Faults]\nTooFewLines=1\n");
  scanner.open();
  const Block b = scanner.start({});
  ASSERT_EQ(b.status(), cb::kStatusOk);
  EXPECT_EQ(b.u16(cb::scan::kLines), 2);
  std::vector<uint8_t> image(300 * 5);
  const Block r = scanner.read(image.data(), 5);
  EXPECT_EQ(r.u32(18), 2u);
  EXPECT_EQ(r.u32(22), 0u);
}

TEST(Faults, StopAfterLines) {
  ScannerLibrary scanner("[Faults]\nStopAfterLines=5\n");
  scanner.open();
  ASSERT_EQ(scanner.start({}).status(), cb::kStatusOk);
  std::vector<uint8_t> image(300 * 10);
  EXPECT_EQ(scanner.read(image.data(), 3).u32(14), 3u);
  const Block second = scanner.read(image.data(), 10);
  EXPECT_EQ(second.status(), cb::kStatusOk);
  EXPECT_EQ(second.u32(14), 2u);
  EXPECT_EQ(second.u16(22), 1) << "the image is not complete";
  EXPECT_EQ(scanner.read(image.data(), 10).status(), cb::kStatusCancelled);
  EXPECT_EQ(scanner.read(image.data(), 10).status(), cb::kStatusFailed) << "the scan ended";
}

// Progress callbacks record their calls here.
std::vector<std::pair<int32_t, int32_t>> g_progress_calls;
int32_t g_cancel_at_call = -1;

int32_t record_progress(int32_t phase, int32_t seconds) {
  g_progress_calls.emplace_back(phase, seconds);
  return static_cast<int32_t>(g_progress_calls.size()) == g_cancel_at_call ? -1 : 0;
}

TEST(Progress, Function29ReportsCountdownThenEnd) {
  ScannerLibrary scanner("[Timing]\nProgressSteps=3\n");
  scanner.open();
  g_progress_calls.clear();
  g_cancel_at_call = -1;
  const Block b = scanner.start({}, cb::kStartScanWithProgress, reinterpret_cast<void*>(&record_progress));
  ASSERT_EQ(b.status(), cb::kStatusOk);
  EXPECT_EQ(b.u16(cb::scan::kLines), 100);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 3}, {1, 2}, {1, 1}, {0, 0}};
  EXPECT_EQ(g_progress_calls, expected);
  EXPECT_EQ(scanner.start({}, cb::kStartScanWithProgress).status(), cb::kStatusOk) << "null callback";
}

TEST(Progress, Function29CancelGivesMinus8000) {
  ScannerLibrary scanner;
  scanner.open();
  g_progress_calls.clear();
  g_cancel_at_call = 2;
  const Block b = scanner.start({}, cb::kStartScanWithProgress, reinterpret_cast<void*>(&record_progress));
  EXPECT_EQ(b.status(), cb::kStatusCancelled);
  EXPECT_EQ(g_progress_calls.size(), 2u);
  EXPECT_EQ(scanner.error_text(cb::kStatusCancelled), "The scan was cancelled.");
  uint8_t line[400];
  EXPECT_EQ(scanner.read(line, 1).status(), cb::kStatusFailed);
  g_cancel_at_call = -1;
}

TEST(Exports, VariantWithoutGetErrorMsgAndHeliot) {
  ScannerLibrary variant({}, "Brovik32NoErrorMsg.so");
  EXPECT_EQ(variant.function<void*>("GetErrorMsg"), nullptr);
  for (const char* name : {"ScannerCall", "GetScsiChainInfo", "ShowScannerInfo", "ShowScsiProbe",
                           "ShowInterfaceInfo", "AutoPaperDetect", "vCheckPaperSensor"}) {
    EXPECT_NE(variant.function<void*>(name), nullptr) << name;
  }
  EXPECT_EQ(variant.chain()[0].identifier, 0x01A5);
  EXPECT_EQ(variant.function<ShowScannerInfoFn>("ShowScannerInfo")(nullptr), 1);

  void* heliot = dlopen((built_scanners_dir() / "Heliot32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(heliot, nullptr);
  auto info = reinterpret_cast<GetInterfaceInfoFn>(dlsym(heliot, "GetInterfaceInfo"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info(), 1);
  dlclose(heliot);
}

}  // namespace
}  // namespace talvik::virtual_scanner::testing
