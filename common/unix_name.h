// Internal to the platform layer: owned descriptors and the abstract Unix
// socket names behind named events and published windows. Abstract names need
// no file, vanish with the last descriptor bound to them, and are private to a
// network namespace (each simulated PC has its own set).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>
#include <utility>

#include "common/local_trust.h"

namespace talvik {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct UnixName {
  sockaddr_un address{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// "\0talvik/<kind>/<name>"; a name too long for the address is shortened to a
// prefix plus a hash of the whole, so distinct long names stay distinct.
UnixName abstract_name(std::string_view kind, std::string_view name);

// A name is held by the process that listens (SOCK_SEQPACKET) on its
// abstract socket, and counts only when that process is trusted
// (local_trust.h). Anyone may bind any abstract name, so when only untrusted
// processes hold a name, its rightful holder listens under an alternate,
// "<name>~<random>", which nobody can take in advance; a lookup tries the
// name itself, then its alternates (found in /proc/self/net/unix, which lists
// the sockets of this network namespace, that is of this PC).

// Connects to the trusted holder of the name; an empty descriptor when there
// is none. `holder` receives its credentials. Untrusted holders are logged
// (once per name and user) and skipped.
UniqueFd connect_to_holder(std::string_view kind, std::string_view name,
                           local_trust::Credentials* holder = nullptr);

// Listens under the name (non-blocking when `nonblocking`). Empty when a
// trusted process holds it already; `holder` then receives its credentials.
UniqueFd listen_as_holder(std::string_view kind, std::string_view name, bool nonblocking, int backlog,
                          local_trust::Credentials* holder = nullptr);

}  // namespace talvik
