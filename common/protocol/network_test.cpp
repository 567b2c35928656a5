/*
 * Sends one UDP broadcast datagram from a socket the probe opens itself and reports success only
 * when the kernel took every payload byte. The scoped Descriptor closes that socket whichever step
 * returns.
 */
#include "common/protocol/network_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace talvik::protocol {

namespace {

// Closes the probe's socket on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool network_test() {
  const Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  const int on = 1;
  // The kernel refuses a send to the broadcast address unless SO_BROADCAST is set, so a failure
  // here fails the probe.
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return false;

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kNetworkTestPort);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  // The array's size counts its NUL terminator, so "test" gives 5 - 1 = 4 bytes sent.
  constexpr size_t kLength = sizeof kNetworkTestDatagram - 1;
  const ssize_t sent = ::sendto(socket.get(), kNetworkTestDatagram, kLength, 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == static_cast<ssize_t>(kLength);
}

}  // namespace talvik::protocol
