// Pure pieces of the server: the port dialog's rules and the chunk loop.
#include <gtest/gtest.h>

#include <sstream>

#include "common/protocol/byte_order.h"
#include "common/protocol/packet.h"
#include "sharing_server/file_chunks.h"
#include "sharing_server/port_loop.h"
#include "sharing_server/shared_scanner.h"

namespace talvik::hallbeck {
namespace {

// Spaces around the number and leading zeros are accepted; empty text, a sign, letters or a
// decimal point give the positive-integer message; anything above 65535, even a value beyond 64
// bits, gives the range message.
TEST(PortDialog, Validation) {
  const std::string positive = "Please enter a positive integer.";
  const std::string range = "Please enter an integer between 0 and 65535.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"300", ""},       {"0", ""},        {"65535", ""},     {" 4000 ", ""},
      {"0065535", ""},   {"", positive},   {"-1", positive},  {"12a", positive},
      {"3.5", positive}, {"65536", range}, {"999999", range}, {"123456789012345678901", range},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(validate_port(text), expected) << "'" << text << "'";
}

// The UDP port is the TCP port plus one, except at the top: 65534 gives 65533 and 65535 gives
// 65534.
TEST(PortDialog, UdpPortFollowsTheTcpPort) {
  EXPECT_EQ(udp_port_for(300), 301);
  EXPECT_EQ(udp_port_for(65533), 65534);
  EXPECT_EQ(udp_port_for(65534), 65533);
  EXPECT_EQ(udp_port_for(65535), 65534);
}

// The file size and the chunk lengths expected, in the order they are sent.
struct ChunkCase {
  size_t file_size;
  std::vector<uint32_t> chunks;
};
// Names the case in test lists (the default prints heap addresses, which change every run).
void PrintTo(const ChunkCase& c, std::ostream* out) {
  *out << c.file_size << " bytes";
}

class ChunkLoop : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkLoop, SendsFullChunksAndNoEmptyOne) {
  const auto& param = GetParam();
  // The byte pattern changes with position, so a chunk sent twice, dropped or out of place changes
  // `received`.
  std::string content(param.file_size, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  std::istringstream in(content);
  // Room for a 9-byte header, the total and chunk length as two 32-bit values at offsets 9 and 13,
  // and a payload of up to 32768 bytes from offset 17.
  std::vector<uint8_t> packet(9 + 8 + 32768);
  std::vector<uint32_t> sizes;
  std::string received;
  const bool cancel = false;
  const auto result = send_file_chunks(
      in, static_cast<uint32_t>(content.size()), packet.data(), 1091,
      [&](std::span<const uint8_t> bytes) {
        // Every packet must be command 16, with a header length that plus the 9 header bytes
        // equals the packet's size, and must carry the whole file's size as its total.
        const auto header = protocol::parse_header(bytes);
        EXPECT_TRUE(header && header->command == 16 && header->length + 9 == bytes.size());
        EXPECT_EQ(protocol::load_u32(bytes, 9), content.size());
        const uint32_t length = protocol::load_u32(bytes, 13);
        sizes.push_back(length);
        received.append(reinterpret_cast<const char*>(bytes.data()) + 17, length);
        return true;
      },
      cancel);
  EXPECT_EQ(sizes, param.chunks);
  EXPECT_EQ(received, content);
  EXPECT_EQ(result.sent, content.size());
  EXPECT_FALSE(result.broken);
}

// Chunks are at most 32768 bytes: 65536 gives two full ones, 32769 a full one and 1, and an empty
// file no packet at all.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkLoop,
                         testing::Values(ChunkCase{65536, {32768, 32768}}, ChunkCase{32768, {32768}},
                                         ChunkCase{32769, {32768, 1}}, ChunkCase{100, {100}},
                                         ChunkCase{0, {}}));

// Cancel is set before the loop starts, yet one chunk still goes out before it stops, counted as
// sent.
TEST(ChunkLoopStops, AfterTheFirstChunkWhenCancelled) {
  std::istringstream in(std::string(100000, 'x'));
  std::vector<uint8_t> packet(9 + 8 + 32768);
  int sends = 0;
  const bool cancel = true;
  const auto result = send_file_chunks(
      in, 100000, packet.data(), 1091, [&](auto) { return ++sends > 0; }, cancel);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(result.sent, 32768u);
}

// The first send fails: the result is broken and nothing is counted, so `sent` counts only
// successful sends.
TEST(ChunkLoopStops, AtAFailedSend) {
  std::istringstream in(std::string(100000, 'x'));
  std::vector<uint8_t> packet(9 + 8 + 32768);
  const bool cancel = false;
  const auto result = send_file_chunks(
      in, 100000, packet.data(), 1091, [](auto) { return false; }, cancel);
  EXPECT_TRUE(result.broken);
  EXPECT_EQ(result.sent, 0u);
}

protocol::ScanSettings settings(uint32_t entries, uint16_t type, uint16_t bits) {
  protocol::ScanSettings s;
  s.bits_per_channel = bits;
  s.image_type = type;
  s.tone_entries = entries;
  return s;
}

// The size is 94 fixed bytes plus the tone table: none for 0 entries, 256 × 1 for 8-bit grey, 256
// × 3 for 8-bit colour, 65536 × 6 for 16-bit colour.
TEST(BeginScanBounds, TheToneTableMustCoverWhatTheScannerReads) {
  EXPECT_EQ(begin_scan_required_size(settings(0, 1, 16)), 94u);
  EXPECT_EQ(begin_scan_required_size(settings(256, 0, 8)), 94u + 256);
  EXPECT_EQ(begin_scan_required_size(settings(256, 1, 8)), 94u + 768);
  EXPECT_EQ(begin_scan_required_size(settings(65536, 1, 16)), 94u + 393216);
  // Size code 128 means 65536 entries to the scanner, not 32768.
  EXPECT_EQ(begin_scan_required_size(settings(32768, 0, 8)), 94u + 65536);
  // 0xFFFFFFFF × 6 exceeds 32 bits, so the size must be computed in 64 bits to match.
  EXPECT_EQ(begin_scan_required_size(settings(0xFFFFFFFFu, 1, 16)), 94u + 0xFFFFFFFFull * 6);
  EXPECT_EQ(scanner_manager::tone_size_code(65536), 128);
  EXPECT_EQ(scanner_manager::tone_size_code(256), 1);
  EXPECT_EQ(scanner_manager::tone_size_code(4096), 16);
}

}  // namespace
}  // namespace talvik::hallbeck
