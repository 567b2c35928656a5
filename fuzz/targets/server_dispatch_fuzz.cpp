// The server's packet dispatch, its own code (sharing_server/: ScannerServer,
// ClientConnection, the request handlers, the local scanner binding and scan
// execution) driving the virtual scanner, over in-memory connections played
// by the input (support/operations.h).
//
// Whatever the clients send:
// - every byte the server writes back is a whole, well-formed packet of a
//   command the server sends, whose payload the client's decoder accepts;
// - once every client has gone, no connection is left and the scanner is
//   neither in use nor scanning.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/main_loop.h"
#include "common/profile.h"
#include "common/protocol/commands.h"
#include "common/protocol/payloads.h"
#include "sharing_server/scanner_server.h"
#include "support/check.h"
#include "support/memory_socket.h"
#include "support/operations.h"

namespace {

namespace fs = std::filesystem;
using namespace talvik::protocol;
using talvik::hallbeck::ScannerServer;

constexpr uint16_t kServicePort = 300;
constexpr const char* kPeers[] = {"10.77.0.2", "10.77.0.3", "127.0.0.1"};
constexpr uint16_t kVirtualDevice = 0x1A5;  // the identifier in VirtualScanner.ini

class NoIdleTimer : public talvik::hallbeck::IdleTimer {
 public:
  void request(uint16_t) override {}
};

// A program folder with the virtual scanner, shared by every input.
fs::path make_program_folder() {
  char pattern[] = "/tmp/talvik-fuzz-server-XXXXXX";
  FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
  const fs::path folder = pattern;
  fs::create_directories(folder / "scanners");
  fs::create_directories(folder / "My Images");
  for (const char* file : {"Brovik32.so", "Heliot32.so", "VirtualScanner.ini"}) {
    fs::copy_file(fs::path(FUZZ_SCANNERS_DIR) / file, folder / "scanners" / file);
  }
  const fs::path ini = folder / "Orvella.ini";
  talvik::profile::write_int(ini, "SSModel", "ScannerCount", 1);
  talvik::profile::write_int(ini, "SSModel", "Model0", kVirtualDevice);
  talvik::profile::write_int(ini, "ShareScanner", "Share", 1);
  talvik::profile::write_string(ini, "ShareScanner", "Password", "secret");
  static fs::path created = folder;
  std::atexit([] { fs::remove_all(created); });
  return folder;
}

struct Fixture {
  NoIdleTimer timer;
  ScannerServer server{talvik::hallbeck::ServerPaths{make_program_folder()}, timer};
  // Message 1108: a closed connection is destroyed after its notification.
  talvik::FunctionWindow window{[this](const talvik::Message& message) -> intptr_t {
    if (message.id == talvik::hallbeck::kMsgDestroyConnection) server.destroy_connection(message.lparam);
    return 0;
  }};

  Fixture() {
    server.set_window(&window);
    server.reread_sharing();
    FUZZ_CHECK(server.open_listening(kServicePort) == talvik::kSocketOk);
  }
};

Fixture& fixture() {
  static auto* made = new Fixture;
  return *made;
}

// The commands a server sends, each with the check of its payload.
bool valid_answer(const Packet& packet, uint64_t& file_left) {
  const ByteView payload = packet.payload;
  switch (static_cast<Command>(packet.command())) {
    case Command::ScannerIdentity:
      return payload.empty() || payload.size() == kScannerIdentitySize;
    case Command::UsageInfo:
      return UsageRecord::from_bytes(payload).has_value();
    case Command::PropertiesInfo:
      return PropertiesRecord::from_bytes(payload).has_value();
    case Command::ScanStarted:
      file_left = 0;
      return decode_scan_started(payload).has_value();
    case Command::ImageBlock:
      return decode_image_block(payload).has_value();
    case Command::FileChunk: {
      const auto chunk = decode_file_chunk(payload);
      if (!chunk) return false;
      if (file_left == 0) file_left = chunk->total_length;
      // Chunks never add up to more than the announced length.
      if (chunk->chunk.size() > file_left) return false;
      file_left -= chunk->chunk.size();
      return true;
    }
    case Command::ScanError:
    case Command::LoginRefused: {
      const auto reason = decode_error_code(payload);
      // NoResponse is the client's own verdict, never sent.
      return reason && *reason != static_cast<uint16_t>(ServiceErrorCode::NoResponse) && *reason <= 9;
    }
    case Command::ForwardResult9:
    case Command::ForwardResult23:
    case Command::ForwardResult24:
      return payload.size() == kForwardResultSize && payload[0] <= 1;
    case Command::ForwardResult25:
      return decode_forward_result25(payload).has_value();
    case Command::IdleWarning:
      return decode_idle_warning(payload).has_value();
    case Command::LoginAccepted:
    case Command::Reject:
    case Command::ConnectionClosed:
      return true;
    default:
      return false;
  }
}

struct Connection {
  int peer = -1;
  std::vector<uint8_t> received;  // the server's bytes not yet cut into packets
  uint64_t file_left = 0;
};

// Cuts the server's output into packets: whole ones only, each valid.
void check_output(Connection& c) {
  const auto sent = fuzz::MemoryNetwork::take_sent(c.peer);
  c.received.insert(c.received.end(), sent.begin(), sent.end());
  size_t at = 0;
  while (at < c.received.size()) {
    const auto header = parse_header(ByteView(c.received).subspan(at));
    FUZZ_CHECK(header.has_value());
    FUZZ_CHECK(header->version == kScannerProtocolVersion);
    FUZZ_CHECK(header->packet_size() <= c.received.size() - at);
    const auto start = c.received.begin() + static_cast<long>(at + kHeaderSize);
    const Packet packet{*header, std::vector<uint8_t>(start, start + header->length)};
    // FUZZ_SHOW_ANSWERS=1 lists the answers, to see what a seed reaches.
    static const bool show = std::getenv("FUZZ_SHOW_ANSWERS") != nullptr;
    if (show) std::fprintf(stderr, "answer %s, %u bytes\n", command_name(packet.command()), header->length);
    FUZZ_CHECK(valid_answer(packet, c.file_left));
    at += header->packet_size();
  }
  c.received.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  std::vector<Connection> connections;
  auto pick = [&](size_t which) -> Connection* {
    return connections.empty() ? nullptr : &connections[which % connections.size()];
  };
  fuzz::for_each_operation(
      std::span<const uint8_t>(data, size),
      [&](size_t peer) {
        const int end = fuzz::MemoryNetwork::connect(kServicePort, kPeers[peer % std::size(kPeers)], 40000);
        FUZZ_CHECK(end >= 0);
        Connection connection;
        connection.peer = end;
        connections.push_back(std::move(connection));
      },
      [&](size_t which, std::span<const uint8_t> bytes) {
        if (Connection* c = pick(which)) {
          fuzz::MemoryNetwork::deliver(c->peer, bytes);
          check_output(*c);
        }
      },
      [&](size_t which) {
        if (Connection* c = pick(which)) fuzz::MemoryNetwork::close_peer(c->peer);
      });
  for (Connection& c : connections) {
    check_output(c);
    fuzz::MemoryNetwork::close_peer(c.peer);
  }
  talvik::pump_pending();
  FUZZ_CHECK(f.server.connection_count() == 0);
  FUZZ_CHECK(!f.server.scan_running());
  FUZZ_CHECK(!f.server.scanner_in_use());
  return 0;
}
