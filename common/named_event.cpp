#include "common/named_event.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/unix_name.h"

namespace talvik {

NamedEvent::~NamedEvent() {
  close();
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool NamedEvent::create(const std::string& name) {
  close();
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const UnixName address = abstract_name("event", name);
  // EADDRINUSE: someone holds the event already.
  if (::bind(fd.get(), address.get(), address.length) != 0) return false;
  fd_ = fd.release();
  return true;
}

void NamedEvent::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool NamedEvent::exists(const std::string& name) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const UnixName address = abstract_name("event", name);
  // Connecting never binds the name, so testing cannot create the event.
  return ::connect(fd.get(), address.get(), address.length) == 0;
}

}  // namespace talvik
