// PacketStreamReader fed arbitrary receives with the server's or the client's
// limits. Every packet it yields is compared with a plain model of its
// contract (support/reference_cutter.h) and decoded as that receiver does.
//
// Input: byte 0, bit 0 the side (0 server, 1 client), bits 1 to 7 the lines
// of the client's outstanding ReadLines (on the server side, bit 1 bounds the
// growth ahead of the bytes held, as the server does); byte 1 seeds the
// receive sizes (0: whole receives of 4096 bytes); the rest is the stream.
#include <algorithm>
#include <cstring>

#include "common/protocol/limits.h"
#include "common/protocol/stream_reader.h"
#include "support/check.h"
#include "support/packet_checks.h"
#include "support/reference_cutter.h"

namespace {

using namespace talvik::protocol;

constexpr size_t kChunk = PacketStreamReader::kReceiveChunk;
// A ScanStarted from the input may announce any line width; the limits use at
// most this much so that one ImageBlock stays a few MiB and runs stay fast
// (the limit arithmetic up to its 256 MiB cap is covered by the unit tests).
constexpr uint32_t kMaxFuzzBytesPerLine = 1u << 16;
// A growth bound small enough that packets of the seeds cross it.
constexpr size_t kGrowthAhead = 16 * 1024;

// Receive sizes: mostly small and header-sized pieces, sometimes full ones.
class ReceiveSizes {
 public:
  explicit ReceiveSizes(uint8_t seed) : state_(seed * 2654435761u + 1), whole_(seed == 0) {}
  size_t next() {
    if (whole_) return kChunk;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    switch (state_ % 4) {
      case 0:
        return 1 + (state_ >> 8) % 16;
      case 1:
        return kHeaderSize;
      case 2:
        return 1 + (state_ >> 8) % kChunk;
      default:
        return kChunk;
    }
  }

 private:
  uint32_t state_;
  bool whole_;
};

bool same(const std::optional<Packet>& a, const std::optional<Packet>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->header.version == b->header.version && a->header.command == b->header.command &&
         a->header.length == b->header.length && a->payload == b->payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool client_side = data[0] & 1;
  fuzz::ServerModel server;
  fuzz::ClientModel client;
  client.lines_requested = data[0] >> 1;
  PacketStreamReader::PayloadLimit limit = server_payload_limit;
  if (client_side) {
    limit = [&client](uint16_t command) {
      return client_payload_limit(command, client.lines_requested,
                                  std::min(client.bytes_per_line, kMaxFuzzBytesPerLine));
    };
  }
  PacketStreamReader reader(limit);
  if (!client_side && (data[0] & 2)) reader.limit_growth_ahead(kGrowthAhead);
  fuzz::ReferenceCutter model(limit);
  ReceiveSizes sizes(data[1]);
  std::span<const uint8_t> stream(data + 2, size - 2);
  size_t largest = 0;

  while (!stream.empty()) {
    const size_t count = std::min(sizes.next(), stream.size());
    // One receive, written in place as a socket receive is.
    const auto space = reader.free_space();
    FUZZ_CHECK(space.size() == kChunk);
    std::memcpy(space.data(), stream.data(), count);
    reader.commit(count);
    model.append(stream.first(count));
    stream = stream.subspan(count);

    for (;;) {
      auto packet = reader.next();
      const auto expected = model.next();
      FUZZ_CHECK(same(packet, expected));
      FUZZ_CHECK(reader.fault() == model.fault());
      if (!packet) break;
      FUZZ_CHECK(packet->payload.size() == packet->header.length);
      largest = std::max<size_t>(largest, packet->header.length);
      if (client_side) {
        fuzz::handle_as_client(*packet, client);
      } else {
        fuzz::handle_as_server(*packet, server);
      }
    }
    FUZZ_CHECK(reader.held() == model.held());
    if (reader.fault() != StreamFault::None) FUZZ_CHECK(reader.held() == 0);
    largest = std::max<size_t>(largest, model.pending_length().value_or(0));
    // A declared length never drives an allocation beyond the packet it
    // belongs to (and that packet passed the receiver's limit).
    FUZZ_CHECK(reader.capacity() <= std::max(2 * kChunk, largest + kHeaderSize + kChunk));
  }
  return 0;
}
