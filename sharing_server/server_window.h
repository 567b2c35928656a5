// ServerWindow: the hidden main window of Hallbeck, titled
// "Talvik Orvella Server" so that programs on the same PC find the server.
// It is the target of the private messages, the idle timer and the close and
// session-end questions.
//
//   1085  close without asking          1103  wParam != 0 reload, 0 release the scanner manager
//   1104  re-read the sharing settings  1105  idle timer: wParam minutes, 0 stops
//   1106, 1107  no effect               1108  destroy the connection in lParam
#pragma once

#include <functional>

#include "common/main_loop.h"
#include "sharing_server/idle_monitor.h"
#include "sharing_server/scanner_server.h"
#include "sharing_server/server_paths.h"

namespace talvik::hallbeck {

inline constexpr char kServerTitle[] = "Talvik Orvella Server";
inline constexpr uint32_t kMsgCloseWithoutAsking = WM_USER + 61;  // 1085
inline constexpr uint32_t kMsgLocalScanner = WM_USER + 79;        // 1103
inline constexpr uint32_t kMsgReadSharing = WM_USER + 80;         // 1104
inline constexpr uint32_t kMsgIdleTimer = WM_USER + 81;           // 1105
inline constexpr uint32_t kIdleTimerId = 1;
inline constexpr uint32_t kMillisecondsPerMinute = 60000;

// The idle monitor's timer in the program: message 1105 posted to the window
// found by the server's title, so the change applies after the current handler.
class TitledIdleTimer : public IdleTimer {
 public:
  void request(uint16_t minutes) override;
};

class ServerWindow : public Window {
 public:
  // `quit` ends the program's main loop.
  ServerWindow(ScannerServer& server, ServerPaths paths, std::function<void()> quit);
  ~ServerWindow() override;

  // The creation steps after the frame: network test, ports, message relay.
  // False when the program must end (no network, port dialog cancelled).
  bool create_network();
  bool created() const { return created_; }

 protected:
  intptr_t on_message(const Message& message) override;

 private:
  intptr_t on_close();
  intptr_t on_query_end_session();
  bool ask(unsigned text_id);
  void start_relay();

  ScannerServer& server_;
  ServerPaths paths_;
  std::function<void()> quit_;
  bool created_ = false;
  bool close_without_asking_ = false;
};

}  // namespace talvik::hallbeck
