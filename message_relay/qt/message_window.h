// The received-message window (modeless, top-level, any number at a time):
// who sent a text, when it arrived, what it says, and a reply field fed by
// typing or by the shared preset messages. Opened empty it starts a
// conversation; the first Reply then asks for the destination.
//
// Each window also publishes itself under the title "Talvik Dunmere #<id>"
// (see kMessageWindowTitlePrefix): WM_COPYDATA of kind kPressReplyData puts
// the bytes into the reply field and presses Reply, so that scripts and tests
// can answer a message the way a user would. The result is Reply's result.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QPoint>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/main_loop.h"
#include "message_relay/message_windows.h"

namespace Ui {
class MessageWindow;
}

namespace talvik::dunmere {

// The time line of a received message: the date and the time in the short
// formats of `locale` (the user's, LC_TIME / LANG), so 12- or 24-hour as the
// user reads them.
QString arrival_time_text(const QDateTime& when, const QLocale& locale = QLocale());

struct MessageWindowSetup {
  intptr_t id = 0;
  ReceivedText received;  // address empty = compose mode
  uint16_t port = 0;      // where replies go (the message port)
  std::filesystem::path vmsg_ini;
  // Send of the relay: 1 when delivered; on failure it has shown its box.
  std::function<int(const std::string&, uint16_t, const std::string&)> send;
  // Called once when the window closes (the main window then destroys it).
  std::function<void(intptr_t)> on_closed;
};

class MessageWindow : public QDialog {
  Q_OBJECT
 public:
  explicit MessageWindow(MessageWindowSetup setup);
  ~MessageWindow() override;

  // Shows the window topmost with the focus: centred, or one step right and
  // down of `newest` (the top-left corner of the newest other open window).
  void open_window(std::optional<QPoint> newest = std::nullopt);
  // The Reply button: 1 when the reply was sent (the window then closes).
  int press_reply();
  // A pick in the preset drop-down list.
  void pick_preset(int index);

  intptr_t id() const { return setup_.id; }
  const std::string& destination() const { return setup_.received.address; }
  uint16_t port() const { return setup_.port; }
  bool topmost() const;
  Ui::MessageWindow& ui() { return *ui_; }

 protected:
  void changeEvent(QEvent* event) override;
  void done(int result) override;

 private:
  void fill_presets(bool select_custom);
  void run_preset_dialog();
  bool ask_destination();
  void set_topmost(bool on);
  intptr_t on_link_message(const talvik::Message& message);

  MessageWindowSetup setup_;
  std::unique_ptr<Ui::MessageWindow> ui_;
  std::unique_ptr<talvik::FunctionWindow> link_;
  bool closed_ = false;
};

}  // namespace talvik::dunmere
