#include "common/dead_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace talvik {
namespace {

constexpr unsigned kMillisPerSecond = 1000;

// The kernel's value of a TCP option (its system default until set), lowered
// to `limit`; 0 when the option cannot be read or set.
int at_most(int fd, int option, int limit) {
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, IPPROTO_TCP, option, &value, &size) == 0 && value > 0 && value <= limit) return value;
  return ::setsockopt(fd, IPPROTO_TCP, option, &limit, sizeof limit) == 0 ? limit : 0;
}

}  // namespace

bool enable_dead_peer_detection(int fd, const DeadPeerLimits& limits) {
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return false;
  const int idle = at_most(fd, TCP_KEEPIDLE, limits.idle_seconds);
  const int interval = at_most(fd, TCP_KEEPINTVL, limits.interval_seconds);
  const int probes = at_most(fd, TCP_KEEPCNT, limits.probes);
  if (idle == 0 || interval == 0 || probes == 0) return false;
  const unsigned timeout_ms = static_cast<unsigned>(idle + interval * probes) * kMillisPerSecond;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout_ms, sizeof timeout_ms) == 0;
}

}  // namespace talvik
