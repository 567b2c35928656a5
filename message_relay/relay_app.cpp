/*
 * Runs the relay's hidden main window and its start-up. Start-up reads the settings from
 * Orvella.ini, tests the network and listens on the message port, asking for another port when it
 * is taken and the run is interactive, and then shows any kept texts. The listener's hooks fire
 * inside socket callbacks, so they only queue texts and post private messages; on_message later
 * opens the windows and drops the connections. WM_COPYDATA stores a hand-off in pending_, and a
 * later kMsgSend sends that stored text. exit_steps runs at most once, from WM_CLOSE or from the
 * destructor.
 */
#include "message_relay/relay_app.h"

#include <array>

#include "common/log.h"
#include "common/profile.h"
#include "common/protocol/network_test.h"
#include "common/socket.h"
#include "common/user_messages.h"
#include "message_relay/kept_messages.h"
#include "message_relay/relay_send.h"
#include "message_relay/relay_strings.h"
#include "message_relay/window_rules.h"

namespace talvik::dunmere {
namespace {

void show_failure(const std::string& message) {
  talvik::MessageBox box;
  box.caption = text(kStrCaption);
  box.text = message;
  box.icon = talvik::MessageIcon::Exclamation;
  talvik::show_message(box);
}

// A port already in use gets its own text with the port number filled in; any other code maps
// through delivery_failure_text, so a refused connection shows the not-responding text.
std::string listen_failure_text(int result, uint16_t port) {
  if (result == talvik::kSocketAddressInUse) return talvik::format(text(kStrPortInUse).c_str(), port);
  return delivery_failure_text(result);
}

}  // namespace

// Any key missing from the file keeps its default. The port is cast to 16 bits, so a stored 65538
// reads as port 2.
RelaySettings read_settings(const std::filesystem::path& orvella_ini) {
  RelaySettings settings;
  settings.port =
      static_cast<uint16_t>(talvik::profile::read_int(orvella_ini, "Port", "MSG", kDefaultMessagePort));
  settings.start_talking = talvik::profile::read_int(orvella_ini, "Dunmere", "StartTalking", 0) != 0;
  settings.record = talvik::profile::read_int(orvella_ini, "Connection", "Record", 0) != 0;
  settings.lookup.udp_port =
      static_cast<uint16_t>(talvik::profile::read_int(orvella_ini, "Port", "UDP", settings.lookup.udp_port));
  const int window_ms = talvik::profile::read_int(orvella_ini, "TimeOut", "UDP", settings.lookup.window_ms);
  // A negative time-out is clamped, so -5 becomes 0.
  settings.lookup.window_ms = window_ms > 0 ? window_ms : 0;
  return settings;
}

std::optional<uint16_t> ask_port(uint16_t current) {
  talvik::TextQuestion question;
  question.caption = text(kStrCaption);
  question.text = text(kStrPortPrompt) + "\n" + text(kStrPortRange) + "\n\n" + text(kStrPortNote);
  question.initial = std::to_string(current);
  // The validator returns an empty string for an accepted entry, and otherwise the error text to
  // show.
  question.validate = [](const std::string& entered) {
    return port_validation_error(entered, text(kStrNotInteger), text(kStrIntegerRange));
  };
  std::optional<std::string> answer = talvik::ask_text(question);
  // A scripted or headless answer skips the dialog's own check: check again.
  if (!answer || !question.validate(*answer).empty()) return std::nullopt;
  // An answer that passed validation lies in 0..65535, so this cast loses nothing.
  return static_cast<uint16_t>(connect_port_value(*answer));
}

// The hooks capture this and run from socket callbacks, so they only queue and post; the real work
// happens later in on_message.
RelayMainWindow::RelayMainWindow(std::filesystem::path folder, std::function<void()> quit)
    : talvik::Window(kMainWindowTitle),
      folder_(std::move(folder)),
      quit_(std::move(quit)),
      listener_(peers_, {[this](const ReceivedText& received) {
                           received_.push_back(received);
                           // The arrival time is stamped on the queued copy, and each
                           // kMsgShowReceived post takes one text from the front.
                           received_.back().arrived = std::time(nullptr);
                           post(kMsgShowReceived);
                         },
                         [this](intptr_t connection) { post(kMsgDropConnection, 0, connection); }}) {}

RelayMainWindow::~RelayMainWindow() {
  // After WM_CLOSE has already run the exit steps, ended_ makes this call do nothing.
  exit_steps();
}

bool RelayMainWindow::start(bool interactive) {
  settings_ = read_settings(orvella_ini());
  // The lookup is set before anything is sent, so later deliveries resolve names with these
  // settings; recording is switched on before listening, so the first accepted connection is
  // already recorded.
  set_name_lookup(settings_.lookup);
  if (settings_.record) listener_.record_connections_in(orvella_ini());
  if (!talvik::protocol::network_test()) {
    talvik::log::warn("no network");
    if (interactive) show_failure(text(kStrNetworkFailed));
    return false;
  }
  return listen_loop(interactive);
}

// Retries happen only in an interactive run, only after an address-in-use failure, and only when a
// valid port is entered. For example, if 302 is taken, the user sees a box and then the dialog,
// enters 5000, and the loop listens again.
bool RelayMainWindow::listen_loop(bool interactive) {
  for (;;) {
    int result = listener_.listen(settings_.port);
    if (result == talvik::kSocketOk) break;
    talvik::log::warn("cannot listen on port %u (code %d)", settings_.port, result);
    if (!interactive) return false;
    show_failure(listen_failure_text(result, settings_.port));
    if (result != talvik::kSocketAddressInUse) return false;
    std::optional<uint16_t> entered = ask_port(settings_.port);
    if (!entered) return false;
    settings_.port = *entered;
  }
  // The port is written only after listening succeeds, so a port entered in the dialog is stored
  // only once it has worked.
  talvik::profile::write_int(orvella_ini(), "Port", "MSG", settings_.port);
  show_kept();
  // StartTalking opens one empty message window after any kept texts.
  if (settings_.start_talking && windows_) {
    windows_->beep();
    windows_->open({}, settings_.port);
  }
  return true;
}

std::filesystem::path RelayMainWindow::kept_messages() const {
  // In the settings folder: where Orvella.ini really is (an installed system
  // links it from the program folder to the machine's settings folder).
  std::filesystem::path file = orvella_ini();
  // Follows a chain of links, resolving a relative target against the link's own folder. The
  // 40-hop bound ends a cycle of links, and the first path that is not a link (read_symlink fails)
  // ends the walk.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(file, error);
    if (error) break;
    file = link.is_absolute() ? link : file.parent_path() / link;
  }
  return file.parent_path() / kKeptMessagesFile;
}

void RelayMainWindow::show_kept() {
  // Kept texts are read only when there are windows that show them. Each text gets its own window,
  // and a file that cannot be cleared is only logged.
  if (!windows_ || !windows_->shows()) return;
  KeptMessages kept(kept_messages());
  std::vector<ReceivedText> texts = kept.read();
  if (texts.empty()) return;
  talvik::log::info("%zu text(s) kept while no display was reachable", texts.size());
  windows_->beep();
  for (const ReceivedText& text : texts) windows_->open(text, settings_.port);
  if (!kept.clear()) talvik::log::warn("%s cannot be removed", kept.file().c_str());
}

intptr_t RelayMainWindow::on_message(const talvik::Message& message) {
  switch (message.id) {
    case talvik::WM_COPYDATA:
      // A valid hand-off replaces pending_; an invalid block leaves pending_ as it was.
      if (auto hand_off = talvik::protocol::decode_message_hand_off(message.data)) {
        pending_ = *hand_off;
      } else {
        talvik::log::warn("hand-off of %zu bytes ignored", message.data.size());
      }
      return 0;
    case kMsgSend:
      // The 1 or 0 from send_text becomes the message result that the sender of kMsgSend receives.
      return send_text(pending_.destination, settings_.port, pending_.message);
    case kMsgQuit:
      // Quitting goes through WM_CLOSE, so it shares the same exit path.
      post(talvik::WM_CLOSE);
      return 0;
    case kMsgShowReceived:
      // A post with nothing left in the queue does nothing.
      if (!received_.empty()) {
        ReceivedText received = std::move(received_.front());
        received_.pop_front();
        if (windows_) {
          windows_->beep();
          windows_->open(received, settings_.port);
        }
      }
      return 0;
    case kMsgDropConnection:
      listener_.drop(message.lparam);
      return 0;
    case kMsgDropWindow:
      if (windows_) windows_->destroy(message.lparam);
      return 0;
    case talvik::WM_QUERYENDSESSION:
      return 1;  // the session may end; the relay has nothing to save
    case talvik::WM_CLOSE:
      // The exit steps run before quit_, as the header's contract for quit requires.
      exit_steps();
      if (quit_) quit_();
      return 0;
    default:
      return 0;
  }
}

void RelayMainWindow::exit_steps() {
  if (ended_) return;
  ended_ = true;
  // Closing the listener first stops new texts and close reports before the peer names and windows
  // go away.
  listener_.close();
  peers_.clear();
  if (windows_) windows_->destroy_all();
}

}  // namespace talvik::dunmere
