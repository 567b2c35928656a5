#include "common/unix_name.h"

#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"

namespace talvik {
namespace {

uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

constexpr size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;
// "~" and eight hex digits.
constexpr size_t kAlternateSuffix = 9;
// How long a lookup waits for room in a holder's queue of connections.
constexpr int kConnectWaitSeconds = 2;

// The name's path, at most `room` characters.
std::string path_of(std::string_view kind, std::string_view name, size_t room) {
  std::string path = std::string("talvik/") + std::string(kind) + "/" + std::string(name);
  if (path.size() > room) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "#%016llx", static_cast<unsigned long long>(fnv1a(path)));
    path = path.substr(0, room - std::strlen(hash)) + hash;
  }
  return path;
}

UnixName address_of(const std::string& path) {
  UnixName result;
  result.address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(result.address.sun_path + 1, path.data(), path.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  return result;
}

std::string alternate_prefix(std::string_view kind, std::string_view name) {
  return path_of(kind, name, kRoom - kAlternateSuffix) + "~";
}

// The alternates of a name bound in this network namespace.
std::vector<std::string> bound_alternates(const std::string& prefix) {
  std::ifstream table("/proc/self/net/unix");
  std::set<std::string> found;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // Num RefCount Protocol Flags Type St Inode Path: the path may hold spaces.
    size_t at = 0;
    for (int field = 0; field < 7 && at != std::string::npos; ++field) {
      at = line.find_first_not_of(' ', at);
      if (at != std::string::npos) at = line.find(' ', at);
    }
    if (at == std::string::npos || at + 2 > line.size() || line[at + 1] != '@') continue;
    const std::string path = line.substr(at + 2);
    if (path.size() == prefix.size() + kAlternateSuffix - 1 && path.compare(0, prefix.size(), prefix) == 0)
      found.insert(path);
  }
  return {found.begin(), found.end()};
}

void report_untrusted(std::string_view name, uid_t uid) {
  static std::mutex mutex;
  static auto* reported = new std::set<std::pair<std::string, uid_t>>;
  std::lock_guard lock(mutex);
  if (!reported->emplace(std::string(name), uid).second) return;
  log::warn("\"%.*s\" is held by %s, a user this program does not trust: ignored",
            static_cast<int>(name.size()), name.data(), local_trust::describe_user(uid).c_str());
}

enum class Probe { trusted, untrusted, absent };

Probe probe(const std::string& path, std::string_view name, UniqueFd& fd, local_trust::Credentials& holder) {
  fd.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return Probe::absent;
  // A busy holder's queue may be full for a moment: wait that long for room.
  const timeval wait{kConnectWaitSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const UnixName address = address_of(path);
  if (::connect(fd.get(), address.get(), address.length) != 0) {
    const int failure = errno;
    fd.reset();
    // A queue that stays full or a socket of another kind: bound, by nobody we can check.
    return failure == EAGAIN || failure == EPROTOTYPE ? Probe::untrusted : Probe::absent;
  }
  if (!local_trust::peer_credentials(fd.get(), holder)) {
    fd.reset();
    return Probe::untrusted;
  }
  if (!local_trust::trusted(holder)) {
    report_untrusted(name, holder.uid);
    fd.reset();
    return Probe::untrusted;
  }
  return Probe::trusted;
}

}  // namespace

UnixName abstract_name(std::string_view kind, std::string_view name) {
  return address_of(path_of(kind, name, kRoom));
}

UniqueFd connect_to_holder(std::string_view kind, std::string_view name, local_trust::Credentials* holder) {
  local_trust::Credentials credentials;
  UniqueFd fd;
  const Probe first = probe(path_of(kind, name, kRoom), name, fd, credentials);
  if (first != Probe::trusted) {
    // Alternates exist only where the name itself was taken by someone
    // untrusted; such a holder may have gone since, so look either way.
    for (const std::string& path : bound_alternates(alternate_prefix(kind, name))) {
      if (probe(path, name, fd, credentials) == Probe::trusted) break;
    }
  }
  if (fd && holder) *holder = std::move(credentials);
  return fd;
}

UniqueFd listen_as_holder(std::string_view kind, std::string_view name, bool nonblocking, int backlog,
                          local_trust::Credentials* holder) {
  const int type = SOCK_SEQPACKET | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0);
  UniqueFd fd(::socket(AF_UNIX, type, 0));
  if (!fd) return fd;
  const UnixName address = abstract_name(kind, name);
  if (::bind(fd.get(), address.get(), address.length) == 0) {
    if (::listen(fd.get(), backlog) != 0) fd.reset();
    return fd;
  }
  if (errno != EADDRINUSE) return UniqueFd();
  local_trust::Credentials credentials;
  if (connect_to_holder(kind, name, &credentials)) {
    if (holder) *holder = std::move(credentials);
    return UniqueFd();
  }
  // Only untrusted processes hold the name: take a fresh alternate.
  const std::string prefix = alternate_prefix(kind, name);
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) break;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", random);
    const UnixName alternate = address_of(prefix + suffix);
    if (::bind(fd.get(), alternate.get(), alternate.length) == 0) {
      if (::listen(fd.get(), backlog) != 0) break;
      log::warn("\"%.*s\" is taken by a process this program does not trust: holding it as \"%s%s\"",
                static_cast<int>(name.size()), name.data(), prefix.c_str(), suffix);
      return fd;
    }
  }
  return UniqueFd();
}

}  // namespace talvik
