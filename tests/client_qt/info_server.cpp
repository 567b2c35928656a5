// A stand-in sharing server for the information dialogs: answers discovery
// and the three queries that describe its scanner, with the equipment, firmware
// and driver given on the command line. Plain POSIX sockets and its own bytes,
// sharing nothing with the code under test. Prints "listening", then one line
// per request ("recv <command>").
//
//   info_server NAME [--firmware N] [--feeder 0|1] [--adapter 0|1] [--driver N]
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Written into bytes 1–2 of every outgoing header; the version of incoming messages is never
// checked.
constexpr uint16_t kVersion = 1091;
// Queries arrive on this port, and each discovery reply advertises it at payload offset 100.
constexpr uint16_t kTcpPort = 300;
constexpr uint16_t kUdpPort = 301;
// Every message starts with a 9-byte header: '^' at byte 0, the version at 1 and the command at 3
// as little-endian 16-bit values, and the payload length as a little-endian 32-bit value at 5.
constexpr size_t kHeader = 9;
// A discovery request is answered only if its datagram is exactly 9 + 134 = 143 bytes; the reply
// payload has the same 134 bytes.
constexpr size_t kDiscoveryPayload = 134;
constexpr uint16_t kDiscoveryRequest = 0;
constexpr uint16_t kDiscoveryReply = 1;
// Each query is answered with the next command number (2→3, 4→5, 6→7), as discovery is (0→1).
constexpr uint16_t kQueryScanner = 2;
constexpr uint16_t kQueryUsage = 4;
constexpr uint16_t kQueryProperties = 6;

struct Options {
  std::string name;
  uint16_t firmware = 0x0102;
  uint8_t feeder = 1;
  uint8_t adapter = 1;
  uint16_t driver = 0;
};

using Bytes = std::vector<uint8_t>;

// Little-endian: put16(b, 24, 0x0102) stores 0x02 at 24 and 0x01 at 25, so the default firmware
// reaches the client as those two bytes; `at + 1` must lie inside `b`.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// For the 31-byte scanner payload the size field holds 31, 0, 0, 0 and the whole message is 40
// bytes.
Bytes packet(uint16_t command, const Bytes& payload) {
  Bytes out(kHeader + payload.size());
  out[0] = '^';
  put16(out, 1, kVersion);
  put16(out, 3, command);
  const auto size = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[5 + i] = (size >> (8 * i)) & 0xFF;
  std::memcpy(out.data() + kHeader, payload.data(), payload.size());
  return out;
}

// An unknown command yields an empty vector, which serve treats as "send nothing" while keeping
// the connection open.
Bytes answer(uint16_t command, const Options& o) {
  if (command == kQueryScanner) {
    Bytes p(31, 0);  // slot 0, status 0: present
    put16(p, 2, 0x01A5);
    // The model name is copied without a terminator; every byte not set here stays zero.
    std::memcpy(&p[4], "FakeScan 600", 12);
    put16(p, 24, o.firmware);
    return packet(3, p);
  }
  if (command == kQueryUsage) return packet(5, Bytes(169, 0));  // free, status 0
  if (command == kQueryProperties) {
    Bytes p(62, 0);
    // Both 46 and 47 carry the feeder flag, 48 the adapter flag and 55–56 the driver value; the
    // rest of the 62 bytes stay zero.
    p[46] = o.feeder;
    p[47] = o.feeder;
    p[48] = o.adapter;
    put16(p, 55, o.driver);
    return packet(7, p);
  }
  return {};
}

int bound_socket(int type, uint16_t port) {
  const int fd = socket(AF_INET, type, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Zero-initialised, so the bound address is INADDR_ANY and the server listens on all interfaces.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // A failure to create or bind the socket ends the process with status 1 before "listening" is
  // printed.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

void answer_discovery(int udp, const Options& o) {
  uint8_t datagram[512];
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  const ssize_t got =
      recvfrom(udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  // Datagrams of the wrong size, without the '^' marker or with another command are dropped
  // without a reply; a valid one is answered at the sender's address.
  if (got != static_cast<ssize_t>(kHeader + kDiscoveryPayload) || datagram[0] != '^' ||
      get16(&datagram[3]) != kDiscoveryRequest)
    return;
  Bytes payload(kDiscoveryPayload, 0);
  put16(payload, 100, kTcpPort);
  std::memcpy(&payload[102], o.name.data(), o.name.size());
  const Bytes reply = packet(kDiscoveryReply, payload);
  sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_size);
}

// False when the peer closed.
bool serve(int fd, Bytes& pending, const Options& o) {
  uint8_t chunk[4096];
  const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  pending.insert(pending.end(), chunk, chunk + got);
  // A message is handled only once its header and its whole declared payload are buffered: a
  // header declaring 4 payload bytes waits for 13 bytes, and any bytes beyond them stay in
  // `pending` for the next round.
  while (pending.size() >= kHeader && pending.size() >= kHeader + get32(&pending[5])) {
    const uint16_t command = get16(&pending[3]);
    // The message is removed before it is answered, so the loop moves on to the next buffered one;
    // payload contents are never read.
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(kHeader + get32(&pending[5])));
    std::printf("recv %u\n", command);
    std::fflush(stdout);
    const Bytes reply = answer(command, o);
    if (!reply.empty()) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Options o;
  o.name = argv[1];
  // Arguments are read as option/value pairs, so unknown options are ignored and a trailing option
  // without a value is skipped; strtoul with base 0 accepts hex, turning "--driver 0x0305" into
  // 773.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const auto value = std::strtoul(argv[i + 1], nullptr, 0);
    if (option == "--firmware") o.firmware = static_cast<uint16_t>(value);
    if (option == "--feeder") o.feeder = static_cast<uint8_t>(value);
    if (option == "--adapter") o.adapter = static_cast<uint8_t>(value);
    if (option == "--driver") o.driver = static_cast<uint16_t>(value);
  }
  const int udp = bound_socket(SOCK_DGRAM, kUdpPort);
  const int listener = bound_socket(SOCK_STREAM, kTcpPort);
  listen(listener, 5);
  std::printf("listening\n");
  std::fflush(stdout);
  int client = -1;
  Bytes pending;
  for (;;) {
    pollfd fds[3] = {{udp, POLLIN, 0}, {listener, POLLIN, 0}, {client, POLLIN, 0}};
    // The client entry is polled only while a connection exists, and a failed poll, such as an
    // interrupted one, simply retries.
    if (poll(fds, client >= 0 ? 3 : 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) answer_discovery(udp, o);
    if (fds[1].revents & POLLIN) {
      // One client at a time: a new connection replaces the old one.
      if (client >= 0) close(client);
      client = accept(listener, nullptr, nullptr);
      pending.clear();
    }
    // The fd comparison skips reading when accept has just replaced the client in this round,
    // because the new descriptor was not among those polled.
    if (client >= 0 && fds[2].fd == client && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !serve(client, pending, o)) {
      close(client);
      client = -1;
    }
  }
}
