// In-process test harness: an application folder with the virtual scanner, and
// the server's objects running on a thread of their own (their own GLib main
// context), so a test talks to it with blocking clients.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/profile.h"
#include "sharing_server/scanner_server.h"
#include "sharing_server/server_window.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace talvik::hallbeck::test {

inline constexpr int kVirtualDeviceId = 0x1A5;

// A temporary program folder with scanners/ (the virtual scanner and its
// settings), an Orvella.ini that lists the virtual device, and "My Images".
class AppFolder {
 public:
  AppFolder();
  ~AppFolder();
  const std::filesystem::path& path() const { return path_; }
  ServerPaths paths() const { return ServerPaths{path_}; }
  void write(const std::string& file, const std::string& section, const std::string& key,
             const std::string& value) const;
  std::string read(const std::string& file, const std::string& section, const std::string& key) const;
  // A key of scanners/VirtualScanner.ini (read again by the scanner at every start).
  void scanner_setting(const std::string& section, const std::string& key, const std::string& value) const;

 private:
  std::filesystem::path path_;
};

class ServerThread {
 public:
  explicit ServerThread(const AppFolder& folder);
  ~ServerThread();

  // Runs `f` on the server's thread and returns its result.
  template <typename F>
  auto call(F f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    auto result = task.get_future();
    invoke([&task] { task(); });
    return result.get();
  }

  ScannerServer& server() { return *server_; }
  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return udp_port_; }

 private:
  void invoke(std::function<void()> f);

  ServerPaths paths_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  TitledIdleTimer timer_;
  std::unique_ptr<ScannerServer> server_;
  std::unique_ptr<ServerWindow> window_;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
  std::thread thread_;
};

// Answers of a probe script run against the harness ("identify", ...).
std::vector<std::string> run_probe(uint16_t port, const std::vector<std::string>& commands);

}  // namespace talvik::hallbeck::test
