#include "sane_scanner/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace talvik::sane_scanner {

std::string lock_file_name(const std::string& device) {
  std::string name = "talvik-sane-";
  for (const unsigned char c : device) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (plain) {
      name += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      name += hex;
    }
  }
  return name + ".lock";
}

DeviceLock::Result DeviceLock::acquire(const std::filesystem::path& folder, const std::string& device) {
  release();
  const std::string path = (folder / lock_file_name(device)).string();
  // Opened without O_CREAT first: in a sticky world-writable folder (/run/lock)
  // the kernel refuses O_CREAT on another user's file (protected_regular).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Readable by all whatever the umask, so that every user's programs can
    // take the same lock.
    if (fd >= 0) ::fchmod(fd, 0644);
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return Result::kUnavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Result::kBusy : Result::kUnavailable;
  }
  fd_ = fd;
  return Result::kHeld;
}

void DeviceLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // ends the lock
  fd_ = -1;
}

}  // namespace talvik::sane_scanner
