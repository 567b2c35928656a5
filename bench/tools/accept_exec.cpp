// bench-accept-exec: a one-connection inetd. Listens on PORT, accepts one
// connection and runs COMMAND in its own place with the connection as
// standard input and output, as inetd starts a server for each client. The
// command is then the very process the measuring wrapper waits for, so its
// CPU time and memory are counted, children included.
//
//   bench-accept-exec PORT -- COMMAND [ARGUMENTS...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench_util.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kExecFailedStatus = 127;

bench::Fd listen_on(uint16_t port) {
  bench::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  return listener;
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = argc >= 4 ? bench::parse_number(argv[1], 1, 65535) : std::nullopt;
  if (!port || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: bench-accept-exec PORT -- COMMAND [ARGUMENTS...]\n");
    return kUsageStatus;
  }
  bench::Fd listener = listen_on(static_cast<uint16_t>(*port));
  if (!listener.valid()) {
    std::perror("bench-accept-exec: listen");
    return 1;
  }
  bench::Fd connection(::accept(listener.get(), nullptr, nullptr));
  if (!connection.valid() || ::dup2(connection.get(), STDIN_FILENO) < 0 ||
      ::dup2(connection.get(), STDOUT_FILENO) < 0) {
    std::perror("bench-accept-exec: accept");
    return 1;
  }
  connection.reset();
  listener.reset();
  execvp(argv[3], argv + 3);
  std::fprintf(stderr, "bench-accept-exec: %s: %s\n", argv[3], std::strerror(errno));
  return kExecFailedStatus;
}
