/*
 * Tests PacketStreamReader, which buffers received bytes and cuts them into packets with a 9-byte
 * header, handing each over through next() as an owned Packet or through next_view() as a view.
 * Bytes enter by append(), by free_space() followed by commit(), or by read_from() on any object
 * with recv and would_block; SocketPair supplies that over a real socket pair. A payload limit,
 * either fixed or asked per command code, is checked as soon as a header is complete. A bad first
 * byte or an oversized length drops everything held and sets fault(). Helpers build packets whose
 * payloads count up from 1 and join them as if they came in one receive.
 */
#include "common/protocol/stream_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "common/protocol/limits.h"
#include "common/protocol/payloads.h"

namespace talvik::protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// The payload bytes run 1, 2, 3 and so on, wrapping after 255 as uint8_t, so a check can use first
// and last bytes: a 54-byte payload ends in 54.
Bytes packet(Command command, size_t payload_size, uint16_t version = kScannerProtocolVersion) {
  Bytes payload(payload_size);
  std::iota(payload.begin(), payload.end(), uint8_t{1});
  return build_packet(version, command, payload);
}

// Joins whole packets into one byte string, as if several arrived in a single receive.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Calls next() until it returns nothing, so the result holds every packet complete in the buffer,
// in stream order; incomplete trailing bytes stay in the reader.
std::vector<Packet> drain(PacketStreamReader& reader) {
  std::vector<Packet> packets;
  while (auto p = reader.next()) packets.push_back(std::move(*p));
  return packets;
}

// A reader whose limits come from server_payload_limit.
PacketStreamReader server_reader() {
  return PacketStreamReader(server_payload_limit);
}

TEST(StreamReader, EmptyPayloadIsCompleteWithItsHeader) {
  auto reader = server_reader();
  const auto bytes = packet(Command::EndScan, 0);
  // An EndScan with no payload is just the 9-byte header: each of its first eight bytes alone must
  // leave next() empty, and the ninth completes the packet.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    ASSERT_TRUE(reader.append({&bytes[i], 1}));
    EXPECT_FALSE(reader.next()) << "after byte " << i;
  }
  ASSERT_TRUE(reader.append({&bytes.back(), 1}));
  const auto p = reader.next();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is(Command::EndScan));
  EXPECT_TRUE(p->payload.empty());
  // Handing over the packet also releases its bytes, so nothing stays held.
  EXPECT_EQ(reader.held(), 0u);
}

TEST(StreamReader, TwoPacketsInOneReceiveComeOutInOrder) {
  auto reader = server_reader();
  // QueryScanner with 2 bytes and Login with 54 arrive in one append; 54 is also the largest Login
  // length accepted in the oversize cases below.
  ASSERT_TRUE(reader.append(concat({packet(Command::QueryScanner, 2), packet(Command::Login, 54)})));
  const auto packets = drain(reader);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_TRUE(packets[0].is(Command::QueryScanner));
  EXPECT_TRUE(packets[1].is(Command::Login));
  EXPECT_EQ(packets[1].payload.size(), 54u);
  EXPECT_EQ(packets[1].payload[53], 54);
  EXPECT_EQ(reader.fault(), StreamFault::None);
}

TEST(StreamReader, ViewsHandOutTheSamePacketsInPlace) {
  auto reader = server_reader();
  ASSERT_TRUE(reader.append(concat({packet(Command::QueryScanner, 2), packet(Command::Login, 54)})));
  // Views give the same commands and payload bytes that next() would, without taking them out as a
  // Packet.
  auto first = reader.next_view();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command(), static_cast<uint16_t>(Command::QueryScanner));
  EXPECT_EQ(Bytes(first->payload.begin(), first->payload.end()), (Bytes{1, 2}));
  auto second = reader.next_view();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->command(), static_cast<uint16_t>(Command::Login));
  ASSERT_EQ(second->payload.size(), 54u);
  EXPECT_EQ(second->payload.front(), 1);
  EXPECT_EQ(second->payload.back(), 54);
  EXPECT_FALSE(reader.next_view());
  // A view never runs ahead of the bytes: half a packet gives nothing.
  const auto third = packet(Command::ReadLines, 4);
  // Six bytes are less than the 9-byte header, so no view exists until the other seven bytes of
  // the 13-byte packet arrive.
  ASSERT_TRUE(reader.append({third.data(), 6}));
  EXPECT_FALSE(reader.next_view());
  ASSERT_TRUE(reader.append({third.data() + 6, third.size() - 6}));
  const auto view = reader.next_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(Bytes(view->payload.begin(), view->payload.end()), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(reader.held(), 0u);
}

TEST(StreamReader, SplitPacketIsHandedOverOnceWhenItsLastByteArrives) {
  PacketStreamReader reader(100000);
  // A 50009-byte ImageBlock followed by an empty Reject, fed 7 bytes at a time under a 100000
  // limit.
  const auto bytes = concat({packet(Command::ImageBlock, 50000), packet(Command::Reject, 0)});
  const size_t first_size = 9 + 50000;
  size_t handed = 0;
  // The ImageBlock must come out in exactly the append that carries its last byte, index 50008:
  // that chunk starts before 50009 and ends at or after it. Its payload must equal stream bytes 9
  // to 50008.
  for (size_t at = 0; at < bytes.size(); at += 7) {
    const size_t count = std::min<size_t>(7, bytes.size() - at);
    ASSERT_TRUE(reader.append({bytes.data() + at, count}));
    for (const auto& p : drain(reader)) {
      if (handed++ == 0) {
        EXPECT_TRUE(p.is(Command::ImageBlock));
        EXPECT_GE(at + count, first_size);
        EXPECT_LT(at, first_size);
        EXPECT_EQ(p.payload, Bytes(bytes.begin() + 9, bytes.begin() + first_size));
      } else {
        EXPECT_TRUE(p.is(Command::Reject));
      }
    }
  }
  EXPECT_EQ(handed, 2u);
}

TEST(StreamReader, NewerVersionIsHandedOverForTheCallerToSkip) {
  auto reader = server_reader();
  ASSERT_TRUE(
      reader.append(concat({packet(Command::QueryUsage, 2, 1092), packet(Command::QueryScanner, 2, 1090)})));
  std::vector<uint16_t> handled;
  for (const auto& p : drain(reader)) {
    if (version_acceptable(p.header.version, kScannerProtocolVersion)) handled.push_back(p.command());
  }
  EXPECT_EQ(handled, std::vector<uint16_t>{code(Command::QueryScanner)});
}

TEST(StreamReader, BadFirstByteDropsEverythingHeld) {
  auto reader = server_reader();
  const Bytes probe{'t', 'e', 's', 't'};
  // Four text bytes come before a valid packet. The first byte is not the magic, so next() returns
  // nothing and the valid packet behind it is dropped as well.
  ASSERT_TRUE(reader.append(concat({probe, packet(Command::QueryScanner, 2)})));
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.fault(), StreamFault::BadMagic);
  EXPECT_EQ(reader.held(), 0u);
  // A later receive that starts a packet is read again.
  ASSERT_TRUE(reader.append(packet(Command::QueryUsage, 2)));
  const auto p = reader.next();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is(Command::QueryUsage));
  // The BadMagic fault does not stay once a good packet has been read.
  EXPECT_EQ(reader.fault(), StreamFault::None);
}

TEST(StreamReader, BadMagicIsSeenBeforeAWholeHeaderArrives) {
  auto reader = server_reader();
  // A single wrong byte is enough, because the magic is the first header byte and the reader needs
  // nothing more to reject it.
  const Bytes garbage{'x'};
  ASSERT_TRUE(reader.append(garbage));
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.fault(), StreamFault::BadMagic);
}

TEST(StreamReader, GarbageAfterACompletePacketDropsTheRest) {
  auto reader = server_reader();
  auto second = packet(Command::QueryUsage, 2);
  // Only the second packet's magic is spoiled, so the first still comes out; the bad packet and
  // everything after it are dropped.
  second[0] = '#';
  ASSERT_TRUE(reader.append(concat({packet(Command::QueryScanner, 2), second})));
  const auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is(Command::QueryScanner));
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.fault(), StreamFault::BadMagic);
  EXPECT_EQ(reader.held(), 0u);
}

TEST(StreamReader, LargestToneTableBeginScanArrivesWhole) {
  auto reader = server_reader();
  ScanSettings settings;
  settings.image_type = 1;
  settings.bits_per_channel = 16;
  settings.tone_entries = tone_table_entries(128);
  Bytes table(393216);
  std::iota(table.begin(), table.end(), uint8_t{7});
  const auto payload = encode_begin_scan(settings, 0, table);
  ASSERT_TRUE(payload);
  // With 16 bits per channel and tone_table_entries(128) the table is 393216 bytes, and the
  // encoded payload adds 94 bytes to it, giving 393310.
  ASSERT_EQ(payload->size(), 393310u);
  const auto bytes = build_packet(kScannerProtocolVersion, Command::BeginScan, *payload);

  std::vector<Packet> packets;
  // Bytes go in through free_space() and commit() instead of append(). Each free_space() must
  // offer exactly kReceiveChunk bytes, even while the large packet is incomplete, and
  // commit(count) adds the copied bytes to the stream.
  for (size_t at = 0; at < bytes.size();) {
    const auto space = reader.free_space();
    ASSERT_EQ(space.size(), PacketStreamReader::kReceiveChunk);
    const size_t count = std::min(space.size(), bytes.size() - at);
    std::copy_n(bytes.begin() + at, count, space.begin());
    reader.commit(count);
    at += count;
    for (auto& p : drain(reader)) packets.push_back(std::move(p));
  }
  ASSERT_EQ(packets.size(), 1u);
  const auto request = decode_begin_scan(packets[0].payload);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->settings, settings);
  // The tone table must come back byte for byte from the single packet.
  EXPECT_TRUE(std::equal(table.begin(), table.end(), request->tone_table.begin(), request->tone_table.end()));
}

TEST(StreamReader, OversizedLengthDropsTheStreamAtTheHeader) {
  struct Case {
    Command command;
    uint32_t length;
    bool accepted;
  };
  // Each case sends only a header. An accepted length leaves the 9 header bytes held while the
  // payload is awaited; a refused one sets Oversized and drops them at once. BeginScan takes
  // exactly kMaxBeginScanPayload and Login exactly 54, while one byte more is refused, as is
  // 0xFFFFFFFF.
  const Case cases[] = {
      {Command::BeginScan, kMaxBeginScanPayload, true},
      {Command::BeginScan, kMaxBeginScanPayload + 1, false},
      {Command::BeginScanWithProgress, kMaxBeginScanPayload + 1, false},
      {Command::Login, 54, true},
      {Command::Login, 55, false},
      {Command::QueryScanner, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    auto reader = server_reader();
    Bytes header(kHeaderSize);
    encode_header(std::span<uint8_t, kHeaderSize>(header.data(), kHeaderSize),
                  PacketHeader{kScannerProtocolVersion, code(c.command), c.length});
    ASSERT_TRUE(reader.append(header));
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.fault(), c.accepted ? StreamFault::None : StreamFault::Oversized)
        << command_name(code(c.command)) << " " << c.length;
    EXPECT_EQ(reader.held(), c.accepted ? kHeaderSize : 0u);
  }
}

TEST(StreamReader, ClientTakesImageBlocksAsLargeAsItAskedFor) {
  const uint32_t lines = 10, bytes_per_line = 300;
  // The limit is asked per command code; here the ImageBlock limit is 12 + 10 × 300 = 3012, so
  // 3013 is refused.
  PacketStreamReader reader(
      [&](uint16_t command) { return client_payload_limit(command, lines, bytes_per_line); });
  ASSERT_TRUE(reader.append(packet(Command::ImageBlock, 12 + lines * bytes_per_line)));
  EXPECT_TRUE(reader.next());
  ASSERT_TRUE(reader.append(packet(Command::ImageBlock, 12 + lines * bytes_per_line + 1)));
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.fault(), StreamFault::Oversized);
  // After the Oversized drop the reader accepts fresh packets again: a FileChunk of 8 + 32768
  // bytes passes, while a 170-byte UsageInfo does not come out.
  ASSERT_TRUE(reader.append(packet(Command::FileChunk, 8 + 32768)));
  EXPECT_TRUE(reader.next());
  ASSERT_TRUE(reader.append(packet(Command::UsageInfo, 170)));
  EXPECT_FALSE(reader.next());
}

TEST(StreamReader, LimitIsAskedAfterThePacketsBeforeItWereHandled) {
  uint32_t limit = 2;
  // The lambda captures limit by reference, so it returns whatever value the variable holds when
  // the reader asks.
  PacketStreamReader reader([&](uint16_t) { return limit; });
  ASSERT_TRUE(reader.append(concat({packet(Command::QueryScanner, 2), packet(Command::ImageBlock, 40)})));
  ASSERT_TRUE(reader.next());
  limit = 52;  // the handler of the first packet changed the receiver's state
  // The ImageBlock header was already appended, yet its 40 bytes pass under the raised limit of
  // 52. The reader asks for the limit only when next() reaches that header, not when the bytes are
  // appended.
  const auto second = reader.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload.size(), 40u);
}

TEST(StreamReader, LargePacketNeedsOneEnlargement) {
  // An 8 MiB limit with a 4 MiB ImageBlock fed in one kReceiveChunk at a time.
  PacketStreamReader reader(8u << 20);
  const auto bytes = packet(Command::ImageBlock, 4u << 20);
  std::set<size_t> capacities;
  size_t handed = 0;
  for (size_t at = 0; at < bytes.size(); at += PacketStreamReader::kReceiveChunk) {
    const size_t count = std::min(PacketStreamReader::kReceiveChunk, bytes.size() - at);
    ASSERT_TRUE(reader.append({bytes.data() + at, count}));
    // Every capacity seen is recorded. At most two distinct values means the buffer grew once, to
    // fit the declared packet, rather than at many steps.
    capacities.insert(reader.capacity());
    handed += drain(reader).size();
  }
  EXPECT_EQ(handed, 1u);
  // The first small buffer, then one buffer sized for the declared packet.
  EXPECT_LE(capacities.size(), 2u);
  EXPECT_LT(reader.capacity(), bytes.size() + 2 * PacketStreamReader::kReceiveChunk);
}

TEST(StreamReader, ManySmallPacketsKeepTheBufferSmall) {
  auto reader = server_reader();
  // 20000 packets of 11 bytes, 220000 bytes in all, pass through one reader. Capacity staying
  // within four chunks shows that the space of handed-over packets is reused.
  const auto one = packet(Command::QueryScanner, 2);
  size_t handed = 0;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(reader.append(one));
    handed += drain(reader).size();
  }
  EXPECT_EQ(handed, 20000u);
  EXPECT_LE(reader.capacity(), 4 * PacketStreamReader::kReceiveChunk);
}

// Valid packets of random sizes, cut at random points, come out whole and in order.
TEST(StreamReader, RandomSplitsKeepEveryPacket) {
  // The fixed seed makes the sizes and cuts the same on every run.
  std::mt19937 random(1091);
  PacketStreamReader reader(20000);
  std::vector<Bytes> sent;
  Bytes stream;
  for (int i = 0; i < 300; ++i) {
    // Payloads of 0 to 19999 bytes, all within the 20000 limit.
    sent.push_back(packet(Command::ImageBlock, random() % 20000));
    stream.insert(stream.end(), sent.back().begin(), sent.back().end());
  }
  std::vector<Bytes> received;
  for (size_t at = 0; at < stream.size();) {
    // Each receive carries 1 to 9000 bytes, so cuts land inside headers, inside payloads and
    // across packet boundaries.
    const size_t count = std::min<size_t>(1 + random() % 9000, stream.size() - at);
    ASSERT_TRUE(reader.append({stream.data() + at, count}));
    at += count;
    for (auto& p : drain(reader))
      received.push_back(build_packet(p.header.version, p.header.command, p.payload));
  }
  EXPECT_EQ(received, sent);
}

// Random bytes never make the reader hold more than one limited packet.
TEST(StreamReader, RandomBytesStayBounded) {
  std::mt19937 random(94);
  const uint32_t limit = 1000;
  PacketStreamReader reader(limit);
  for (int round = 0; round < 2000; ++round) {
    Bytes chunk(1 + random() % 64);
    for (auto& byte : chunk) byte = static_cast<uint8_t>(random());
    // Half the chunks start with the magic byte, so the reader also meets plausible headers with
    // random lengths, not only BadMagic.
    if (random() % 2) chunk[0] = kPacketMagic;
    ASSERT_TRUE(reader.append(chunk));
    while (auto p = reader.next()) EXPECT_LE(p->payload.size(), limit);
    // Held bytes never exceed one header plus one payload at the limit, plus one chunk of at most
    // 64 bytes.
    EXPECT_LE(reader.held(), kHeaderSize + limit + 64);
    EXPECT_LE(reader.capacity(), 4 * (kHeaderSize + limit) + 2 * PacketStreamReader::kReceiveChunk);
  }
}

// A local stream socket pair behind the recv/would_block interface of the
// socket wrapper.
class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~SocketPair() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  long recv(std::span<uint8_t> buffer) {
    // MSG_DONTWAIT keeps an empty socket from blocking. errno is saved right away so that
    // would_block() reports this call's error and not a later one.
    const long n = ::recv(fds_[0], buffer.data(), buffer.size(), MSG_DONTWAIT);
    errno_ = errno;
    return n;
  }
  bool would_block() const { return errno_ == EAGAIN || errno_ == EWOULDBLOCK; }
  void write(const Bytes& bytes) {
    // The whole packet must go into the socket buffer in a single write, or the assertion fails
    // here.
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), long(bytes.size()));
  }
  void close_writer() {
    ::close(fds_[1]);
    // Setting -1 keeps the destructor from closing this descriptor a second time.
    fds_[1] = -1;
  }
  void close_reader() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  // fds_[0] is the end that is read and fds_[1] the end that is written. Both start at -1 so the
  // destructor closes only what was opened.
  int fds_[2] = {-1, -1};
  int errno_ = 0;
};

TEST(StreamReader, ReadsAtMostOneChunkPerReceive) {
  SocketPair pair;
  PacketStreamReader reader(1u << 20);
  // Nothing has been written yet, so the non-blocking receive would block, which read_from reports
  // as Nothing.
  EXPECT_EQ(reader.read_from(pair), ReadResult::Nothing);
  pair.write(packet(Command::ImageBlock, 10000));
  // Each read_from takes at most kReceiveChunk bytes even though all 10009 are waiting, so the
  // first receive leaves the packet incomplete.
  EXPECT_EQ(reader.read_from(pair), ReadResult::Received);
  EXPECT_EQ(reader.held(), PacketStreamReader::kReceiveChunk);
  EXPECT_FALSE(reader.next());
  // The third receive must still report Received, so two chunks hold fewer than 10009 bytes; after
  // it the packet is whole.
  EXPECT_EQ(reader.read_from(pair), ReadResult::Received);
  EXPECT_EQ(reader.read_from(pair), ReadResult::Received);
  EXPECT_TRUE(reader.next());
  pair.close_writer();
  // With the writer closed, recv returns 0, and read_from reports Closed.
  EXPECT_EQ(reader.read_from(pair), ReadResult::Closed);
}

TEST(StreamReader, ReceiveErrorFailsTheRead) {
  SocketPair pair;
  // Receiving on descriptor -1 fails with an errno other than EAGAIN or EWOULDBLOCK, so read_from
  // reports Error rather than Nothing.
  pair.close_reader();
  PacketStreamReader reader(100);
  EXPECT_EQ(reader.read_from(pair), ReadResult::Error);
}

}  // namespace
}  // namespace talvik::protocol
