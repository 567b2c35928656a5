/*
 * Implements the hidden server window that ties the ScannerServer to the message loop. The
 * constructor sets up the server: it re-reads the sharing settings, sets the protocol version from
 * string 14 and gives the server a pointer back to the window. The destructor undoes that setup.
 * create_network must then succeed once: it tests the network, chooses ports through the port
 * loop, saves them to Orvella.ini and starts the relay. After that, on_message dispatches the
 * private messages, the idle timer and the close and session-end requests, and each path that ends
 * the program closes the network before calling quit_.
 */
#include "sharing_server/server_window.h"

#include <cstdlib>

#include "common/log.h"
#include "common/named_event.h"
#include "common/profile.h"
#include "common/protocol/network_test.h"
#include "common/system.h"
#include "common/user_messages.h"
#include "common/window_link.h"
#include "sharing_server/port_loop.h"
#include "sharing_server/server_strings.h"

namespace talvik::hallbeck {

namespace {
constexpr char kRelayEvent[] = "TalvikDunmereIsRunning";
constexpr uint32_t kMsgNoEffectFirst = WM_USER + 82;  // 1106
constexpr uint32_t kMsgNoEffectLast = WM_USER + 83;   // 1107
}  // namespace

void TitledIdleTimer::request(uint16_t minutes) {
  post_to_window(kServerTitle, kMsgIdleTimer, minutes);
}

ServerWindow::ServerWindow(ScannerServer& server, ServerPaths paths, std::function<void()> quit)
    : Window(kServerTitle), server_(server), paths_(std::move(paths)), quit_(std::move(quit)) {
  // set_version parses the string with atoi, so a non-numeric override yields 0, and the cast
  // keeps only the low 16 bits of the number.
  server_.reread_sharing();
  server_.set_version(static_cast<uint16_t>(std::atoi(strings().get(kStrProtocolVersion).c_str())));
  server_.set_window(this);
}

// The sockets are closed before the back-pointer is cleared, so the server never keeps a pointer
// to a window that is being destroyed.
ServerWindow::~ServerWindow() {
  server_.close_all_network();
  server_.set_window(nullptr);
}

bool ServerWindow::create_network() {
  // A failed publish only logs a warning. Serving continues, but programs that look up the server
  // by its title may find the other window.
  if (!publish()) log::warn("another window is titled \"%s\" on this PC", kServerTitle);
  if (!protocol::network_test()) {
    log::warn(
        "not serving: no network (the network test could not broadcast): connect the PC to the LAN "
        "(an IPv4 address and a route for 255.255.255.255), then start Hallbeck again");
    return false;
  }
  // The port loop gets the open and close steps as callbacks, so it drives ScannerServer's sockets
  // without knowing its type.
  PortOpeners openers{
      [this](uint16_t port) { return server_.open_discovery(port); },
      [this](uint16_t port) { return server_.open_listening(port); },
      [this] { server_.close_sockets(); },
  };
  // The loop starts from the ports the server holds now. An empty result ends the program before
  // anything is saved.
  const auto ports = run_port_loop({server_.tcp_port(), server_.udp_port()}, openers);
  if (!ports) {
    log::warn("not serving: no usable port was chosen (port dialog cancelled or nobody to answer it)");
    return false;
  }
  server_.set_ports(ports->tcp, ports->udp);
  // The ports are written only after a pair was chosen, so a cancelled dialog leaves the saved
  // ports as they were.
  profile::write_int(paths_.orvella_ini(), "Port", "TCP", ports->tcp);
  profile::write_int(paths_.orvella_ini(), "Port", "UDP", ports->udp);
  log::info("serving on TCP port %u, discovery on UDP port %u", ports->tcp, ports->udp);
  start_relay();
  // created_ is set last, so created() stays false after any early return.
  created_ = true;
  return true;
}

void ServerWindow::start_relay() {
  // If the named event exists, a relay is taken to be running and no second copy is launched. A
  // failed launch is only logged, and serving goes on.
  if (NamedEvent::exists(kRelayEvent)) return;
  if (!start_program(paths_.relay_program())) log::info("message relay not started");
}

bool ServerWindow::ask(unsigned text_id) {
  MessageBox box;
  box.caption = strings().get(kStrCaption);
  box.text = strings().get(text_id);
  box.icon = MessageIcon::Exclamation;
  box.buttons = MessageButtons::YesNo;
  // Nobody to answer (no display): a server asked to stop stops.
  box.default_answer = MessageAnswer::Yes;
  return show_message(box) == MessageAnswer::Yes;
}

intptr_t ServerWindow::on_close() {
  // The question is asked only when there are connections and the close did not come through
  // kMsgCloseWithoutAsking. Returning 0 without calling quit_ keeps the program running.
  if (!close_without_asking_ && server_.connection_count() > 0) {
    if (!ask(kStrAskClose)) {
      log::info("close refused by the user");
      return 0;
    }
  }
  log::info("closing");
  server_.close_all_network();
  quit_();
  return 0;
}

// Unlike on_close, this handler ignores close_without_asking_. Returning 1 lets the session end;
// returning 0 refuses it.
intptr_t ServerWindow::on_query_end_session() {
  if (server_.connection_count() > 0 && !ask(kStrAskEndSession)) {
    log::info("session end refused by the user");
    return 0;
  }
  log::info("ending with the session");
  server_.close_all_network();
  quit_();
  return 1;
}

intptr_t ServerWindow::on_message(const Message& message) {
  switch (message.id) {
    // The flag is set before posting, so the WM_CLOSE that follows reaches on_close with the
    // question skipped.
    case kMsgCloseWithoutAsking:
      close_without_asking_ = true;
      post(WM_CLOSE);
      return 0;
    case kMsgLocalScanner:
      server_.local_scanner_request(message.wparam != 0);
      return 0;
    case kMsgReadSharing:
      server_.reread_sharing();
      log::info("sharing settings re-read: %s", server_.sharing() ? "shared" : "not shared");
      return 0;
    case kMsgIdleTimer:
      // The old timer is always killed first, so a new request replaces it. For example, wparam 5
      // arms 300000 ms, and 0 leaves no timer.
      kill_timer(kIdleTimerId);
      if (message.wparam != 0)
        set_timer(kIdleTimerId, static_cast<uint32_t>(message.wparam) * kMillisecondsPerMinute);
      return 0;
    case kMsgDestroyConnection:
      server_.destroy_connection(message.lparam);
      return 0;
    case WM_TIMER:
      // The timer fires once per arming, because it is killed on expiry; another period needs a
      // new kMsgIdleTimer.
      if (message.wparam == kIdleTimerId) {
        kill_timer(kIdleTimerId);
        server_.idle().tick();
        server_.close_broken_connections();
      }
      return 0;
    case WM_CLOSE:
      return on_close();
    case WM_QUERYENDSESSION:
      return on_query_end_session();
    case kMsgNoEffectFirst:
    case kMsgNoEffectLast:
    default:
      return 0;
  }
}

}  // namespace talvik::hallbeck
