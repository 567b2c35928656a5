// RemoteSession against a server that lies about the line width: a line read
// never writes more into the application's buffer than the start of the scan
// told it to hold (lines asked x pixels x bytes per sample x channels).
// Found by the client_dispatch fuzzer (fuzz/targets/client_dispatch_fuzz.cpp).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/main_loop.h"
#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"
#include "scanner_access/remote_session.h"
#include "scanner_access/wait_loop.h"

namespace talvik::client {
namespace {

using namespace protocol;

constexpr uint16_t kLinesAsked = 5;
constexpr size_t kGuard = 64;
constexpr uint8_t kUntouched = 0xEE;

// A one-connection server on loopback that answers BeginScan and ReadLines
// with what a case scripts.
class LyingServer {
 public:
  LyingServer(Bytes scan_start, Bytes read_answer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, start = std::move(scan_start), answer = std::move(read_answer)] {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (skip_packet(c)) write_all(c, start);   // BeginScan
      if (skip_packet(c)) write_all(c, answer);  // ReadLines
      while (skip_packet(c)) {
      }
      ::close(c);
    });
  }
  ~LyingServer() {
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  static bool read_exact(int fd, uint8_t* to, size_t count) {
    while (count > 0) {
      const ssize_t n = ::recv(fd, to, count, 0);
      if (n <= 0) return false;
      to += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  static bool skip_packet(int fd) {
    uint8_t header[kHeaderSize];
    if (!read_exact(fd, header, sizeof header)) return false;
    std::vector<uint8_t> payload(parse_header(header)->length);
    return read_exact(fd, payload.data(), payload.size());
  }
  static void write_all(int fd, const Bytes& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

Bytes packet(Command command, const Bytes& payload) {
  return build_packet(kScannerProtocolVersion, command, payload);
}

Bytes started(uint32_t bytes_per_line, uint32_t pixels) {
  return packet(Command::ScanStarted, encode_scan_started(ScanStarted{8, 0, bytes_per_line, pixels, 10}));
}

Bytes block(uint32_t lines, uint32_t bytes_per_line) {
  Bytes data(static_cast<size_t>(lines) * bytes_per_line);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  return packet(Command::ImageBlock, *encode_image_block(ImageBlockHeader{lines, bytes_per_line, 1}, data));
}

Bytes join(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

struct LineCase {
  const char* name;
  Bytes scan_start;   // the answer to BeginScan
  Bytes read_answer;  // the answer to ReadLines
  size_t line_bytes;  // what the application reckons from the start of its scan
  int result;         // of the read
};

class LineReadTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReadTest, WritesNoMoreThanTheApplicationsBuffer) {
  const LineCase& c = GetParam();
  LyingServer server(c.scan_start, c.read_answer);

  SessionSettings settings;
  settings.tcp_timeout_ms = 5000;
  settings.settings_file = std::filesystem::temp_directory_path() / "no-such-folder" / "Orvella.ini";
  WaitLoop wait;
  std::optional<RemoteSession> session;
  FunctionWindow window([&](const Message& message) -> intptr_t {
    if (message.id == kMessageResponseTimer) {
      window.kill_timer(kResponseTimer);
      // Short: a read whose answer was dropped need not wait long here.
      if (message.wparam == 1) window.set_timer(kResponseTimer, 300);
    } else if (message.id == WM_TIMER && message.wparam == kResponseTimer) {
      session->on_response_timeout();
    }
    return 0;
  });
  session.emplace(settings, window, wait);
  ASSERT_EQ(session->connect("127.0.0.1", server.port()), kSocketOk);

  ScanSettings scan;
  scan.resolution = 100;
  scan.bits_per_channel = 8;
  scan.right = scan.bottom = 1000;
  ASSERT_EQ(session->open_scan(scan, {}), RemoteSession::kScanOk);

  std::vector<uint8_t> buffer(kLinesAsked * c.line_bytes + kGuard, kUntouched);
  uint32_t lines = 0;
  uint32_t more = 0;
  EXPECT_EQ(session->fetch_lines(kLinesAsked, buffer.data(), lines, more), c.result);
  for (size_t i = kLinesAsked * c.line_bytes; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], kUntouched) << "written past the buffer at " << i;
  }
  if (c.result == RemoteSession::kScanOk && lines == kLinesAsked) {
    for (size_t i = 0; i < kLinesAsked * c.line_bytes; ++i) ASSERT_EQ(buffer[i], i % 251) << i;
  }
  session->disconnect();
}

const LineCase kLineCases[] = {
    {"honest", started(100, 100), block(kLinesAsked, 100), 100, RemoteSession::kScanOk},
    // The repeat is ignored, so its wide block exceeds what the read allows
    // and the stream is dropped: no answer.
    {"second_scan_started_widens_lines", started(100, 100), join(started(1000, 1000), block(3, 1000)), 100,
     RemoteSession::kScanNoAnswer},
    {"width_beyond_pixels", started(100000, 100), block(5, 1000), 100, RemoteSession::kScanOk},
    // 65539 pixels: the start's u16 tells the application 3.
    {"pixels_beyond_sixteen_bits", started(65539, 65539), block(1, 16000), 3, RemoteSession::kScanOk},
};

INSTANTIATE_TEST_SUITE_P(HostileServer, LineReadTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvik::client
