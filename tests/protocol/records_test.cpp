/*
 * Checks the records built from protocol answers. The discovery datagram carries an address text,
 * a port and a name. The 376-byte scanner info record is filled field by field from a discovery
 * reply, a scanner identity, a usage record and a properties record. The 1056-byte message
 * hand-off is covered too, as are the relay's identity and text packets. Byte-patterned answers
 * show the exact offset each copied byte comes from. The relay test reads several packets from a
 * single append through PacketStreamReader, in order.
 */
#include "common/protocol/records.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "common/protocol/limits.h"
#include "common/protocol/relay.h"
#include "common/protocol/stream_reader.h"

namespace talvik::protocol {
namespace {

std::string text_at(ByteView bytes, size_t offset) {
  return reinterpret_cast<const char*>(&bytes[offset]);
}

TEST(DiscoveryRecord, Layout) {
  // The empty first text leaves payload byte 0 zero. The payload holds a 100-byte text field, the
  // port at 100–101 and the name from 102, which makes 134 payload bytes after the 9-byte header.
  const DiscoveryRecord reply{"", 300, "SCANHOST"};
  const auto datagram = build_discovery_datagram(kScannerProtocolVersion, Command::DiscoveryReply, reply);
  ASSERT_EQ(datagram.size(), 143u);
  const auto payload = ByteView(datagram).subspan(kHeaderSize);
  EXPECT_EQ(payload[0], 0);
  EXPECT_EQ(payload[100], 300 & 0xFF);
  EXPECT_EQ(payload[101], 300 >> 8);
  EXPECT_EQ(text_at(payload, 102), "SCANHOST");
  EXPECT_EQ(parse_discovery_datagram(datagram, Command::DiscoveryReply, kScannerProtocolVersion), reply);
}

TEST(DiscoveryRecord, ForeignDatagramsAreIgnored) {
  const DiscoveryRecord reply{"", 300, "SCANHOST"};
  const auto good = build_discovery_datagram(kScannerProtocolVersion, Command::DiscoveryReply, reply);
  const Bytes bytes_142(good.begin(), good.end() - 1);
  Bytes bytes_144 = good;
  bytes_144.push_back(0);
  auto bad_magic = good;
  bad_magic[0] = 'X';
  // A request refused where a reply is expected, so the command must match and not merely be
  // valid.
  const auto request = build_discovery_datagram(kScannerProtocolVersion, Command::DiscoveryRequest, reply);
  const auto newer = build_discovery_datagram(1092, Command::DiscoveryReply, reply);
  const auto older = build_discovery_datagram(1090, Command::DiscoveryReply, reply);
  const Bytes probe{'t', 'e', 's', 't'};
  for (const Bytes* d :
       std::initializer_list<const Bytes*>{&bytes_142, &bytes_144, &bad_magic, &request, &newer, &probe}) {
    EXPECT_FALSE(parse_discovery_datagram(*d, Command::DiscoveryReply, kScannerProtocolVersion));
  }
  // The older version passes under the same rule as version_acceptable, while the newer 1092 above
  // is refused.
  EXPECT_TRUE(parse_discovery_datagram(older, Command::DiscoveryReply, kScannerProtocolVersion));
}

// Answers with a distinct value in every byte, so that each copied field shows
// where it came from.
UsageRecord patterned_usage() {
  std::vector<uint8_t> bytes(UsageRecord::kSize);
  // Values 1 to 169, each distinct and none zero, so a text runs until one of the terminators set
  // below.
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  bytes[6 + 20] = 0;    // address text "..." of 20 characters
  bytes[106 + 10] = 0;  // user name of 10 characters
  bytes[158] = 0;       // available
  return *UsageRecord::from_bytes(bytes);
}

PropertiesRecord patterned_properties() {
  std::vector<uint8_t> bytes(PropertiesRecord::kSize);
  // Values 101 to 162, distinct, with byte 49 set to zero as the status, so the record counts as
  // available.
  std::iota(bytes.begin(), bytes.end(), uint8_t{101});
  bytes[49] = 0;
  return *PropertiesRecord::from_bytes(bytes);
}

TEST(ScannerInfoRecord, FilledFromTheThreeAnswersFieldByField) {
  const ScannerIdentity identity{2, 0x0A0B, "Scanmate 9000", 0x0302, 0xC0DE, 0, 0};
  const DiscoveryRecord server{"10.77.0.1", 300, "SCANHOST"};
  // The record takes the slot (bytes 0–1), a word at 3, the model at 5, a word at 25 and the
  // 0xC0DE word at 338 from the identity, and the server address (31), name (131) and port (163)
  // from the discovery record.
  auto record = ScannerInfoRecord::from_identity(server, true, identity);
  const auto usage = patterned_usage();
  const auto properties = patterned_properties();
  record.fill_usage(usage);
  record.fill_properties(properties);
  const auto r = record.bytes();
  ASSERT_EQ(r.size(), 376u);

  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[3], 0x0B);
  EXPECT_EQ(r[4], 0x0A);
  EXPECT_EQ(text_at(r, 5), "Scanmate 9000");
  EXPECT_EQ(r[25], 0x02);
  EXPECT_EQ(r[26], 0x03);
  EXPECT_EQ(text_at(r, 31), "10.77.0.1");
  EXPECT_EQ(text_at(r, 131), "SCANHOST");
  EXPECT_EQ(r[163], 300 & 0xFF);
  EXPECT_EQ(r[164], 300 >> 8);
  EXPECT_EQ(r[338], 0xDE);
  EXPECT_EQ(r[339], 0xC0);

  struct Copy {
    size_t to, from, width;
  };
  const auto u = usage.bytes();
  for (const auto& c : {Copy{27, 2, 2}, Copy{29, 4, 1}, Copy{30, 5, 1}}) {
    for (size_t i = 0; i < c.width; ++i) EXPECT_EQ(r[c.to + i], u[c.from + i]) << "offset " << c.to + i;
  }
  EXPECT_EQ(text_at(r, 165), usage.user_address());
  EXPECT_EQ(usage.user_address().size(), 20u);
  EXPECT_EQ(text_at(r, 265), usage.user_name());

  const auto p = properties.bytes();
  // The copies are in the record's own order, not the properties' order. The 4-byte fields at 32
  // and 36 give only their low two bytes, while the ones at 4, 8, 12 and 16 are copied whole.
  const Copy property_copies[] = {{317, 22, 2}, {319, 2, 2},  {321, 4, 4},  {325, 8, 4},  {329, 20, 2},
                                  {331, 24, 2}, {333, 26, 2}, {335, 46, 1}, {336, 47, 1}, {337, 48, 1},
                                  {340, 40, 2}, {342, 28, 2}, {344, 30, 2}, {346, 32, 2}, {348, 36, 2},
                                  {350, 42, 2}, {352, 12, 4}, {356, 16, 4}, {362, 50, 1}, {363, 51, 2},
                                  {365, 53, 2}, {367, 55, 2}};
  for (const auto& c : property_copies) {
    for (size_t i = 0; i < c.width; ++i) EXPECT_EQ(r[c.to + i], p[c.from + i]) << "offset " << c.to + i;
  }
  EXPECT_EQ(record.max_width(), properties.max_width());
  EXPECT_EQ(record.optical_resolution(), properties.optical_resolution());
  EXPECT_EQ(record.slot_count(), 0);
  for (size_t i = 369; i < 376; ++i) EXPECT_EQ(r[i], 0) << "offset " << i;
}

TEST(ScannerInfoRecord, TextsOfShortAnswersStayTerminated) {
  // 'x' fills the address, name and password fields with no terminator. Only the status byte is
  // cleared, so the record decodes as available.
  std::vector<uint8_t> usage_bytes(UsageRecord::kSize, 'x');  // no terminator anywhere
  usage_bytes[158] = 0;
  auto record = ScannerInfoRecord::for_server("10.77.0.9", "PC9", 300, false);
  record.fill_usage(*UsageRecord::from_bytes(usage_bytes));
  // Each text is cut to one fewer than its field in the record: 100 bytes from 165, 32 from 265
  // and 20 from 297. The last byte of each field (264, 296, 316) is left zero.
  EXPECT_EQ(record.user_address(), std::string(99, 'x'));
  EXPECT_EQ(record.user_name(), std::string(31, 'x'));
  EXPECT_EQ(record.share_password(), std::string(19, 'x'));
  EXPECT_EQ(record.bytes()[264], 0);
  EXPECT_EQ(record.bytes()[296], 0);
  EXPECT_EQ(record.bytes()[316], 0);
  EXPECT_EQ(record.local(), 0);
}

TEST(ScannerInfoRecord, IdentityModelIsAStringCopy) {
  ScannerIdentity identity;
  identity.status = 0;
  identity.model_name = "A";
  auto record = ScannerInfoRecord::for_server("", "", 0, false);
  // A longer name written first must be cleared completely. Copying only the new characters would
  // leave the old tail readable after the terminator at 6.
  record.set_model_name("previous long model");
  record.fill_identity(identity);
  EXPECT_EQ(record.model_name(), "A");
  for (size_t i = 6; i < 25; ++i) EXPECT_EQ(record.bytes()[i], 0);
}

// The one codec of the record the utility hands to the relay.
TEST(MessageHandOff, OnlyExactly1056BytesAreAccepted) {
  const MessageHandOff hand_off{"10.77.0.3", "Your scan is ready."};
  const auto bytes = encode_message_hand_off(hand_off);
  // A 32-byte address field followed by a 1024-byte message field.
  ASSERT_EQ(bytes.size(), 1056u);
  EXPECT_EQ(text_at(bytes, 0), "10.77.0.3");
  EXPECT_EQ(text_at(bytes, 32), "Your scan is ready.");
  EXPECT_EQ(decode_message_hand_off(bytes), hand_off);
  EXPECT_FALSE(decode_message_hand_off(ByteView(bytes).first(1055)));
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(decode_message_hand_off(longer));
  // All-zero bytes decode as two empty texts, not as a refusal.
  EXPECT_EQ(decode_message_hand_off(Bytes(1056, 0)), (MessageHandOff{"", ""}));
}

TEST(MessageHandOff, OverlongTextsAreCutAndStayTerminated) {
  const auto bytes = encode_message_hand_off({std::string(40, 'd'), std::string(2000, 'm')});
  EXPECT_EQ(bytes[31], 0);
  EXPECT_EQ(bytes[1055], 0);
  EXPECT_EQ(decode_message_hand_off(bytes), (MessageHandOff{std::string(31, 'd'), std::string(1023, 'm')}));
}

TEST(Relay, IdentityIs143BytesWithOnlyTheName) {
  const auto packet = build_relay_identity("DESK-7");
  ASSERT_EQ(packet.size(), 143u);
  const auto header = parse_header(packet);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->version, kRelayProtocolVersion);
  EXPECT_EQ(header->command, kRelayIdentity);
  EXPECT_EQ(header->length, 134u);
  // The first 102 payload bytes stay zero, and the name sits at 102, the same place as the name in
  // a discovery record.
  for (size_t i = 0; i < 102; ++i) EXPECT_EQ(packet[9 + i], 0) << "payload byte " << i;
  EXPECT_EQ(text_at(packet, 9 + 102), "DESK-7");
}

TEST(Relay, IdentityAndTextsInOneReadAreHandledInOrder) {
  // relay_payload_limit bounds the payload length that the reader accepts from a header.
  PacketStreamReader reader(relay_payload_limit);
  auto bytes = build_relay_identity("DESK-7");
  for (const char* text : {"Hello", ""}) {
    const auto more = build_relay_text(text);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  // All three packets arrive in one append. next must then hand them out one at a time, in order.
  ASSERT_TRUE(reader.append(bytes));
  auto identity = reader.next();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->command(), kRelayIdentity);
  EXPECT_EQ(decode_relay_identity(identity->payload), "DESK-7");
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command(), kRelayText);
  EXPECT_EQ(first->header.length, 5u);
  EXPECT_EQ(decode_relay_text(first->payload), "Hello");
  // A text packet with no payload is still a packet of its own, not the end of the stream.
  auto empty = reader.next();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->header.length, 0u);
  EXPECT_EQ(decode_relay_text(empty->payload), "");
  EXPECT_FALSE(reader.next());
}

TEST(Relay, IdentityOfAnotherSizeIsRefused) {
  EXPECT_FALSE(decode_relay_identity(std::vector<uint8_t>(133)));
  // Only the exact 134-byte size is accepted, and an all-zero identity carries an empty name.
  EXPECT_EQ(decode_relay_identity(std::vector<uint8_t>(134)), "");
}

}  // namespace
}  // namespace talvik::protocol
