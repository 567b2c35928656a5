// A lock file per SANE device, held while the bridge has the device open, so
// that two programs that reach one scanner through the bridge (the sharing
// server and a local scan on the same PC) never drive it at once. Drivers of
// USB scanners refuse a second opener themselves; others (SANE's test
// backend among them) do not. Any program may honour the lock: an exclusive
// flock(2) on the file that lock_file_name() names.
#pragma once

#include <filesystem>
#include <string>

namespace talvik::sane_scanner {

// "talvik-sane-" and the device name with every character but letters,
// digits, '-' and '.' written as "_XX" (hex), then ".lock".
std::string lock_file_name(const std::string& device);

class DeviceLock {
 public:
  enum class Result {
    kHeld,        // this process holds the device now
    kBusy,        // another process holds it
    kUnavailable  // no lock file can be used here: go on without one
  };

  DeviceLock() = default;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  Result acquire(const std::filesystem::path& folder, const std::string& device);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace talvik::sane_scanner
