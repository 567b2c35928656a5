// The reader of a server grows with the bytes that arrive, not with the
// lengths that headers announce.
#include <gtest/gtest.h>

#include "common/protocol/packet.h"
#include "common/protocol/stream_reader.h"

namespace talvik::protocol {
namespace {

constexpr uint32_t kAnnounced = 1u << 20;
constexpr size_t kAhead = 64 * 1024;

TEST(ReaderGrowth, AnnouncedBytesCostNothingUntilTheyArrive) {
  struct Case {
    size_t sent;  // payload bytes that arrive after the header
    size_t most;  // largest buffer allowed for them
  };
  for (const Case c : {Case{0, 2 * kAhead}, Case{16 * 1024, 2 * kAhead}, Case{300 * 1024, 2 * 300 * 1024}}) {
    PacketStreamReader reader(kAnnounced);
    reader.limit_growth_ahead(kAhead);
    const std::vector<uint8_t> payload(kAnnounced, 0x5A);
    const auto whole = build_packet(kScannerProtocolVersion, Command::BeginScan, payload);
    const size_t part = kHeaderSize + c.sent;
    for (size_t at = 0; at < part; at += PacketStreamReader::kReceiveChunk) {
      ASSERT_TRUE(reader.append({whole.data() + at, std::min(PacketStreamReader::kReceiveChunk, part - at)}));
      EXPECT_FALSE(reader.next());
    }
    EXPECT_LE(reader.capacity(), c.most) << c.sent << " bytes sent";
    // The rest arrives: the packet comes out whole.
    ASSERT_TRUE(reader.append({whole.data() + part, whole.size() - part}));
    const auto packet = reader.next();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->payload, payload);
    EXPECT_LT(reader.capacity(), 3 * whole.size());
  }
}

TEST(ReaderGrowth, WithoutABoundTheWholePacketIsSizedAtOnce) {
  PacketStreamReader reader(kAnnounced);
  const auto whole =
      build_packet(kScannerProtocolVersion, Command::BeginScan, std::vector<uint8_t>(kAnnounced));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader.append(
        {whole.data() + i * PacketStreamReader::kReceiveChunk, PacketStreamReader::kReceiveChunk}));
    EXPECT_FALSE(reader.next());
  }
  EXPECT_GE(reader.capacity(), whole.size());
}

}  // namespace
}  // namespace talvik::protocol
