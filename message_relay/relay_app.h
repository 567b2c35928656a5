// The relay's hidden main window, titled "Dunmere": the target of the
// utility's hand-off, of the socket notifications and of the relay's own
// private messages (see hand_off.h for the numbers), and the start-up steps
// that need it (settings, network test, listening with the port dialog).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>

#include "common/main_loop.h"
#include "message_relay/hand_off.h"
#include "message_relay/message_windows.h"
#include "message_relay/name_lookup.h"
#include "message_relay/peer_names.h"
#include "message_relay/relay_listener.h"

namespace talvik::dunmere {

constexpr const char* kInstanceEvent = "TalvikDunmereIsRunning";
// Held beside kInstanceEvent by a relay that runs without a display.
constexpr const char* kNoDisplayEvent = "TalvikDunmereHasNoDisplay";
constexpr const char* kPictrelEvent = "TalvikPictrelDSOneTimeEvent";
constexpr const char* kOrvellaEvent = "TalvikOrvellaIsRunning";
constexpr uint16_t kDefaultMessagePort = 302;

struct RelaySettings {
  uint16_t port = kDefaultMessagePort;  // [Port] MSG
  bool start_talking = false;           // [Dunmere] StartTalking
  bool record = false;                  // [Connection] Record
  DiscoveryLookup lookup;               // [Port] UDP, [TimeOut] UDP: names found by discovery
};
RelaySettings read_settings(const std::filesystem::path& orvella_ini);

// Asks for a new message port with the port dialog; nullopt when cancelled.
std::optional<uint16_t> ask_port(uint16_t current);

class RelayMainWindow : public talvik::Window {
 public:
  // `quit` ends the program's message loop; called once the exit steps ran.
  RelayMainWindow(std::filesystem::path folder, std::function<void()> quit);
  ~RelayMainWindow() override;

  void set_windows(MessageWindows* windows) { windows_ = windows; }
  // Start-up steps 7 to 9: settings, network test, listening (with the port
  // dialog when interactive), MSG written, the texts kept while no display was
  // reachable shown (when the windows show), StartTalking. False = end.
  bool start(bool interactive);

  std::filesystem::path orvella_ini() const { return folder_ / "Orvella.ini"; }
  std::filesystem::path vmsg_ini() const { return folder_ / "Vmsg.ini"; }
  // DunmereUnread.txt (kept_messages.h) beside the file Orvella.ini links to.
  std::filesystem::path kept_messages() const;
  uint16_t port() const { return settings_.port; }
  const HandOff& pending() const { return pending_; }
  RelayListener& listener() { return listener_; }

 protected:
  intptr_t on_message(const talvik::Message& message) override;

 private:
  bool listen_loop(bool interactive);
  void show_kept();
  void exit_steps();

  std::filesystem::path folder_;
  std::function<void()> quit_;
  RelaySettings settings_;
  PeerNameTable peers_;
  RelayListener listener_;
  MessageWindows* windows_ = nullptr;
  HandOff pending_;
  std::deque<ReceivedText> received_;  // texts waiting for message 1086
  bool ended_ = false;
};

}  // namespace talvik::dunmere
