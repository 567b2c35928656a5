/*
 * Implements the received-message window. Construction builds the UI and publishes a hidden link
 * window that scripts can drive, and open_window then fills in the text and places and shows the
 * window. Presets are reread from Vmsg.ini on every fill, and picking one inserts it over the
 * reply field's selection. press_reply resolves the destination, caps and checks the reply, and
 * calls the relay's send, closing only on success. done reports the close exactly once through
 * on_closed.
 */
#include "message_relay/qt/message_window.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QWindow>

#include "common/log.h"
#include "common/protocol/limits.h"
#include "common/user_messages.h"
#include "message_relay/hand_off.h"
#include "message_relay/qt/dialogs.h"
#include "message_relay/relay_strings.h"
#include "message_relay/window_rules.h"
#include "ui_message_window.h"

namespace talvik::dunmere {

QString arrival_time_text(const QDateTime& when, const QLocale& locale) {
  return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         locale.toString(when.time(), QLocale::ShortFormat);
}

MessageWindow::MessageWindow(MessageWindowSetup setup)
    : QDialog(nullptr), setup_(std::move(setup)), ui_(std::make_unique<Ui::MessageWindow>()) {
  // The flags set next replace any that the generated setup gave the window.
  ui_->setupUi(this);
  // A window of its own with a task-bar entry, not a dialog of some owner.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  setWindowTitle(QString::fromStdString(text(kStrCaption)));
  connect(ui_->replyButton, &QPushButton::clicked, this, [this] { press_reply(); });
  connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui_->presetList, &QComboBox::activated, this, &MessageWindow::pick_preset);

  // The link window routes its messages into on_link_message, under a title made of the prefix and
  // the window id.
  link_ = std::make_unique<talvik::FunctionWindow>(
      [this](const talvik::Message& message) { return on_link_message(message); },
      kMessageWindowTitlePrefix + std::to_string(setup_.id));
  // A failed publish is only logged; the window is built and opened either way.
  if (!link_->publish()) talvik::log::warn("window #%ld: title already taken", static_cast<long>(setup_.id));
}

MessageWindow::~MessageWindow() = default;

void MessageWindow::open_window(std::optional<QPoint> newest) {
  // Presets are reread from Vmsg.ini here, so changes saved from another window's dialog show up.
  fill_presets(false);
  std::string time;
  // In compose mode the From, Time and received fields stay empty, and the log line carries an
  // empty time.
  if (!setup_.received.address.empty()) {
    // An arrival time of 0 is shown as the current time.
    const QDateTime arrived = setup_.received.arrived != 0
                                  ? QDateTime::fromSecsSinceEpoch(setup_.received.arrived)
                                  : QDateTime::currentDateTime();
    time = arrival_time_text(arrived).toStdString();
    ui_->fromText->setText(QString::fromStdString(setup_.received.name));
    ui_->timeText->setText(QString::fromStdString(time));
    ui_->receivedText->setPlainText(QString::fromStdString(setup_.received.text));
  }
  talvik::log::info("%s",
                    describe_window(setup_.id, setup_.received.name, time, setup_.received.text).c_str());
  // The size is settled before placing, so that cascade_position works with the window's final
  // width and height.
  adjustSize();
  // Without a primary screen no position is computed, and the window appears wherever Qt puts it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    std::optional<ScreenPoint> after;
    if (newest) after = ScreenPoint{newest->x(), newest->y()};
    const ScreenPoint at = cascade_position(after, frameGeometry().width(), frameGeometry().height(),
                                            {area.x(), area.y(), area.width(), area.height()});
    move(at.x, at.y);
  }
  show();
  raise();
  activateWindow();
  ui_->replyText->setFocus();
}

void MessageWindow::fill_presets(bool select_custom) {
  // The entries and the choice of first selection come from build_drop_down; the current custom
  // text is passed in as the label of the custom entry.
  DropDownList list = build_drop_down(PresetStore(setup_.vmsg_ini).read(), text(kStrCustom));
  ui_->presetList->clear();
  for (const std::string& entry : list.entries) ui_->presetList->addItem(QString::fromStdString(entry));
  if (select_custom) {
    // After the preset dialog is accepted, the custom entry is selected instead of the default.
    ui_->presetList->setCurrentIndex(static_cast<int>(list.custom_index));
  } else {
    ui_->presetList->setCurrentIndex(list.select_first ? 0 : -1);
  }
}

void MessageWindow::pick_preset(int index) {
  if (index < 0) return;
  // The last entry opens the preset dialog instead of inserting text.
  if (index == ui_->presetList->count() - 1) {
    run_preset_dialog();
    return;
  }
  QTextCursor cursor = ui_->replyText->textCursor();
  // UTF-16 is used because QTextCursor positions count UTF-16 code units, so the anchor and
  // position index the same string.
  EditState before{ui_->replyText->toPlainText().toStdU16String(), static_cast<size_t>(cursor.anchor()),
                   static_cast<size_t>(cursor.position())};
  EditState after = insert_at_selection(before, ui_->presetList->itemText(index).toStdU16String());
  // Replacing the whole text resets the cursor, so the selection returned by insert_at_selection
  // is reapplied below.
  ui_->replyText->setPlainText(QString::fromStdU16String(after.text));
  cursor = ui_->replyText->textCursor();
  cursor.setPosition(static_cast<int>(after.selection_start));
  // Setting the start first and then moving with KeepAnchor restores a selection rather than a
  // bare cursor.
  cursor.setPosition(static_cast<int>(after.selection_end), QTextCursor::KeepAnchor);
  ui_->replyText->setTextCursor(cursor);
  ui_->replyText->setFocus();
  ui_->replyText->ensureCursorVisible();
}

void MessageWindow::run_preset_dialog() {
  PresetDialog dialog(setup_.vmsg_ini, this);
  if (dialog.exec() == QDialog::Accepted) fill_presets(true);
}

bool MessageWindow::ask_destination() {
  ConnectDialog dialog(this);
  // On Cancel the window stays in compose mode, so the next Reply asks again.
  if (dialog.exec() != QDialog::Accepted) return false;
  // The answer is stored in setup_, so later replies from this window go there without asking.
  setup_.received.address = dialog.address();
  setup_.port = static_cast<uint16_t>(dialog.port());
  return true;
}

int MessageWindow::press_reply() {
  if (setup_.received.address.empty() && !ask_destination()) return 0;
  std::string reply = ui_->replyText->toPlainText().toStdString();
  // The limit is applied before the empty check, so a cut reply still goes through that check.
  if (reply.size() > talvik::protocol::kMaxRelayTextPayload) {
    // Receivers drop longer texts whole; send what they take.
    talvik::log::warn("window #%ld: reply of %zu bytes cut", static_cast<long>(setup_.id), reply.size());
    reply = cut_to_bytes(reply, talvik::protocol::kMaxRelayTextPayload);
  }
  if (reply.empty()) {
    talvik::MessageBox box;
    box.caption = text(kStrCaption);
    box.text = text(kStrNoReplyText);
    talvik::show_message(box);
    return 0;
  }
  // The wait cursor covers the whole send call and is restored whatever the call returns.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  int sent = setup_.send(setup_.received.address, setup_.port, reply);
  QApplication::restoreOverrideCursor();
  // Any result other than 1 leaves the window open with the reply in place, ready to be tried
  // again.
  if (sent == 1) close();
  return sent;
}

bool MessageWindow::topmost() const {
  const QWindow* window = windowHandle();
  // Once a native window exists its flags are the ones that count, since set_topmost changes only
  // those.
  return window ? window->flags().testFlag(Qt::WindowStaysOnTopHint)
                : windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void MessageWindow::set_topmost(bool on) {
  // Through the native window, so that position, size and visibility stay.
  if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, on);
}

void MessageWindow::changeEvent(QEvent* event) {
  // The window stays on top only until it first loses activation; after that it is an ordinary
  // window.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && topmost()) set_topmost(false);
  QDialog::changeEvent(event);
}

void MessageWindow::done(int result) {
  QDialog::done(result);
  // done can run more than once, for example after a reply and then a close, so closed_ makes
  // on_closed fire only once.
  if (closed_) return;
  closed_ = true;
  talvik::log::info("window #%ld closed", static_cast<long>(setup_.id));
  if (setup_.on_closed) setup_.on_closed(setup_.id);
}

intptr_t MessageWindow::on_link_message(const talvik::Message& message) {
  // Anything else sent to the link window gets 0.
  if (message.id != talvik::WM_COPYDATA || static_cast<uintptr_t>(message.lparam) != kPressReplyData)
    return 0;
  // A closed window refuses scripted replies and returns 0.
  if (closed_) return 0;
  // The bytes go into the reply field exactly as sent, and then Reply is pressed as if by the
  // user.
  std::string reply(message.data.begin(), message.data.end());
  ui_->replyText->setPlainText(QString::fromStdString(reply));
  return press_reply();
}

}  // namespace talvik::dunmere
