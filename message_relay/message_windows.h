// The received-message windows as the relay's main window sees them: opened
// for each received text (or empty, to start a conversation) and destroyed
// when they ask for it with message 1088. With a display they are Qt windows
// (qt/qt_windows.h); without one the texts are kept for a later relay with a
// display (kept_messages.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace talvik::dunmere {

struct ReceivedText {
  std::string address;  // sender's dotted-decimal address; empty = compose mode
  std::string name;     // sender's computer name; empty when it sent no identity
  std::string text;
  std::time_t arrived = 0;  // when it arrived; 0 = now
};

class MessageWindows {
 public:
  virtual ~MessageWindows() = default;
  // Opens a window for `received` (answers go to its address on `port`).
  virtual void open(const ReceivedText& received, uint16_t port) = 0;
  // Destroys the window that posted message 1088 with `window_id`.
  virtual void destroy(intptr_t window_id) = 0;
  virtual void destroy_all() = 0;
  // The default beep that announces a text (message beep 0).
  virtual void beep() {}
  // False when nothing can be shown (the texts are kept instead).
  virtual bool shows() const { return true; }
};

// No display: nothing can be shown, so each text is logged and kept in
// `kept_file` (kept_messages.h) for the next relay with a display.
class HeadlessWindows : public MessageWindows {
 public:
  explicit HeadlessWindows(std::filesystem::path kept_file) : kept_file_(std::move(kept_file)) {}
  void open(const ReceivedText& received, uint16_t port) override;
  void destroy(intptr_t) override {}
  void destroy_all() override {}
  bool shows() const override { return false; }

 private:
  std::filesystem::path kept_file_;
};

// One log line with the texts a window shows, for people reading the log and
// for the system tests: window #<id> opened: From="..." Time="..." Message="...".
std::string describe_window(intptr_t window_id, const std::string& from, const std::string& time,
                            const std::string& message);

// Line breaks and quotes escaped so that one text stays on one log line.
std::string escape_for_log(const std::string& text);

}  // namespace talvik::dunmere
