// bench-roundtrip: the time of one small request to a sharing server, measured
// on the wire protocol itself. Connects to the server's TCP port and runs
// COUNT rounds of QueryScanner, QueryUsage and QueryProperties, each request
// waiting for its answer as the client library does.
//
//   bench-roundtrip ADDRESS PORT [--count N]
//
// Prints one line per request:
//   request=QueryScanner count=N median_us=... p10_us=... p90_us=... max_us=...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"
#include "common/protocol/stream_reader.h"

namespace {

namespace protocol = talvik::protocol;
using protocol::Command;

constexpr uint64_t kDefaultCount = 1000;
constexpr uint64_t kMaxCount = 1000000;
// The three answers are 31, 169 and 62 bytes; anything larger is not an answer.
constexpr uint32_t kMaxAnswerPayload = 4096;
constexpr int kUsageStatus = 2;

// A blocking socket as the stream reader's receive source.
struct BlockingSource {
  int fd;
  long recv(std::span<uint8_t> space) { return ::recv(fd, space.data(), space.size(), 0); }
  bool would_block() const { return errno == EINTR; }
};

struct Exchange {
  const char* name;
  Command request;
  Command answer;
  std::vector<double> micros;
};

bench::Fd connect_to(const char* host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) return {};
  bench::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return {};
  return fd;
}

// Waits for the next packet; nullopt when the stream ends or breaks.
std::optional<protocol::Packet> receive_packet(protocol::PacketStreamReader& reader, BlockingSource& source) {
  for (;;) {
    if (auto packet = reader.next()) return packet;
    if (reader.fault() != protocol::StreamFault::None) return std::nullopt;
    const auto result = reader.read_from(source);
    if (result != protocol::ReadResult::Received && result != protocol::ReadResult::Nothing)
      return std::nullopt;
  }
}

// One request and its answer; false when the answer is missing or another one.
bool round_trip(Exchange& exchange, int fd, protocol::PacketStreamReader& reader) {
  const auto packet =
      protocol::build_packet(protocol::kScannerProtocolVersion, exchange.request, protocol::encode_query());
  BlockingSource source{fd};
  const auto start = std::chrono::steady_clock::now();
  if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
    return false;
  const auto answer = receive_packet(reader, source);
  if (!answer || !answer->is(exchange.answer)) return false;
  exchange.micros.push_back(bench::seconds_since(start) * 1e6);
  return true;
}

void report(const Exchange& exchange) {
  std::printf("request=%s count=%zu median_us=%.1f p10_us=%.1f p90_us=%.1f max_us=%.1f\n", exchange.name,
              exchange.micros.size(), bench::quantile(exchange.micros, 0.5),
              bench::quantile(exchange.micros, 0.1), bench::quantile(exchange.micros, 0.9),
              bench::quantile(exchange.micros, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = kDefaultCount;
  const auto port = argc >= 3 ? bench::parse_number(argv[2], 1, 65535) : std::nullopt;
  const bool count_ok = argc == 3 || (argc == 5 && std::string_view(argv[3]) == "--count" &&
                                      (count = bench::parse_number(argv[4], 1, kMaxCount).value_or(0)) > 0);
  if (!port || !count_ok) {
    std::fprintf(stderr, "usage: bench-roundtrip ADDRESS PORT [--count N]\n");
    return kUsageStatus;
  }
  bench::Fd connection = connect_to(argv[1], static_cast<uint16_t>(*port));
  if (!connection.valid()) {
    std::perror("bench-roundtrip: connect");
    return 1;
  }
  protocol::PacketStreamReader reader(kMaxAnswerPayload);
  Exchange exchanges[] = {{"QueryScanner", Command::QueryScanner, Command::ScannerIdentity, {}},
                          {"QueryUsage", Command::QueryUsage, Command::UsageInfo, {}},
                          {"QueryProperties", Command::QueryProperties, Command::PropertiesInfo, {}}};
  for (uint64_t i = 0; i < count; ++i) {
    for (auto& exchange : exchanges) {
      if (!round_trip(exchange, connection.get(), reader)) {
        std::fprintf(stderr, "bench-roundtrip: %s got no answer (round %llu)\n", exchange.name,
                     static_cast<unsigned long long>(i));
        return 1;
      }
    }
  }
  for (const auto& exchange : exchanges) report(exchange);
  return 0;
}
