// bench-tcp: the raw TCP baseline. One PC serves a number of bytes over one
// connection, the other fetches them; nothing but the kernel's TCP stack in
// between, so this is the ceiling a scan transfer can approach on the link.
//
//   bench-tcp serve PORT BYTES [--write-size N]   accept one connection, send BYTES, close
//   bench-tcp fetch ADDRESS PORT [--read-size N]  connect, read until the peer closes
//
// fetch prints "bytes=B seconds=S" (connect to end of stream) on stdout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_util.h"

namespace {

constexpr size_t kDefaultIoSize = 256 * 1024;  // large enough that system calls do not matter
constexpr size_t kMaxIoSize = 64 * 1024 * 1024;
constexpr uint64_t kMaxBytes = uint64_t{1} << 40;
// The fetching side may start a moment before the serving side listens.
constexpr int kConnectAttempts = 100;
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(50);
constexpr int kUsageStatus = 2;

int usage() {
  std::fprintf(stderr,
               "usage: bench-tcp serve PORT BYTES [--write-size N]\n"
               "       bench-tcp fetch ADDRESS PORT [--read-size N]\n");
  return kUsageStatus;
}

bool send_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bench::Fd accept_one(uint16_t port) {
  bench::Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  if (!listener.valid()) return {};
  const int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(listener.get(), 1) < 0)
    return {};
  return bench::Fd(::accept(listener.get(), nullptr, nullptr));
}

int serve(uint16_t port, uint64_t bytes, size_t write_size) {
  const std::vector<uint8_t> pattern(write_size, 0x5A);
  bench::Fd connection = accept_one(port);
  if (!connection.valid()) {
    std::perror("bench-tcp serve");
    return 1;
  }
  for (uint64_t left = bytes; left > 0;) {
    const size_t now = left < write_size ? static_cast<size_t>(left) : write_size;
    if (!send_all(connection.get(), pattern.data(), now)) {
      std::perror("bench-tcp serve: send");
      return 1;
    }
    left -= now;
  }
  // Wait for the peer to close, so that every byte was taken before this ends.
  ::shutdown(connection.get(), SHUT_WR);
  uint8_t drain[64];
  while (::recv(connection.get(), drain, sizeof drain, 0) > 0) {
  }
  return 0;
}

bench::Fd connect_to(const char* host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) return {};
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    bench::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd.valid()) return {};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno != ECONNREFUSED) return {};
    std::this_thread::sleep_for(kConnectRetryDelay);
  }
  return {};
}

int fetch(const char* host, uint16_t port, size_t read_size) {
  std::vector<uint8_t> buffer(read_size);
  const auto start = std::chrono::steady_clock::now();
  bench::Fd connection = connect_to(host, port);
  if (!connection.valid()) {
    std::perror("bench-tcp fetch: connect");
    return 1;
  }
  uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror("bench-tcp fetch: recv");
      return 1;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
  }
  std::printf("bytes=%llu seconds=%.6f\n", static_cast<unsigned long long>(total),
              bench::seconds_since(start));
  return 0;
}

// The optional "--write-size N" / "--read-size N" at argv[index].
bool io_size(int argc, char** argv, int index, std::string_view flag, size_t& size) {
  if (argc == index) return true;
  if (argc != index + 2 || flag != argv[index]) return false;
  const auto value = bench::parse_number(argv[index + 1], 1, kMaxIoSize);
  if (!value) return false;
  size = static_cast<size_t>(*value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string_view mode = argv[1];
  size_t io = kDefaultIoSize;
  if (mode == "serve") {
    const auto port = bench::parse_number(argv[2], 1, 65535);
    const auto bytes = bench::parse_number(argv[3], 0, kMaxBytes);
    if (!port || !bytes || !io_size(argc, argv, 4, "--write-size", io)) return usage();
    return serve(static_cast<uint16_t>(*port), *bytes, io);
  }
  if (mode == "fetch") {
    const auto port = bench::parse_number(argv[3], 1, 65535);
    if (!port || !io_size(argc, argv, 4, "--read-size", io)) return usage();
    return fetch(argv[2], static_cast<uint16_t>(*port), io);
  }
  return usage();
}
