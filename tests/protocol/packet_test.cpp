/*
 * Checks the framing of the scanner protocol. build_packet and parse_header agree on a nine-byte
 * little-endian header: magic, a 16-bit version, a 16-bit command and a 32-bit payload length.
 * parse_datagram accepts only a datagram that is exactly one packet. The version rule, the command
 * names and each side's per-state acceptance tables are pinned down by number.
 */
#include "common/protocol/packet.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/protocol/commands.h"

namespace talvik::protocol {
namespace {

TEST(Packet, HeaderBytesAreLittleEndianAndPacked) {
  const std::vector<uint8_t> payload{0xAA, 0xBB, 0xCC};
  const auto packet = build_packet(kScannerProtocolVersion, Command::BeginScan, payload);
  // '^', 1091 = 0x0443, command 10, length 3, payload.
  const std::vector<uint8_t> expected{0x5E, 0x43, 0x04, 0x0A, 0x00, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(packet, expected);
}

TEST(Packet, EmptyPayloadIsNineBytes) {
  const auto packet = build_packet(kScannerProtocolVersion, Command::Reject, {});
  ASSERT_EQ(packet.size(), kHeaderSize);
  const auto header = parse_header(packet);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->command, code(Command::Reject));
  EXPECT_EQ(header->length, 0u);
}

TEST(Packet, ParseHeaderReadsAllFields) {
  // Every field holds a distinct value, so a swapped or shifted field shows: bytes 1–2 give
  // version 0x1234, bytes 3–4 give command 0x22 = 34, and bytes 5–8 give length 0x01020304.
  const std::vector<uint8_t> bytes{0x5E, 0x34, 0x12, 0x22, 0x00, 0x04, 0x03, 0x02, 0x01};
  const auto header = parse_header(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->version, 0x1234);
  EXPECT_EQ(header->command, 34);
  EXPECT_EQ(header->length, 0x01020304u);
  EXPECT_EQ(header->packet_size(), 0x01020304ull + 9);
}

TEST(Packet, ParseHeaderRejectsShortOrForeignBytes) {
  // Eight bytes are one short of kHeaderSize. The nine-byte "test" probe payload fails on its
  // first byte, which is not the magic.
  const std::vector<uint8_t> short_header{0x5E, 0x43, 0x04, 0x0A, 0x00, 0x00, 0x00, 0x00};
  EXPECT_FALSE(parse_header(short_header));
  const std::vector<uint8_t> probe{'t', 'e', 's', 't', 0, 0, 0, 0, 0};
  EXPECT_FALSE(parse_header(probe));
}

TEST(Packet, LargestLengthDoesNotWrap) {
  // Version and command are zero and still parse, so only the length is exercised. packet_size
  // must widen before it adds the nine header bytes, or 0xFFFFFFFF + 9 would come out as 8.
  const std::vector<uint8_t> bytes{0x5E, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(parse_header(bytes)->packet_size(), 0xFFFFFFFFull + 9);
}

TEST(Packet, DatagramMustBeExactlyOnePacket) {
  // 134 payload bytes make a 143-byte datagram. One byte more or less makes the datagram's size
  // disagree with the header's length.
  auto datagram = build_packet(kScannerProtocolVersion, Command::DiscoveryReply, std::vector<uint8_t>(134));
  EXPECT_TRUE(parse_datagram(datagram));
  auto longer = datagram;
  longer.push_back(0);
  EXPECT_FALSE(parse_datagram(longer));
  datagram.pop_back();
  EXPECT_FALSE(parse_datagram(datagram));
}

TEST(Packet, VersionRule) {
  // The own version is 1091, as the expected bytes above show: the older 1090 and 1091 itself
  // pass, and the newer 1092 is refused.
  EXPECT_TRUE(version_acceptable(1090, kScannerProtocolVersion));
  EXPECT_TRUE(version_acceptable(1091, kScannerProtocolVersion));
  EXPECT_FALSE(version_acceptable(1092, kScannerProtocolVersion));
}

TEST(Packet, CommandNames) {
  EXPECT_STREQ(command_name(34), "BeginScanWithProgress");
  EXPECT_STREQ(command_name(0), "DiscoveryRequest");
  EXPECT_STREQ(command_name(13), "Unknown");
}

// The acceptance tables by number, as the protocol lists them.
struct AcceptanceCase {
  const char* side;
  bool (*accepts)(int, uint16_t);
  int state;
  std::set<uint16_t> accepted;
};

TEST(Commands, AcceptanceByStateMatchesTheProtocolTable) {
  const std::vector<AcceptanceCase> cases{
      {"client", client_accepts, kStateIdle, {3, 5, 7, 9, 15, 19, 20, 24, 26, 29, 31, 33}},
      {"client", client_accepts, kStateScanning, {8, 9, 11, 12, 15, 16, 26}},
      {"server", server_accepts, kStateIdle, {2, 4, 6, 10, 15, 17, 18, 23, 27, 28, 30, 32, 34}},
      {"server", server_accepts, kStateScanning, {14, 15, 18, 22, 25, 27}},
      {"client", client_accepts, kStateNotConnected, {}},
      {"server", server_accepts, kStateNotConnected, {}},
  };
  for (const auto& c : cases) {
    // Every command below 64 is tried against each state, so an extra accepted command fails as
    // surely as a missing one.
    for (uint16_t command = 0; command < 64; ++command) {
      EXPECT_EQ(c.accepts(c.state, command), c.accepted.count(command) == 1)
          << c.side << " state " << c.state << " command " << command;
    }
  }
}

}  // namespace
}  // namespace talvik::protocol
