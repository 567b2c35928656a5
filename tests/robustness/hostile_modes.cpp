// The hostile modes of robust_load: malformed streams, peers that never read,
// and headers that announce large packets and never send them.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "common/protocol/limits.h"
#include "common/protocol/payloads.h"
#include "load_modes.h"
#include "wire_client.h"

namespace talvik::robust {

using protocol::Bytes;
using protocol::Command;
using Clock = std::chrono::steady_clock;

namespace {

// The smallest receive buffer Linux grants (it doubles and floors the value).
constexpr int kTinyReceiveBuffer = 1;
constexpr int kAnswerTimeoutMs = 60000;
constexpr long kPieceBytes = 4096;
// Commands whose valid forms would take the scanner; garbage sends them only
// with a wrong payload size.
constexpr uint16_t kTakingCommands[] = {10, 17, 34};

bool elapsed(Clock::time_point start, long seconds) {
  return Clock::now() - start >= std::chrono::seconds(seconds);
}

Bytes header(uint16_t version, uint16_t command, uint32_t length) {
  Bytes bytes(protocol::kHeaderSize);
  protocol::encode_header(std::span<uint8_t, protocol::kHeaderSize>(bytes.data(), protocol::kHeaderSize),
                          {version, command, length});
  return bytes;
}

class Garbage {
 public:
  explicit Garbage(unsigned seed) : random_(seed) {}

  // One burst: no magic, an oversized length, or a framed packet with a
  // random command, version and payload.
  Bytes burst() {
    switch (pick(3)) {
      case 0: {
        Bytes junk = random_bytes(1 + pick(4096));
        if (junk[0] == protocol::kPacketMagic) junk[0] = 0;
        return junk;
      }
      case 1:
        return header(protocol::kScannerProtocolVersion, static_cast<uint16_t>(pick(65536)),
                      protocol::kMaxBeginScanPayload + 1 + static_cast<uint32_t>(pick(1u << 30)));
      default:
        return framed();
    }
  }

 private:
  uint32_t pick(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(random_); }
  Bytes random_bytes(size_t size) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(pick(256));
    return bytes;
  }
  Bytes framed() {
    auto command = static_cast<uint16_t>(pick(40));
    Bytes payload = random_bytes(pick(60));
    for (const uint16_t taking : kTakingCommands) {
      if (command == taking && (payload.size() == protocol::kLoginSize || payload.size() >= 94))
        payload.pop_back();
    }
    const auto version = static_cast<uint16_t>(pick(2) ? protocol::kScannerProtocolVersion : pick(65536));
    return protocol::build_packet(version, command, payload);
  }

  std::mt19937 random_;
};

// True when the server still answers a usage query on this connection
// (answers to the garbage before it are read and dropped). A query that the
// server read together with garbage without the magic is discarded with it,
// as the stream rules say, so the query is asked again before giving up.
bool still_answers(WireClient& wire) {
  constexpr int kAttempts = 3;
  constexpr int kAttemptTimeoutMs = kAnswerTimeoutMs / kAttempts;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!wire.send(Command::QueryUsage, protocol::encode_query())) return false;
    while (auto answer = wire.receive(kAttemptTimeoutMs)) {
      if (answer->is(Command::UsageInfo)) return true;
    }
  }
  return false;
}

// Waits, without reading, until the server gives the connection up.
bool wait_cut(WireClient& wire, long timeout_ms, long& took_ms) {
  const auto start = Clock::now();
  pollfd p{wire.fd(), POLLRDHUP, 0};
  const bool cut = ::poll(&p, 1, static_cast<int>(timeout_ms)) == 1;
  took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return cut;
}

}  // namespace

int run_garbage(const Args& args) {
  Garbage garbage(static_cast<unsigned>(args.number("seed", 1)));
  const auto start = Clock::now();
  long connections = 0, bursts = 0, bytes = 0, survived = 0, lost = 0;
  while (!elapsed(start, args.number("seconds", 5))) {
    WireClient wire;
    if (!wire.connect(args.text("to"), static_cast<uint16_t>(args.number("port", 300)))) break;
    ++connections;
    if (args.number("relay", 0)) {
      // A relay answers nothing: one burst per connection, then close.
      const Bytes burst = garbage.burst();
      bytes += static_cast<long>(burst.size());
      ++bursts;
      wire.send_bytes(burst);
      continue;
    }
    for (int i = 0; i < 20; ++i, ++bursts) {
      const Bytes burst = garbage.burst();
      bytes += static_cast<long>(burst.size());
      wire.send_bytes(burst);
      // Let the server take the burst apart before the check packet follows.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (still_answers(wire) ? survived : lost) += 1;
    }
  }
  std::printf("garbage connections=%ld bursts=%ld bytes=%ld survived=%ld lost=%ld\n", connections, bursts,
              bytes, survived, lost);
  return 0;
}

int run_flood(const Args& args) {
  const auto start = Clock::now();
  const Bytes query = protocol::build_packet(protocol::kScannerProtocolVersion, Command::QueryUsage,
                                             protocol::encode_query());
  long connections = 0, requests = 0, cut = 0, max_cut_ms = 0;
  while (!elapsed(start, args.number("seconds", 5))) {
    WireClient wire;
    if (!wire.connect(args.text("to"), static_cast<uint16_t>(args.number("port", 300)), 10000,
                      kTinyReceiveBuffer)) {
      break;
    }
    ++connections;
    // Queries as fast as they go in; answers are never read.
    for (int idle = 0; idle < 50;) {
      if (wire.try_send_bytes(query)) {
        ++requests;
        idle = 0;
      } else {
        ++idle;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    long took = 0;
    cut += wait_cut(wire, kAnswerTimeoutMs, took);
    max_cut_ms = std::max(max_cut_ms, took);
  }
  std::printf("flood connections=%ld requests=%ld cut=%ld max_cut_ms=%ld\n", connections, requests, cut,
              max_cut_ms);
  return 0;
}

int run_stall(const Args& args) {
  const bool file = args.text("kind") == "file";
  WireClient wire;
  if (!wire.connect(args.text("to"), static_cast<uint16_t>(args.number("port", 300)), 10000,
                    kTinyReceiveBuffer)) {
    std::printf("stall connect failed\n");
    return 1;
  }
  protocol::ScanSettings s;
  s.resolution = static_cast<uint32_t>(args.number("res", 300));
  s.bits_per_channel = 8;
  s.image_type = 1;
  s.file_mode = file ? 1 : 0;
  s.mode_value = 1;
  s.right = 8268;
  s.bottom = 11693;
  s.computer_name = args.text("name");
  wire.send(Command::BeginScan, *protocol::encode_begin_scan(s, 0, {}));
  const auto started = wire.receive(kAnswerTimeoutMs);
  const bool ok = started && started->is(Command::ScanStarted);
  std::printf("stall started=%d\n", ok);
  std::fflush(stdout);
  if (file) {
    wire.send(Command::SendImageFile);
  } else {
    wire.send(Command::ReadLines, protocol::encode_read_lines(65535));
  }
  // A full receive window also holds back the server's FIN: stay silent for
  // `stall_ms`, then read what was queued and see whether the server has
  // given the connection up.
  std::this_thread::sleep_for(std::chrono::milliseconds(args.number("stall_ms", 15000)));
  const bool cut = wire.wait_closed(kAnswerTimeoutMs);
  std::printf("stall kind=%s cut=%d\n", file ? "file" : "lines", cut);
  return 0;
}

int run_big_headers(const Args& args) {
  const long count = args.number("conns", 100);
  const auto length = static_cast<uint32_t>(args.number("length", protocol::kMaxBeginScanPayload));
  const Bytes announce =
      header(protocol::kScannerProtocolVersion,
             static_cast<uint16_t>(args.number("command", protocol::code(Command::BeginScan))), length);
  std::vector<WireClient> held;
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    WireClient wire;
    if (!wire.connect(args.text("to"), static_cast<uint16_t>(args.number("port", 300)))) break;
    wire.send_bytes(announce);
    held.push_back(std::move(wire));
  }
  // A little of each payload, in pieces, so that the server reads (and sizes
  // its buffer) more than once.
  const Bytes piece(kPieceBytes);
  for (long sent = 0; sent < args.number("bytes", 16384); sent += kPieceBytes) {
    for (auto& wire : held) wire.send_bytes(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("bigheader connections=%zu announced=%u seconds=%.1f\n", held.size(), length,
              std::chrono::duration<double>(Clock::now() - start).count());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(args.number("hold_ms", 5000)));
  return 0;
}

}  // namespace talvik::robust
