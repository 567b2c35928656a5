// PacketStreamReader: cuts service packets out of a TCP byte stream (scanner
// service and message relay alike).
//
// Use, each time the socket reports data:
//   switch (reader.read_from(socket)) { ... }   // one receive of <= 4096 bytes
//   while (auto packet = reader.next()) handle(*packet);
//   if (reader.fault() != StreamFault::None) report the dropped stream;
//
// Contracts:
// - Receiving: at most kReceiveChunk bytes per receive, into one growing
//   buffer. free_space()/commit() let any source write in place; append()
//   copies bytes in (tests, other transports).
// - next() hands over the first complete packet held (header + N bytes), with
//   an owned copy of its payload, and is called again after the packet was
//   handled, until it returns nullopt. Packets come out once each, in order.
//   next_view() does the same without the copy: its payload lies in the
//   reader's buffer and stays valid until the reader next receives, appends,
//   hands out a packet or is cleared (large image blocks go from there
//   straight into the caller's buffer).
// - The stream is dropped (everything held is discarded, fault() says why) when
//   the first byte held is not the magic, or when a header declares a payload
//   larger than the receiver's limit for that command. The limit is asked
//   for each header as soon as its 9 bytes are held, and only after the
//   packets before it were handled, so it may depend on the receiver's current
//   state (the client's outstanding ReadLines, for example). A declared length
//   thus never drives an allocation beyond the limit.
// - Versions are not checked here: the caller skips a packet whose version
//   it does not accept (version_acceptable in packet.h).
// - Memory: once a header is accepted the buffer is sized for the whole packet
//   at once, and consumed bytes are dropped by moving an offset; the held
//   remainder moves to the front only when room is needed. Large image blocks
//   therefore cost one allocation and one copy each. A receiver that takes
//   packets from anyone (a server) bounds that with limit_growth_ahead(): the
//   buffer then grows with the bytes that really arrive, so a header that
//   announces a large packet and sends little costs little.
// - Re-entrancy: a handler may run a nested loop that reads from the same
//   reader; each packet is still handed over once, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/protocol/packet.h"

namespace talvik::protocol {

enum class ReadResult {
  Received,  // bytes were added: take packets with next()
  Nothing,   // no data at the moment (spurious notification)
  Closed,    // the peer closed the connection: the read fails
  Error,     // receive error: the read fails
  NoMemory,  // the buffer could not grow: the read fails
};

enum class StreamFault {
  None,
  BadMagic,   // the held bytes do not start with a packet
  Oversized,  // a header declared more than the receiver accepts
};

// A packet handed out in place by next_view().
struct PacketView {
  PacketHeader header;
  std::span<const uint8_t> payload;

  uint16_t command() const { return header.command; }
};

class PacketStreamReader {
 public:
  // Largest payload the receiver accepts for a command.
  using PayloadLimit = std::function<uint32_t(uint16_t command)>;
  static constexpr size_t kReceiveChunk = 4096;

  explicit PacketStreamReader(PayloadLimit limit);
  // The same limit for every command.
  explicit PacketStreamReader(uint32_t max_payload);

  // Writable room of up to kReceiveChunk bytes; empty when memory ran out.
  std::span<uint8_t> free_space();
  // `count` bytes were written at the start of free_space().
  void commit(size_t count);
  // Copies bytes in; false when memory ran out.
  bool append(std::span<const uint8_t> bytes);

  // One receive from a socket-like source: long recv(std::span<uint8_t>) with
  // 0 = closed, and bool would_block() after a negative result (talvik::Socket).
  template <typename Source>
  ReadResult read_from(Source& source);

  std::optional<Packet> next();
  std::optional<PacketView> next_view();
  // Why the last next() dropped the stream; None when it did not.
  StreamFault fault() const { return fault_; }

  size_t held() const { return end_ - begin_; }
  // At most `bytes` allocated beyond the bytes held (growth stays geometric).
  void limit_growth_ahead(size_t bytes) { max_ahead_ = bytes; }

  // Bytes allocated for the buffer.
  size_t capacity() const { return buffer_.size(); }
  void clear();

 private:
  bool make_room(size_t want);
  void compact();
  void drop(StreamFault fault);
  bool accept_header();

  PayloadLimit limit_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;                     // first byte not yet handed over
  size_t end_ = 0;                       // end of the bytes held
  std::optional<PacketHeader> pending_;  // accepted header of the packet at begin_
  StreamFault fault_ = StreamFault::None;
  size_t max_ahead_ = SIZE_MAX;  // no bound: size for the whole packet at once
};

template <typename Source>
ReadResult PacketStreamReader::read_from(Source& source) {
  const auto space = free_space();
  if (space.empty()) return ReadResult::NoMemory;
  const long received = source.recv(space);
  if (received > 0) {
    commit(static_cast<size_t>(received));
    return ReadResult::Received;
  }
  if (received == 0) return ReadResult::Closed;
  return source.would_block() ? ReadResult::Nothing : ReadResult::Error;
}

}  // namespace talvik::protocol
