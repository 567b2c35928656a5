/*
 * Pins the byte layout of each payload codec of the scanner protocol. Fields are checked at fixed
 * offsets through the little-endian reader le and the C-string reader text_at, then decoded back
 * to the value that was encoded. Fixed-size decoders must refuse any other size. Variable payloads
 * (begin scan, image block, file chunk) must carry exactly as many bytes as their own fields
 * declare. Texts are cut to their field and always keep a terminator.
 */
#include "common/protocol/payloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "common/protocol/packet.h"

namespace talvik::protocol {
namespace {

// Assembles width bytes from offset, lowest byte first. bytes.at throws when the field runs past
// the buffer, which fails the test instead of reading out of bounds.
uint32_t le(const Bytes& bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
  return value;
}

std::string text_at(const Bytes& bytes, size_t offset) {
  // Reads up to the first zero byte from offset, so the checked field must hold a terminator
  // inside the buffer.
  return reinterpret_cast<const char*>(&bytes.at(offset));
}

struct FieldAt {
  size_t offset;
  size_t width;
  uint32_t value;
};

void expect_fields(const Bytes& bytes, std::initializer_list<FieldAt> fields) {
  for (const auto& f : fields) EXPECT_EQ(le(bytes, f.offset, f.width), f.value) << "offset " << f.offset;
}

TEST(Payloads, QueryIsOneZeroWord) {
  EXPECT_EQ(encode_query(), (Bytes{0, 0}));
  EXPECT_EQ(decode_query(Bytes{0, 0}), 0);
}

TEST(Payloads, ScannerIdentityLayout) {
  // The 7 is extra_count and the trailing 0 is the status. The 31 bytes are: slot at 0, a word at
  // 2, the 20-byte model field at 4, words at 24 and 26, the count at 28 and the status at 30.
  ScannerIdentity id{3, 0x1234, "Scanmate 9000", 0x0210, 0xBEEF, 7, 0};
  const auto bytes = encode_scanner_identity(id);
  ASSERT_EQ(bytes.size(), 31u);
  expect_fields(bytes, {{0, 2, 3}, {2, 2, 0x1234}, {24, 2, 0x0210}, {26, 2, 0xBEEF}, {28, 2, 0}, {30, 1, 0}});
  EXPECT_EQ(text_at(bytes, 4), "Scanmate 9000");
  EXPECT_EQ(bytes[4 + 13], 0);
  const auto back = decode_scanner_identity(bytes);
  EXPECT_TRUE(back.present());
  // The decoder reads the count back from offset 28, which the encoder wrote as 0. So the expected
  // value must drop the 7 before the comparison.
  id.extra_count = 0;  // never sent
  EXPECT_EQ(back, id);
}

TEST(Payloads, ScannerIdentityPresence) {
  ScannerIdentity not_ready;  // status -1, all fields zero
  const auto not_ready_bytes = encode_scanner_identity(not_ready);
  Bytes expected(31);
  // The default status -1 goes out as the single byte 0xFF, and every other field of the default
  // identity is zero.
  expected[30] = 0xFF;
  EXPECT_EQ(not_ready_bytes, expected);
  EXPECT_FALSE(decode_scanner_identity(not_ready_bytes).present());

  EXPECT_FALSE(decode_scanner_identity({}).present());  // N = 0: no scanner in any slot
  Bytes short_answer(30);
  // One byte short of the 31-byte entry, so the status byte is missing.
  EXPECT_FALSE(decode_scanner_identity(short_answer).present());

  // A 31-byte entry followed by a 29-byte one. Only the first entry is decoded, and byte 28 of it
  // yields extra_count 1.
  Bytes with_extra(31 + 29);
  with_extra[0] = 2;
  with_extra[28] = 1;
  with_extra[31] = 5;  // extra entry, ignored
  const auto first = decode_scanner_identity(with_extra);
  EXPECT_TRUE(first.present());
  EXPECT_EQ(first.slot, 2);
  EXPECT_EQ(first.extra_count, 1);
}

TEST(Payloads, UnterminatedTextIsNotReadPastItsField) {
  // Status 0 makes the identity present, but no terminator falls inside the model field. The
  // decoder must stop at the field's 20 bytes (offsets 4–23) and not run into the words behind it.
  Bytes bytes(31, 'M');
  bytes[30] = 0;
  EXPECT_EQ(decode_scanner_identity(bytes).model_name, std::string(20, 'M'));
}

TEST(Payloads, LongTextsAreCutAndTerminated) {
  // Login is a 2-byte word, a 20-byte password field at 2 and a 32-byte name field at 22, 54 bytes
  // in all. Each field keeps one fewer character than its size, so 25 becomes 19 and 40 becomes
  // 31, with the last name byte 53 left zero.
  const auto bytes = encode_login({1, std::string(25, 'p'), std::string(40, 'n')});
  EXPECT_EQ(text_at(bytes, 2), std::string(19, 'p'));
  EXPECT_EQ(text_at(bytes, 22), std::string(31, 'n'));
  EXPECT_EQ(bytes[53], 0);
}

TEST(Payloads, UsageRecordLayout) {
  UsageRecord usage;
  usage.set_slot_index(6);
  usage.set_in_use(1);
  usage.set_feature_a(0x80);
  usage.set_feature_b(0x20);
  // In the 169-byte record, the address field runs from 6 to 106, the name field from 106 to 138
  // and the password field from 138. Byte 158 is the status, where zero means available, and byte
  // 168 stays zero.
  usage.set_user_address("10.77.0.2");
  usage.set_user_name("PC-TWO");
  usage.set_password("secret");
  const auto bytes = usage.to_vector();
  ASSERT_EQ(bytes.size(), 169u);
  expect_fields(bytes, {{0, 2, 6}, {2, 2, 1}, {4, 1, 0x80}, {5, 1, 0x20}, {158, 1, 0}, {168, 1, 0}});
  EXPECT_EQ(text_at(bytes, 6), "10.77.0.2");
  EXPECT_EQ(text_at(bytes, 106), "PC-TWO");
  EXPECT_EQ(text_at(bytes, 138), "secret");
  EXPECT_TRUE(usage.available());
  EXPECT_EQ(UsageRecord::from_bytes(bytes), usage);
}

TEST(Payloads, NotAvailableRecordsAreZeroButTheStatus) {
  Bytes usage(169);
  // Only the status byte differs from an all-zero record: 158 in the usage record, 49 in the
  // properties record.
  usage[158] = 0xFF;
  EXPECT_EQ(UsageRecord::not_available().to_vector(), usage);
  EXPECT_FALSE(UsageRecord::not_available().available());
  Bytes properties(62);
  properties[49] = 0xFF;
  EXPECT_EQ(PropertiesRecord::not_available().to_vector(), properties);
  EXPECT_FALSE(PropertiesRecord::not_available().available());
}

TEST(Payloads, PropertiesRecordLayout) {
  PropertiesRecord p;
  p.set_slot_index(1);
  p.set_capability_value(0x0102);
  p.set_max_width(8500);
  p.set_max_length(11700);
  p.set_second_area_width(0x11223344);
  p.set_second_area_length(0x55667788);
  p.set_optical_resolution(1200);
  // Several values equal their own offsets (22, 24, 26, 28, 30, 40, 42, 46), so a field written to
  // the wrong place shows at once.
  p.set_default_scan_flags(22);
  p.set_default_bits(24);
  p.set_depth_flags(26);
  p.set_extra_capabilities(28);
  p.set_default_data_type(30);
  p.set_max_pixels_per_line(0xA0B0C0D0);
  p.set_max_lines(0x01020304);
  p.set_option_value(40);
  p.set_device_info(42);
  p.set_feeder_property(46);
  p.set_has_feeder(1);
  p.set_has_adapter(1);
  p.set_mode_bits(3);
  p.set_third_area_width(5100);
  p.set_third_area_length(7000);
  p.set_driver_version(0x0105);
  const auto bytes = p.to_vector();
  ASSERT_EQ(bytes.size(), 62u);
  // Offset 44, the status at 49 and the bytes from 57 to 61 are never set and must stay zero. The
  // 2-byte fields at 51, 53 and 55 sit unaligned right after the one-byte fields.
  expect_fields(bytes, {{0, 2, 1},           {2, 2, 0x0102},      {4, 4, 8500},  {8, 4, 11700},
                        {12, 4, 0x11223344}, {16, 4, 0x55667788}, {20, 2, 1200}, {22, 2, 22},
                        {24, 2, 24},         {26, 2, 26},         {28, 2, 28},   {30, 2, 30},
                        {32, 4, 0xA0B0C0D0}, {36, 4, 0x01020304}, {40, 2, 40},   {42, 2, 42},
                        {44, 2, 0},          {46, 1, 46},         {47, 1, 1},    {48, 1, 1},
                        {49, 1, 0},          {50, 1, 3},          {51, 2, 5100}, {53, 2, 7000},
                        {55, 2, 0x0105},     {57, 3, 0},          {60, 2, 0}});
  EXPECT_EQ(PropertiesRecord::from_bytes(bytes), p);
}

ScanSettings sample_settings() {
  ScanSettings s;
  s.resolution = 600;
  s.source_mode = 2;
  s.bits_per_channel = 16;
  s.image_type = 1;
  s.file_mode = 1;
  s.setup_value = 0x0E0F;
  s.mode_value = 1;
  s.slot = 3;
  s.left = 100;
  s.top = 200;
  s.right = 8500;
  s.bottom = 11700;
  s.pass_through = {0x01010101, 0x02020202, 0x03030303};
  s.tone_entries = 256;
  s.computer_name = "SCANHOST";
  s.pass_through_value = 0x5656;
  s.option = 2;
  return s;
}

TEST(Payloads, ScanSettingsLayout) {
  const auto bytes = encode_scan_settings(sample_settings());
  ASSERT_EQ(bytes.size(), 92u);
  // Offsets 10 and 16 are gaps between set fields and must be zero. The computer name field runs
  // from 54 to 86, and 89–91 pad the payload to 92 bytes.
  expect_fields(
      bytes, {{0, 4, 600},         {4, 2, 2},           {6, 2, 16},    {8, 2, 1},       {10, 2, 0},
              {12, 2, 1},          {14, 2, 0x0E0F},     {16, 2, 0},    {18, 2, 1},      {20, 2, 3},
              {22, 4, 100},        {26, 4, 200},        {30, 4, 8500}, {34, 4, 11700},  {38, 4, 0x01010101},
              {42, 4, 0x02020202}, {46, 4, 0x03030303}, {50, 4, 256},  {86, 2, 0x5656}, {88, 1, 2},
              {89, 3, 0}});
  EXPECT_EQ(text_at(bytes, 54), "SCANHOST");
  EXPECT_EQ(decode_scan_settings(bytes), sample_settings());
}

TEST(Payloads, ToneTableSizes) {
  struct Case {
    uint16_t code;
    uint32_t entries;
  };
  // Each code gives code × 256 entries (1 → 256, 127 → 32512, 255 → 65280), except 128, which
  // gives 65536 rather than 32768.
  for (const auto& c :
       {Case{0, 0}, Case{1, 256}, Case{127, 32512}, Case{128, 65536}, Case{129, 33024}, Case{255, 65280}}) {
    EXPECT_EQ(tone_table_entries(c.code), c.entries) << "code " << c.code;
  }
  struct Bytes_ {
    uint32_t entries;
    uint16_t image_type, bits;
    uint64_t bytes;
  };
  // Bytes = entries × channels × bytes per sample. Image type 1 has three channels (65536 × 3 × 2
  // = 393216), and types 0 and 2 have one. Any depth above 8 bits takes two bytes, so 12 bits at
  // 256 entries gives 512.
  for (const auto& c :
       {Bytes_{65536, 1, 16, 393216}, Bytes_{65536, 1, 8, 196608}, Bytes_{65536, 0, 16, 131072},
        Bytes_{256, 2, 8, 256}, Bytes_{256, 2, 12, 512}, Bytes_{0, 1, 16, 0}}) {
    EXPECT_EQ(tone_table_bytes(c.entries, c.image_type, c.bits), c.bytes)
        << c.entries << " " << c.image_type << " " << c.bits;
  }
}

TEST(Payloads, BeginScanCarriesSettingsWordAndTable) {
  auto settings = sample_settings();  // colour, 16 bits, 256 entries: 1536 table bytes
  Bytes table(1536);
  // The uint8_t counter wraps every 256 bytes, so byte 1535 holds 1535 mod 256 = 255, which the
  // check below writes as uint8_t(1535).
  std::iota(table.begin(), table.end(), uint8_t{0});
  // The payload is the 92 settings bytes, the 2-byte setup word at 92, and the table from 94.
  const auto payload = encode_begin_scan(settings, 0x0A0B, table);
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->size(), 94u + 1536u);
  EXPECT_EQ(le(*payload, 92, 2), 0x0A0Bu);
  EXPECT_EQ((*payload)[94], 0);
  EXPECT_EQ((*payload)[94 + 1535], uint8_t(1535));
  const auto back = decode_begin_scan(*payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->settings, settings);
  EXPECT_EQ(back->setup_word, 0x0A0B);
  EXPECT_EQ(Bytes(back->tone_table.begin(), back->tone_table.end()), table);
}

TEST(Payloads, BeginScanTableMustMatchItsSettings) {
  auto settings = sample_settings();
  // The table must be exactly tone_table_bytes of the settings: 1535 is one short of 256 × 3 × 2.
  EXPECT_FALSE(encode_begin_scan(settings, 0, Bytes(1535)));
  auto payload = *encode_begin_scan(settings, 0, Bytes(1536));
  payload.pop_back();
  EXPECT_FALSE(decode_begin_scan(payload));  // the table would be read past the payload
  payload.push_back(0);
  payload.push_back(0);
  EXPECT_FALSE(decode_begin_scan(payload));
  // 93 bytes cannot even hold the settings and the setup word.
  EXPECT_FALSE(decode_begin_scan(Bytes(93)));

  settings.tone_entries = 65536 + 256;  // beyond the largest table
  settings.image_type = 0;
  settings.bits_per_channel = 8;
  // One channel of one byte makes the table 65792 bytes, larger than the 65536 entries any code
  // yields. Both the encoder and the decoder refuse it, even though the sizes agree.
  EXPECT_FALSE(encode_begin_scan(settings, 0, Bytes(65536 + 256)));
  Bytes oversized = encode_scan_settings(settings);
  oversized.resize(94 + 65536 + 256);
  EXPECT_FALSE(decode_begin_scan(oversized));

  settings.tone_entries = 0;  // no table
  const auto bare = encode_begin_scan(settings, 0, {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->size(), 94u);
  EXPECT_TRUE(decode_begin_scan(*bare));
}

TEST(Payloads, ScanStartedLayout) {
  const ScanStarted started{48, 1, 30600, 5100, 7020};
  const auto bytes = encode_scan_started(started);
  ASSERT_EQ(bytes.size(), 16u);
  expect_fields(bytes, {{0, 2, 48}, {2, 2, 1}, {4, 4, 30600}, {8, 4, 5100}, {12, 4, 7020}});
  EXPECT_EQ(decode_scan_started(bytes), started);
}

TEST(Payloads, ImageBlockDataMustMatchItsHeader) {
  const Bytes data{1, 2, 3, 4, 5, 6};
  const auto bytes = encode_image_block({2, 3, 1}, data);
  ASSERT_TRUE(bytes);
  // The header is three 32-bit fields: 2 at 0, 3 at 4 and the more flag at 8. The 2 × 3 = 6 data
  // bytes follow from 12, so data[0] lands at 12 and data[5] at 17.
  expect_fields(*bytes, {{0, 4, 2}, {4, 4, 3}, {8, 4, 1}, {12, 1, 1}, {17, 1, 6}});
  const auto block = decode_image_block(*bytes);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->header, (ImageBlockHeader{2, 3, 1}));
  EXPECT_EQ(Bytes(block->data.begin(), block->data.end()), data);

  // 3 × 3 asks for 9 bytes where 6 are given.
  EXPECT_FALSE(encode_image_block({3, 3, 0}, data));
  auto longer = *bytes;
  longer.push_back(7);
  EXPECT_FALSE(decode_image_block(longer));
  Bytes huge(12);
  huge[2] = 1;  // 65536 lines of 65536 bytes: 2^32 bytes must not wrap to 0
  huge[6] = 1;
  EXPECT_FALSE(decode_image_block(huge));
  EXPECT_TRUE(decode_image_block(Bytes(12)));  // an empty final block
}

TEST(Payloads, ImageBlockWrittenInPlace) {
  // Builds the whole packet with zeroed room for the data: the 9-byte header, the 12-byte block
  // header, then 2 × 2 data bytes. image_block_data gives the writable span over those last bytes.
  auto packet = make_image_block_packet(kScannerProtocolVersion, {2, 2, 0});
  ASSERT_EQ(packet.size(), 9u + 12u + 4u);
  const Bytes data{9, 8, 7, 6};
  std::copy(data.begin(), data.end(), image_block_data(packet).begin());
  const auto parsed = parse_datagram(packet);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->is(Command::ImageBlock));
  const auto block = decode_image_block(parsed->payload);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->header.more, 0u);
  EXPECT_EQ(Bytes(block->data.begin(), block->data.end()), data);
  // Lines first and the headers written in front of them (the server's order).
  Bytes lines_first(kImageBlockPacketHead + data.size());
  std::copy(data.begin(), data.end(), lines_first.begin() + kImageBlockPacketHead);
  encode_image_block_head(std::span(lines_first).first<kImageBlockPacketHead>(), kScannerProtocolVersion,
                          {2, 2, 0});
  EXPECT_EQ(lines_first, packet);
}

TEST(Payloads, ReadLinesIsAZeroExtendedCount) {
  // The 16-bit count travels as a 32-bit little-endian word with a zero upper half.
  EXPECT_EQ(encode_read_lines(0xFFFF), (Bytes{0xFF, 0xFF, 0, 0}));
  // 0x2710 = 10000.
  EXPECT_EQ(decode_read_lines(Bytes{0x10, 0x27, 0, 0}), 10000u);
}

TEST(Payloads, FileChunks) {
  const Bytes full(kMaxFileChunk, 0x5A);
  // A chunk payload is the file's total length at 0, the chunk's length at 4, then the data. Here
  // both lengths are 32768, the full kMaxFileChunk.
  const auto only = encode_file_chunk(32768, full);  // a file of exactly one chunk
  ASSERT_TRUE(only);
  expect_fields(*only, {{0, 4, 32768}, {4, 4, 32768}});
  const auto chunk = decode_file_chunk(*only);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunk.size(), chunk->total_length);  // complete after this chunk

  // Refused: a chunk over kMaxFileChunk, and a chunk longer than the whole file (11 > 10).
  EXPECT_FALSE(encode_file_chunk(100000, Bytes(kMaxFileChunk + 1)));
  EXPECT_FALSE(encode_file_chunk(10, Bytes(11)));
  Bytes lying = *encode_file_chunk(100, Bytes(10));
  // Byte 4 is the low byte of the chunk length, which goes from 10 to 11 while only 10 data bytes
  // follow.
  lying[4] = 11;  // declares more than it carries
  EXPECT_FALSE(decode_file_chunk(lying));
}

TEST(Payloads, LoginLayout) {
  const Login login{4, "pass", "CLIENT-PC"};
  const auto bytes = encode_login(login);
  ASSERT_EQ(bytes.size(), 54u);
  EXPECT_EQ(le(bytes, 0, 2), 4u);
  EXPECT_EQ(text_at(bytes, 2), "pass");
  EXPECT_EQ(text_at(bytes, 22), "CLIENT-PC");
  EXPECT_EQ(decode_login(bytes), login);
}

TEST(Payloads, SmallRequestsAndAnswers) {
  // PaperJam is code 8, sent as a 16-bit little-endian word.
  EXPECT_EQ(encode_error_code(ServiceErrorCode::PaperJam), (Bytes{8, 0}));
  EXPECT_EQ(decode_error_code(Bytes{6, 0}), 6);
  EXPECT_EQ(encode_release(5), (Bytes{5, 0}));
  // Call 9 is a 16-bit word followed by a 32-bit word, and call 23 is one byte followed by two
  // 16-bit words, all little-endian with no padding.
  EXPECT_EQ(encode_forward_call9({0x0102, 0x03040506}), (Bytes{0x02, 0x01, 0x06, 0x05, 0x04, 0x03}));
  EXPECT_EQ(decode_forward_call9(Bytes{0x02, 0x01, 0x06, 0x05, 0x04, 0x03}),
            (ForwardCall9{0x0102, 0x03040506}));
  EXPECT_EQ(encode_forward_call23({7, 0x0102, 0x0304}), (Bytes{7, 0x02, 0x01, 0x04, 0x03}));
  EXPECT_EQ(decode_forward_call23(Bytes{7, 0x02, 0x01, 0x04, 0x03}), (ForwardCall23{7, 0x0102, 0x0304}));
  EXPECT_EQ(encode_forward_result(true), Bytes{1});
  EXPECT_EQ(decode_forward_result(Bytes{0}), false);
  EXPECT_EQ(encode_idle_warning({15, 5}), (Bytes{15, 0, 5, 0}));
  EXPECT_EQ(decode_idle_warning(Bytes{15, 0, 5, 0}), (IdleWarning{15, 5}));
  EXPECT_EQ(encode_idle_answer(false), Bytes{0});
  EXPECT_EQ(decode_idle_answer(Bytes{1}), true);
}

TEST(Payloads, ForwardCall24AndResult25CarryTheirData) {
  ForwardData data;
  // ForwardData holds 32 bytes, 100 through 131.
  std::iota(data.begin(), data.end(), uint8_t{100});
  const auto call = encode_forward_call24(data);
  // Call 24 is the 32 data bytes followed by 18 zero bytes. Result 25 is one flag byte followed by
  // the same 32 bytes.
  ASSERT_EQ(call.size(), 50u);
  EXPECT_EQ(call[0], 100);
  EXPECT_EQ(call[31], 131);
  EXPECT_EQ(Bytes(call.begin() + 32, call.end()), Bytes(18));
  EXPECT_EQ(decode_forward_call24(call), data);

  const ForwardResult25 result{true, data};
  const auto bytes = encode_forward_result25(result);
  ASSERT_EQ(bytes.size(), 33u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 100);
  EXPECT_EQ(decode_forward_result25(bytes), result);
}

// Every fixed-size decoder refuses one byte less and one byte more.
TEST(Payloads, DecodersRejectWrongSizes) {
  struct Case {
    const char* name;
    size_t size;
    std::function<bool(ByteView)> decodes;
  };
  const std::vector<Case> cases{
      {"query", 2, [](ByteView b) { return decode_query(b).has_value(); }},
      {"usage", 169, [](ByteView b) { return UsageRecord::from_bytes(b).has_value(); }},
      {"properties", 62, [](ByteView b) { return PropertiesRecord::from_bytes(b).has_value(); }},
      {"settings", 92, [](ByteView b) { return decode_scan_settings(b).has_value(); }},
      {"started", 16, [](ByteView b) { return decode_scan_started(b).has_value(); }},
      {"read lines", 4, [](ByteView b) { return decode_read_lines(b).has_value(); }},
      {"error", 2, [](ByteView b) { return decode_error_code(b).has_value(); }},
      {"login", 54, [](ByteView b) { return decode_login(b).has_value(); }},
      {"release", 2, [](ByteView b) { return decode_release(b).has_value(); }},
      {"call9", 6, [](ByteView b) { return decode_forward_call9(b).has_value(); }},
      {"call23", 5, [](ByteView b) { return decode_forward_call23(b).has_value(); }},
      {"call24", 50, [](ByteView b) { return decode_forward_call24(b).has_value(); }},
      {"result", 1, [](ByteView b) { return decode_forward_result(b).has_value(); }},
      {"result25", 33, [](ByteView b) { return decode_forward_result25(b).has_value(); }},
      {"idle warning", 4, [](ByteView b) { return decode_idle_warning(b).has_value(); }},
      {"idle answer", 1, [](ByteView b) { return decode_idle_answer(b).has_value(); }},
  };
  for (const auto& c : cases) {
    // The buffer is all zeros, so each decoder must also accept an all-zero payload of its exact
    // size. The size − 1 case would wrap around if any case ever had size 0.
    const Bytes buffer(c.size + 1);
    EXPECT_TRUE(c.decodes(ByteView(buffer).first(c.size))) << c.name;
    EXPECT_FALSE(c.decodes(ByteView(buffer).first(c.size - 1))) << c.name;
    EXPECT_FALSE(c.decodes(buffer)) << c.name;
  }
}

}  // namespace
}  // namespace talvik::protocol
