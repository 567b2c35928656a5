// Sends or receives UDP datagrams inside a PC of the simulated LAN, without any
// code of the system under test.
//
//   udp_probe listen PORT TIMEOUT_MS [COUNT]
//     prints "listening on PORT", then one line per datagram:
//     "from ADDR:PORT LEN bytes: TEXT" (bytes outside printable ASCII as \xHH);
//     ends after COUNT datagrams or TIMEOUT_MS; exit 0 when something came.
//   udp_probe send ADDR PORT TEXT [--broadcast]
//     prints "sent LEN bytes", or the error; exit 0 when every byte was sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kUsage = 2;
// Larger than any datagram a test sends; longer ones are cut and say so.
constexpr size_t kMaxDatagram = 65536;

class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int fail(const char* what) {
  std::printf("%s failed: %s\n", what, std::strerror(errno));
  return 1;
}

bool parse_port(const char* text, uint16_t& port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

std::string printable(const unsigned char* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    char hex[8];
    if (data[i] >= 0x20 && data[i] < 0x7f && data[i] != '\\') {
      text += static_cast<char>(data[i]);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02x", data[i]);
      text += hex;
    }
  }
  return text;
}

int listen_for(uint16_t port, long timeout_ms, long count) {
  Socket s;
  int on = 1;
  setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail("bind");
  std::printf("listening on %u\n", port);
  std::fflush(stdout);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  static unsigned char buffer[kMaxDatagram];
  long received = 0;
  while (count <= 0 || received < count) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{s.fd(), POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    ssize_t n =
        recvfrom(s.fd(), buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) return fail("recvfrom");
    size_t kept = std::min(static_cast<size_t>(n), sizeof buffer);
    std::printf("from %s:%u %zd bytes: %s\n", inet_ntoa(from.sin_addr), ntohs(from.sin_port), n,
                printable(buffer, kept).c_str());
    std::fflush(stdout);
    ++received;
  }
  return received > 0 ? 0 : 1;
}

int send_to(const char* address, uint16_t port, const std::string& text, bool broadcast) {
  Socket s;
  if (s.fd() < 0) return fail("socket");
  int on = 1;
  if (broadcast && setsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    return fail("SO_BROADCAST");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
    std::printf("bad address %s\n", address);
    return kUsage;
  }
  ssize_t n = sendto(s.fd(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (n < 0) return fail("sendto");
  std::printf("sent %zd bytes\n", n);
  return static_cast<size_t>(n) == text.size() ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: udp_probe listen PORT TIMEOUT_MS [COUNT]\n"
               "       udp_probe send ADDR PORT TEXT [--broadcast]\n");
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "listen" && (argc == 4 || argc == 5) && parse_port(argv[2], port))
    return listen_for(port, std::atol(argv[3]), argc == 5 ? std::atol(argv[4]) : 0);
  bool broadcast = argc == 6 && std::string(argv[5]) == "--broadcast";
  if (mode == "send" && (argc == 5 || broadcast) && parse_port(argv[3], port))
    return send_to(argv[2], port, argv[4], broadcast);
  return usage();
}
