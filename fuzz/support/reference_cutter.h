// A deliberately plain model of the stream reader's contract, for
// differential checks: bytes are appended whole to one vector, packets are
// cut from its front, and everything held is dropped when the first byte is
// not the magic or a header declares more than the receiver's limit. The limit
// is asked once per header, as soon as its 9 bytes are held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/protocol/packet.h"
#include "common/protocol/stream_reader.h"

namespace fuzz {

class ReferenceCutter {
 public:
  using Limit = std::function<uint32_t(uint16_t)>;
  explicit ReferenceCutter(Limit limit) : limit_(std::move(limit)) {}

  void append(std::span<const uint8_t> bytes) { held_.insert(held_.end(), bytes.begin(), bytes.end()); }

  std::optional<talvik::protocol::Packet> next() {
    using namespace talvik::protocol;
    fault_ = StreamFault::None;
    if (held_.empty()) return std::nullopt;
    if (held_[0] != kPacketMagic) return drop(StreamFault::BadMagic);
    if (held_.size() < kHeaderSize) return std::nullopt;
    const auto header = parse_header(held_);
    if (!accepted_) {
      if (header->length > limit_(header->command)) return drop(StreamFault::Oversized);
      accepted_ = true;
    }
    if (held_.size() < header->packet_size()) return std::nullopt;
    const auto end = held_.begin() + static_cast<long>(header->packet_size());
    Packet packet{*header, std::vector<uint8_t>(held_.begin() + kHeaderSize, end)};
    held_.erase(held_.begin(), end);
    accepted_ = false;
    return packet;
  }

  talvik::protocol::StreamFault fault() const { return fault_; }
  size_t held() const { return held_.size(); }
  // Payload length of the header waiting for its payload, if any.
  std::optional<uint32_t> pending_length() const {
    if (!accepted_) return std::nullopt;
    return talvik::protocol::parse_header(held_)->length;
  }

 private:
  std::nullopt_t drop(talvik::protocol::StreamFault fault) {
    held_.clear();
    accepted_ = false;
    fault_ = fault;
    return std::nullopt;
  }

  Limit limit_;
  std::vector<uint8_t> held_;
  bool accepted_ = false;
  talvik::protocol::StreamFault fault_ = talvik::protocol::StreamFault::None;
};

}  // namespace fuzz
