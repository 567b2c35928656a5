// The client library's packet handling, its own code (scanner_access/
// RemoteSession with its WaitLoop), against a server played by the input over
// an in-memory connection.
//
// Input: steps. Each step is one byte (bits 0-3 the operation, bits 4-7 its
// parameter p), a u16 length (little-endian, & 0x3FFF) and that many bytes,
// which the server sends while the operation waits (from the main loop, so
// they arrive inside the operation's wait, or unsolicited when it does not
// wait). Operations: 0 identify, 1 log in, 2 usage, 3 properties, 4-7
// forwarded calls 9, 23, 24, 25, 8 start a line scan (p bit 0: colour
// 16-bit), 9 start a file scan, 10 read 1 + 7p lines, 11 fetch the file,
// 12 end the scan, 13 reconnect, 14 the server closes, 15 nothing.
//
// Whatever the server sends:
// - a line read writes no more than the scanning application's buffer holds
//   (lines asked x the line size it reckons from what the start of its scan
//   reported; the buffer is allocated exactly, so ASan sees any overflow);
// - everything the client sends is a whole, well-formed request.
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "common/main_loop.h"
#include "common/protocol/payloads.h"
#include "common/user_messages.h"
#include "scanner_access/remote_session.h"
#include "scanner_access/wait_loop.h"
#include "support/check.h"
#include "support/memory_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace talvik::protocol;
using talvik::client::RemoteSession;

constexpr char kServer[] = "10.77.0.1";
constexpr uint16_t kServicePort = 300;
// A buffer the scanning application could allocate; larger reads are skipped.
constexpr uint64_t kMaxReadBuffer = 16u << 20;
// The response timer fires this often before the harness's server gives up
// and closes (a file scan waits for its first chunk however long it takes).
constexpr int kTimerFiringsBeforeClose = 3;

// Boxes take their default answer, silently.
class SilentSink : public talvik::MessageSink {
 public:
  talvik::MessageAnswer show(const talvik::MessageBox& box) override { return box.default_answer; }
  std::optional<std::string> ask(const talvik::TextQuestion&) override { return std::nullopt; }
};

const fs::path& folder() {
  static const fs::path path = [] {
    char pattern[] = "/tmp/talvik-fuzz-client-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
    static fs::path created = pattern;
    std::atexit([] { fs::remove_all(created); });
    return created;
  }();
  return path;
}

// Every request the client sends, with the check of its payload.
bool valid_request(const Packet& packet) {
  const ByteView p = packet.payload;
  switch (static_cast<Command>(packet.command())) {
    case Command::QueryScanner:
    case Command::QueryUsage:
    case Command::QueryProperties:
      return decode_query(p).has_value();
    case Command::Login:
      return decode_login(p).has_value();
    case Command::Release:
      return decode_release(p).has_value();
    case Command::BeginScan:
    case Command::BeginScanWithProgress:
      return decode_begin_scan(p).has_value();
    case Command::ReadLines:
      return decode_read_lines(p).has_value();
    case Command::EndScan:
    case Command::SendImageFile:
    case Command::Reject:
    case Command::ForwardCall25:
      return p.empty();
    case Command::IdleAnswer:
      return decode_idle_answer(p).has_value();
    case Command::ForwardCall9:
      return decode_forward_call9(p).has_value();
    case Command::ForwardCall23:
      return decode_forward_call23(p).has_value();
    case Command::ForwardCall24:
      return decode_forward_call24(p).has_value();
    default:
      return false;
  }
}

ScanSettings scan_settings(bool colour16, bool file_mode) {
  ScanSettings s;
  s.resolution = 100;
  s.bits_per_channel = colour16 ? 16 : 8;
  s.image_type = colour16 ? 1 : 0;
  s.file_mode = file_mode ? 1 : 0;
  s.right = 1000;
  s.bottom = 1000;
  s.tone_entries = 256;
  return s;
}

// The scanning application's line size: what the start of its scan reports
// in the command block (u16 pixels per line; data type 14 with bits per
// channel, or 1 with bits per pixel), a whole byte per channel sample.
uint64_t application_line_bytes(const ScanStarted& started) {
  const bool colour = started.colour == 1;
  const uint16_t pixels = static_cast<uint16_t>(started.pixels_per_line);
  const uint16_t bits = static_cast<uint16_t>(colour ? started.bits_per_pixel / 3 : started.bits_per_pixel);
  return static_cast<uint64_t>(pixels) * ((bits + 7) / 8) * (colour ? 3 : 1);
}

class Harness {
 public:
  Harness() {
    talvik::install_message_sink(std::make_unique<SilentSink>());
    fuzz::MemoryNetwork::serve(kServer, kServicePort);
    settings_.computer_name = "PC2";
    settings_.tcp_timeout_ms = 1;  // a request nobody answers ends at once
    settings_.settings_file = folder() / "Orvella.ini";
    FUZZ_CHECK(session_.connect(kServer, kServicePort) == talvik::kSocketOk);
  }

  ~Harness() {
    session_.disconnect();
    check_sent();
    talvik::pump_pending();
    fuzz::MemoryNetwork::reset();
  }

  // Runs one operation while `answer` arrives from the server.
  void step(uint8_t op, std::span<const uint8_t> answer) {
    pending_answer_.assign(answer.begin(), answer.end());
    g_idle_add(&Harness::deliver_answer, this);
    run(op & 0x0F, op >> 4);
    talvik::pump_pending();  // an answer no wait took arrives now
    check_sent();
  }

 private:
  void run(int operation, int p) {
    switch (operation) {
      case 0:
        session_.identify();
        break;
      case 1:
        session_.log_in(0, "secret");
        break;
      case 2:
        session_.fetch_usage();
        break;
      case 3:
        session_.fetch_properties();
        break;
      case 4:
        session_.forward9({1, 2});
        break;
      case 5:
        session_.forward23({1, 2, 3});
        break;
      case 6:
        session_.forward24({});
        break;
      case 7:
        session_.forward25();
        break;
      case 8:
      case 9:
        start_scan(p & 1, operation == 9);
        break;
      case 10:
        read_lines(static_cast<uint16_t>(1 + 7 * p));
        break;
      case 11:
        session_.fetch_file(folder() / "scan.jpg", nullptr);
        fs::remove(folder() / "scan.jpg");
        break;
      case 12:
        session_.close_scan();
        break;
      case 13:
        session_.disconnect();
        session_.connect(kServer, kServicePort);
        break;
      case 14:
        fuzz::MemoryNetwork::close_peer(end());
        break;
      default:
        break;
    }
  }

  void start_scan(bool colour16, bool file_mode) {
    const ScanSettings s = scan_settings(colour16, file_mode);
    const Bytes table(tone_table_bytes(s.tone_entries, s.image_type, s.bits_per_channel), 0x80);
    app_bytes_per_line_ = session_.open_scan(s, table) == RemoteSession::kScanOk
                              ? application_line_bytes(session_.scan_started())
                              : 0;
  }

  void read_lines(uint16_t count) {
    const uint64_t size = static_cast<uint64_t>(count) * app_bytes_per_line_;
    if (app_bytes_per_line_ == 0 || size > kMaxReadBuffer) return;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    uint32_t lines = 0;
    uint32_t more = 0;
    if (session_.fetch_lines(count, buffer.data(), lines, more) == RemoteSession::kScanOk) {
      FUZZ_CHECK(lines <= count);
    }
  }

  int end() const { return fuzz::MemoryNetwork::connection_to(kServer, kServicePort); }

  static gboolean deliver_answer(gpointer self) {
    auto* harness = static_cast<Harness*>(self);
    const auto bytes = std::exchange(harness->pending_answer_, {});
    if (!bytes.empty()) fuzz::MemoryNetwork::deliver(harness->end(), bytes);
    return G_SOURCE_REMOVE;
  }

  // The dispatch window's response timer, short: the harness's server has
  // said all it will say.
  intptr_t on_window(const talvik::Message& message) {
    if (message.id == talvik::client::kMessageResponseTimer) {
      window_->kill_timer(talvik::client::kResponseTimer);
      firings_ = 0;
      if (message.wparam == 1) window_->set_timer(talvik::client::kResponseTimer, 1);
    } else if (message.id == talvik::WM_TIMER && message.wparam == talvik::client::kResponseTimer) {
      session_.on_response_timeout();
      if (++firings_ >= kTimerFiringsBeforeClose) fuzz::MemoryNetwork::close_peer(end());
    }
    return 0;
  }

  void check_sent() {
    const int peer = end();
    if (peer < 0) return;
    const auto sent = fuzz::MemoryNetwork::take_sent(peer);
    size_t at = 0;
    while (at < sent.size()) {
      const auto header = parse_header(ByteView(sent).subspan(at));
      FUZZ_CHECK(header.has_value());
      FUZZ_CHECK(header->version == kScannerProtocolVersion);
      FUZZ_CHECK(header->packet_size() <= sent.size() - at);
      const auto start = sent.begin() + static_cast<long>(at + kHeaderSize);
      FUZZ_CHECK(valid_request(Packet{*header, std::vector<uint8_t>(start, start + header->length)}));
      at += header->packet_size();
    }
  }

  talvik::client::SessionSettings settings_;
  talvik::client::WaitLoop wait_;
  std::unique_ptr<talvik::FunctionWindow> window_ = std::make_unique<talvik::FunctionWindow>(
      [this](const talvik::Message& message) { return on_window(message); });
  RemoteSession session_{settings_, *window_, wait_};
  std::vector<uint8_t> pending_answer_;
  uint64_t app_bytes_per_line_ = 0;
  int firings_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness harness;
  std::span<const uint8_t> input(data, size);
  while (input.size() >= 3) {
    const uint8_t op = input[0];
    size_t length = (input[1] | (input[2] << 8)) & 0x3FFF;
    input = input.subspan(3);
    length = std::min(length, input.size());
    harness.step(op, input.first(length));
    input = input.subspan(length);
  }
  return 0;
}
