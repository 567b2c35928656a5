// A small stand-in sharing server for the client library's tests (tests/client,
// and the information dialogs of tests/client_qt): answers DiscoveryRequests
// (with malformed variants on demand), the three queries, Login, the forward
// calls and a scan with line or file transfer. Plain POSIX sockets and its own
// packet code, so that it shares nothing with the code under test. Prints
// "listening", then one line per request it receives ("recv <command>").
//
//   fake_server NAME [--variants] [--echo-local] [--refuse] [--close-on-forward9]
//                    [--oversize] [--lines N] [--file-size N] [--idle] [--scan-error CODE]
//                    [--no-start] [--start-delay MS] [--file-delay MS] [--reply-port N]
//                    [--free] [--firmware N] [--feeder 0|1] [--adapter 0|1] [--driver N]
// --free: nobody uses the scanner (an all-zero usage answer). The scanner's
// firmware, feeder, adapter and driver version (numbers in C notation, 0x...)
// are 0x0102, 1, 0 and 0x0305 unless given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Protocol version written into every packet by packet() unless a caller passes another; the
// discovery variants use 1090 and 1092 to produce replies of an older and a newer version.
constexpr uint16_t kVersion = 1091;
constexpr uint16_t kTcpPort = 300;
constexpr uint16_t kUdpPort = 301;
// Width of every scan line in bytes; begin_scan announces it twice and read_lines sizes its
// answers by it, so 3 lines carry 300 bytes of data.
constexpr uint32_t kBytesPerLine = 100;

// Settings parsed once in main; each Connection keeps a pointer to this one object, which lives in
// main for the whole run.
struct Options {
  std::string name;
  bool variants = false;
  bool echo_local = false;
  bool refuse = false;
  bool close_on_forward9 = false;
  bool oversize = false;
  bool idle = false;
  bool no_start = false;
  int start_delay_ms = 0;
  int file_delay_ms = 0;
  uint16_t reply_port = kTcpPort;
  // Negative means scans start normally; zero or more makes begin_scan answer packet 12 carrying
  // this code in its low byte.
  int scan_error = -1;
  uint32_t lines = 10;
  uint32_t file_size = 70000;
  bool scanner_free = false;
  uint16_t firmware = 0x0102;
  uint8_t feeder = 1;
  uint8_t adapter = 0;
  uint16_t driver = 0x0305;
};

using Bytes = std::vector<uint8_t>;

// Little-endian writers and readers: put16(b, 0, 0x0102) stores 02 then 01. The writers index
// without bounds checks, so callers size the buffer first.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
// Copies the bytes without a terminator; the zero-filled buffer supplies one when the text is
// shorter than its field.
void put_text(Bytes& b, size_t at, const std::string& s) {
  std::memcpy(&b[at], s.data(), s.size());
}
uint16_t get16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Frames a packet as '^', 16-bit version, 16-bit command, 32-bit payload length, then the payload,
// so a 134-byte payload gives 143 bytes.
Bytes packet(uint16_t command, const Bytes& payload, uint16_t version = kVersion) {
  Bytes out(9 + payload.size());
  out[0] = '^';
  put16(out, 1, version);
  put16(out, 3, command);
  put32(out, 5, static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), out.begin() + 9);
  return out;
}

// Global because discovery_reply has no access to Options; main sets it from --reply-port before
// the loop starts.
uint16_t g_reply_port = kTcpPort;

// Payload is 134 zero bytes with address text at 0, reply port at 100 and name at 102; version and
// command can be overridden to build malformed variants.
Bytes discovery_reply(const std::string& name, const std::string& address_text = "",
                      uint16_t version = kVersion, uint16_t command = 1) {
  Bytes payload(134, 0);
  put_text(payload, 0, address_text);
  put16(payload, 100, g_reply_port);
  put_text(payload, 102, name);
  return packet(command, payload, version);
}

void answer_discovery(int udp, const Options& o, const sockaddr_in& from, const std::string& requester) {
  std::vector<Bytes> replies{discovery_reply(o.name, "1.2.3.4")};
  if (o.variants) {
    replies.push_back(discovery_reply(o.name));
    replies.push_back(discovery_reply(o.name + "-OLD", "", 1090));
    Bytes short_reply = discovery_reply("BAD142");
    short_reply.pop_back();
    replies.push_back(short_reply);
    Bytes long_reply = discovery_reply("BAD144");
    long_reply.push_back(0);
    replies.push_back(long_reply);
    replies.push_back(discovery_reply("BADCMD", "", kVersion, 0));
    Bytes bad_magic = discovery_reply("BADMAGIC");
    bad_magic[0] = '#';
    replies.push_back(bad_magic);
    replies.push_back(discovery_reply("BAD1092", "", 1092));
  }
  // Also answers under the requester's own name and, when it differs, its upper-case form: "pc1"
  // yields replies named "pc1" and "PC1", "PC1" only one.
  if (o.echo_local) {
    std::string upper = requester;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    replies.push_back(discovery_reply(requester));
    if (upper != requester) replies.push_back(discovery_reply(upper));
  }
  // Every reply goes back to the sender's address as its own datagram; send errors are ignored.
  for (const Bytes& r : replies) {
    sendto(udp, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }
}

// One accepted TCP client: buffers received bytes, splits them into packets and answers each
// according to Options. It never closes its descriptor; main does that when on_readable returns
// false.
class Connection {
 public:
  Connection(int fd, const Options& o) : fd_(fd), o_(&o) {}
  int fd() const { return fd_; }
  // False when the connection is over.
  bool on_readable() {
    uint8_t chunk[4096];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    in_.insert(in_.end(), chunk, chunk + got);
    // The length at offset 5 can be read only once the 9-byte header is in; a header announcing 20
    // bytes waits until 29 are buffered.
    while (in_.size() >= 9) {
      const uint32_t length = get32(&in_[5]);
      if (in_.size() < 9 + length) break;
      const uint16_t command = get16(&in_[3]);
      Bytes payload(in_.begin() + 9, in_.begin() + 9 + length);
      in_.erase(in_.begin(), in_.begin() + 9 + length);
      if (!handle(command, payload)) return false;
    }
    return true;
  }

 private:
  // Loops because send may write only part; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE,
  // and any failure silently drops the rest.
  void send_packet(uint16_t command, const Bytes& payload) {
    const Bytes p = packet(command, payload);
    size_t sent = 0;
    while (sent < p.size()) {
      const ssize_t n = send(fd_, p.data() + sent, p.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // Logs the command and a few payload fields, flushing so a test reading the pipe sees each line
  // at once, then replies. Only command 23 under --close-on-forward9 returns false; unknown
  // commands are logged and ignored.
  bool handle(uint16_t command, const Bytes& payload) {
    std::printf("recv %u", command);
    if (command == 17)
      std::printf(" slot=%u password=%s name=%s", get16(&payload[0]), &payload[2], &payload[22]);
    if (command == 18) std::printf(" slot=%u", get16(&payload[0]));
    if (command == 10 || command == 34) std::printf(" length=%zu name=%s", payload.size(), &payload[54]);
    if (command == 22) std::printf(" lines=%u", get32(&payload[0]));
    if (command == 27) std::printf(" keep=%u", payload[0]);
    std::printf("\n");
    std::fflush(stdout);
    switch (command) {
      case 2:
        identity();
        break;
      case 4:
        usage();
        break;
      case 6:
        properties();
        break;
      case 17:
        // Answers 19 with an empty payload, or 20 with code 6 under --refuse; --idle then sends
        // packet 26 as well.
        send_packet(o_->refuse ? 20 : 19, o_->refuse ? Bytes{6, 0} : Bytes{});
        if (o_->idle) send_packet(26, Bytes{25, 0, 5, 0});
        break;
      case 23:
        // Sends packet 9 instead of 24 and ends the connection.
        if (o_->close_on_forward9) {
          send_packet(9, {});
          return false;
        }
        send_packet(24, {1});
        break;
      case 28:
        send_packet(29, {1});
        break;
      case 32:
        send_packet(33, {0});
        break;
      // Answer 31 is a 1 followed by 32 bytes counting up from 0xA0.
      case 30: {
        Bytes result(33, 0);
        result[0] = 1;
        for (int i = 0; i < 32; ++i) result[1 + i] = static_cast<uint8_t>(0xA0 + i);
        send_packet(31, result);
        break;
      }
      case 10:
      case 34:
        begin_scan();
        break;
      case 22:
        read_lines(get32(&payload[0]));
        break;
      case 25:
        send_file();
        break;
      default:
        break;
    }
    return true;
  }

  void identity() {
    Bytes p(31, 0);
    put16(p, 0, 0);
    put16(p, 2, 0x01A5);
    put_text(p, 4, "FakeScan 600");
    put16(p, 24, o_->firmware);
    put16(p, 26, 0x4123);
    send_packet(3, p);
  }
  void usage() {
    Bytes p(169, 0);
    if (o_->scanner_free) {
      send_packet(5, p);
      return;
    }
    put16(p, 2, 1);
    p[4] = 1;
    p[5] = 0;
    put_text(p, 6, "10.0.0.9");
    put_text(p, 106, "OTHERPC");
    put_text(p, 138, "pw");
    send_packet(5, p);
  }
  // Fixed answer except the feeder value, written to bytes 46 and 47, the adapter at 48 and the
  // driver version at 55.
  void properties() {
    Bytes p(62, 0);
    put16(p, 2, 0x0202);
    put32(p, 4, 8500);
    put32(p, 8, 11700);
    put32(p, 12, 8501);
    put32(p, 16, 14001);
    put16(p, 20, 600);
    put16(p, 22, 0x2222);
    put16(p, 24, 0x2424);
    put16(p, 26, 0x2626);
    put16(p, 28, 0x2828);
    put16(p, 30, 0x3030);
    put32(p, 32, 0x3232);
    put32(p, 36, 0x3636);
    put16(p, 40, 1);
    put16(p, 42, 0x4242);
    p[46] = o_->feeder;
    p[47] = o_->feeder;
    p[48] = o_->adapter;
    p[50] = 0x01;
    put16(p, 51, 8502);
    put16(p, 53, 11702);
    put16(p, 55, o_->driver);
    send_packet(7, p);
  }
  // --scan-error answers 12 with the code; --no-start sends nothing so the client keeps waiting;
  // otherwise it sleeps --start-delay ms, resets the line count and sends 8 with line width and
  // total lines.
  void begin_scan() {
    if (o_->scan_error >= 0) {
      send_packet(12, Bytes{static_cast<uint8_t>(o_->scan_error), 0});
      return;
    }
    if (o_->no_start) return;
    usleep(o_->start_delay_ms * 1000);
    sent_lines_ = 0;
    Bytes p(16, 0);
    put16(p, 0, 8);
    put32(p, 4, kBytesPerLine);
    put32(p, 8, kBytesPerLine);
    put32(p, 12, o_->lines);
    send_packet(8, p);
  }
  // Sends at most the lines left: 10 lines, 4 sent and 8 wanted give 6. Each byte holds its line's
  // number truncated to 8 bits; the last header field is 1 while lines remain and 0 after the
  // final one. --oversize sends four times the request instead.
  void read_lines(uint32_t wanted) {
    uint32_t lines = std::min(wanted, o_->lines - sent_lines_);
    if (o_->oversize) lines = wanted * 4;
    Bytes p(12 + lines * kBytesPerLine, 0);
    put32(p, 0, lines);
    put32(p, 4, kBytesPerLine);
    for (uint32_t i = 0; i < lines * kBytesPerLine; ++i)
      p[12 + i] = static_cast<uint8_t>(sent_lines_ + i / kBytesPerLine);
    sent_lines_ += lines;
    put32(p, 8, sent_lines_ < o_->lines ? 1 : 0);
    send_packet(11, p);
  }
  // Chunks of 32768 bytes each tagged with total size and chunk length: 70000 bytes go as 32768,
  // 32768 and 4464. The at == 0 test makes a zero-size file still send one empty chunk, then the n
  // == 0 break ends the loop. Byte values are offset times 7, modulo 256.
  void send_file() {
    usleep(o_->file_delay_ms * 1000);
    constexpr uint32_t kChunk = 32768;
    for (uint32_t at = 0; at < o_->file_size || at == 0; at += kChunk) {
      const uint32_t n = std::min(kChunk, o_->file_size - at);
      Bytes p(8 + n, 0);
      put32(p, 0, o_->file_size);
      put32(p, 4, n);
      for (uint32_t i = 0; i < n; ++i) p[8 + i] = static_cast<uint8_t>((at + i) * 7);
      send_packet(16, p);
      if (n == 0) break;
    }
  }

  int fd_;
  const Options* o_;
  Bytes in_;
  // Lines sent in the current scan; begin_scan resets it.
  uint32_t sent_lines_ = 0;
};

// Binds to all interfaces with SO_REUSEADDR so a restart is not blocked by connections in
// TIME_WAIT; a failed bind exits with status 1.
int bound_socket(int type, uint16_t port) {
  const int fd = socket(AF_INET, type, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

}  // namespace

// Without a name exits with 2. Options match in any order, unknown ones are ignored, a value
// option given last without its value is skipped, and an unparsable number throws out of stoi or
// stoul.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Options o;
  o.name = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--variants") o.variants = true;
    if (arg == "--echo-local") o.echo_local = true;
    if (arg == "--refuse") o.refuse = true;
    if (arg == "--close-on-forward9") o.close_on_forward9 = true;
    if (arg == "--oversize") o.oversize = true;
    if (arg == "--idle") o.idle = true;
    if (arg == "--no-start") o.no_start = true;
    if (arg == "--start-delay" && i + 1 < argc) o.start_delay_ms = std::stoi(argv[++i]);
    if (arg == "--file-delay" && i + 1 < argc) o.file_delay_ms = std::stoi(argv[++i]);
    if (arg == "--reply-port" && i + 1 < argc) o.reply_port = static_cast<uint16_t>(std::stoi(argv[++i]));
    if (arg == "--scan-error" && i + 1 < argc) o.scan_error = std::stoi(argv[++i]);
    if (arg == "--lines" && i + 1 < argc) o.lines = static_cast<uint32_t>(std::stoul(argv[++i]));
    if (arg == "--file-size" && i + 1 < argc) o.file_size = static_cast<uint32_t>(std::stoul(argv[++i]));
    if (arg == "--free") o.scanner_free = true;
    // Base 0 accepts 0x-prefixed hex, plain decimal and leading-zero octal.
    if (arg == "--firmware" && i + 1 < argc)
      o.firmware = static_cast<uint16_t>(std::stoul(argv[++i], nullptr, 0));
    if (arg == "--feeder" && i + 1 < argc) o.feeder = static_cast<uint8_t>(std::stoul(argv[++i], nullptr, 0));
    if (arg == "--adapter" && i + 1 < argc)
      o.adapter = static_cast<uint8_t>(std::stoul(argv[++i], nullptr, 0));
    if (arg == "--driver" && i + 1 < argc)
      o.driver = static_cast<uint16_t>(std::stoul(argv[++i], nullptr, 0));
  }
  g_reply_port = o.reply_port;
  const int udp = bound_socket(SOCK_DGRAM, kUdpPort);
  const int listener = bound_socket(SOCK_STREAM, kTcpPort);
  listen(listener, 5);
  std::printf("listening\n");
  std::fflush(stdout);
  std::vector<Connection> connections;
  // A single-threaded loop rebuilds the poll list each round: UDP at index 0, listener at 1,
  // connections from 2.
  for (;;) {
    std::vector<pollfd> fds{{udp, POLLIN, 0}, {listener, POLLIN, 0}};
    for (const auto& c : connections) fds.push_back({c.fd(), POLLIN, 0});
    // A failed poll, such as one interrupted by a signal, just retries.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint8_t datagram[512];
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const ssize_t got =
          recvfrom(udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
      // Only a datagram of exactly 143 bytes (9-byte header plus 134-byte payload) starting with
      // '^' and carrying command 0 counts as a discovery request; the requester's name is read
      // from payload offset 102, up to 32 bytes or the first zero.
      if (got == 143 && datagram[0] == '^' && get16(&datagram[3]) == 0) {
        const std::string requester(reinterpret_cast<char*>(&datagram[9 + 102]),
                                    strnlen(reinterpret_cast<char*>(&datagram[9 + 102]), 32));
        std::printf("discovery from %s\n", requester.c_str());
        std::fflush(stdout);
        answer_discovery(udp, o, from, requester);
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        std::printf("accepted\n");
        std::fflush(stdout);
        connections.emplace_back(fd, o);
      }
    }
    // Connections are found by descriptor because erasing shifts the vector; a connection accepted
    // this round has no entry yet. POLLHUP and POLLERR also call on_readable, whose recv then
    // fails or returns 0 and closes it.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto it = std::find_if(connections.begin(), connections.end(),
                             [&](const Connection& c) { return c.fd() == fds[i].fd; });
      if (it != connections.end() && !it->on_readable()) {
        std::printf("closed\n");
        std::fflush(stdout);
        close(it->fd());
        connections.erase(it);
      }
    }
  }
}
