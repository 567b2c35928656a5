// Shared by the relay tests: a receiving relay on a free loopback port, and
// the message log that records every message box a test causes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "common/socket.h"
#include "message_relay/relay_listener.h"

namespace talvik::dunmere {

namespace fs = std::filesystem;

// Message boxes go to a log file the tests read; nobody answers them.
inline const fs::path& message_log() {
  static const fs::path log = [] {
    fs::path file = fs::temp_directory_path() / ("relay-messages-" + std::to_string(::getpid()) + ".log");
    ::setenv("TALVIK_MESSAGE_LOG", file.c_str(), 1);
    ::setenv("TALVIK_MESSAGE_SCRIPT", "/dev/null", 1);
    return file;
  }();
  return log;
}

inline std::string last_message() {
  std::ifstream in(message_log());
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

// A receiving relay on a free loopback port.
class Receiver {
 public:
  Receiver()
      : listener_(peers_, {[this](const ReceivedText& text) { texts.push_back(text); },
                           [this](intptr_t id) {
                             closed.push_back(id);
                             drops_.post(1, 0, id);
                           }}),
        drops_([this](const talvik::Message& message) {
          listener_.drop(message.lparam);
          return 0;
        }) {
    listening = listener_.listen(0) == 1;
  }
  uint16_t port() const { return listener_.port().value_or(0); }
  RelayListener& listener() { return listener_; }

  // Sends raw bytes over one connection, then closes it.
  bool send_raw(const std::vector<uint8_t>& bytes) {
    talvik::Socket socket;
    if (socket.connect("127.0.0.1", port()) != 1 || !socket.send_all(bytes)) return false;
    socket.shutdown_both();
    return true;
  }
  bool wait_texts(size_t count) {
    return talvik::run_until([&] { return texts.size() >= count; }, 5000);
  }
  bool wait_closed(size_t count) {
    return talvik::run_until([&] { return closed.size() >= count && listener_.connection_count() == 0; },
                             5000);
  }

  bool listening = false;
  std::vector<ReceivedText> texts;
  std::vector<intptr_t> closed;

 private:
  PeerNameTable peers_;
  RelayListener listener_;
  talvik::FunctionWindow drops_;
};

}  // namespace talvik::dunmere
