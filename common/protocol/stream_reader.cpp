#include "common/protocol/stream_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace talvik::protocol {

namespace {

// Smallest buffer worth allocating: two receives.
constexpr size_t kMinimumBuffer = 2 * PacketStreamReader::kReceiveChunk;
// Whatever a limit says, a packet must fit the address space with room to
// spare (on a 32-bit host 9 + N could otherwise wrap).
constexpr uint64_t kMaxPacketBytes = std::numeric_limits<size_t>::max() / 2;

}  // namespace

PacketStreamReader::PacketStreamReader(PayloadLimit limit) : limit_(std::move(limit)) {}

PacketStreamReader::PacketStreamReader(uint32_t max_payload)
    : limit_([max_payload](uint16_t) { return max_payload; }) {}

std::span<uint8_t> PacketStreamReader::free_space() {
  if (!make_room(kReceiveChunk)) return {};
  return std::span<uint8_t>(buffer_).subspan(end_, kReceiveChunk);
}

void PacketStreamReader::commit(size_t count) {
  end_ += std::min(count, buffer_.size() - end_);
}

bool PacketStreamReader::append(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto space = free_space();
    if (space.empty()) return false;
    const size_t count = std::min(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), count);
    commit(count);
    bytes = bytes.subspan(count);
  }
  return true;
}

std::optional<Packet> PacketStreamReader::next() {
  const auto view = next_view();
  if (!view) return std::nullopt;
  return Packet{view->header, std::vector<uint8_t>(view->payload.begin(), view->payload.end())};
}

// The bytes handed out stay where they are: begin_ moves past them, and only
// a later receive (make_room, commit) or clear() may overwrite them.
std::optional<PacketView> PacketStreamReader::next_view() {
  fault_ = StreamFault::None;
  if (held() == 0) return std::nullopt;
  if (buffer_[begin_] != kPacketMagic) {
    drop(StreamFault::BadMagic);
    return std::nullopt;
  }
  if (!pending_ && !accept_header()) return std::nullopt;
  if (!pending_ || held() < pending_->packet_size()) return std::nullopt;

  const PacketView view{*pending_,
                        std::span<const uint8_t>(buffer_).subspan(begin_ + kHeaderSize, pending_->length)};
  begin_ += static_cast<size_t>(pending_->packet_size());
  pending_.reset();
  if (begin_ == end_) begin_ = end_ = 0;
  return view;
}

void PacketStreamReader::clear() {
  begin_ = end_ = 0;
  pending_.reset();
}

// Reads the header at begin_ once 9 bytes are held; false when it dropped the
// stream. Leaves pending_ empty while the header is incomplete.
bool PacketStreamReader::accept_header() {
  const auto header = parse_header(std::span<const uint8_t>(buffer_).subspan(begin_, held()));
  if (!header) return true;
  if (header->length > limit_(header->command) || header->packet_size() > kMaxPacketBytes) {
    drop(StreamFault::Oversized);
    return false;
  }
  pending_ = header;
  return true;
}

void PacketStreamReader::drop(StreamFault fault) {
  clear();
  fault_ = fault;
}

void PacketStreamReader::compact() {
  if (begin_ == 0) return;
  std::memmove(buffer_.data(), buffer_.data() + begin_, held());
  end_ -= begin_;
  begin_ = 0;
}

bool PacketStreamReader::make_room(size_t want) {
  if (buffer_.size() - end_ >= want) return true;
  compact();
  if (buffer_.size() - end_ >= want) return true;
  // Grow geometrically, so that many small appends stay linear. With an
  // accepted header, size for the whole packet plus one receive, but never
  // more than max_ahead_ bytes beyond those held: a header alone (or a trickle
  // after it) must not make the reader allocate what it announces.
  size_t needed = std::max(end_ + want, kMinimumBuffer);
  const size_t geometric = buffer_.size() + buffer_.size() / 2;
  if (pending_) {
    const size_t whole = static_cast<size_t>(pending_->packet_size()) + want;
    const size_t room = std::numeric_limits<size_t>::max() - end_ - want;
    const size_t ahead = end_ + want + std::min(max_ahead_, room);
    needed = std::max(needed, std::min(whole, std::max(ahead, geometric)));
  } else {
    needed = std::max(needed, geometric);
  }
  try {
    std::vector<uint8_t> bigger;
    bigger.reserve(needed);
    bigger.assign(buffer_.begin(), buffer_.begin() + end_);
    bigger.resize(needed);
    buffer_.swap(bigger);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace talvik::protocol
