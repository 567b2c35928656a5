#include "common/unix_name.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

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

UnixName abstract_name(std::string_view kind, std::string_view name) {
  std::string path = std::string("talvik/") + std::string(kind) + "/" + std::string(name);
  UnixName result;
  result.address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  const size_t room = sizeof(result.address.sun_path) - 1;
  if (path.size() > room) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "#%016llx", static_cast<unsigned long long>(fnv1a(path)));
    path = path.substr(0, room - std::strlen(hash)) + hash;
  }
  std::memcpy(result.address.sun_path + 1, path.data(), path.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  return result;
}

}  // namespace talvik
