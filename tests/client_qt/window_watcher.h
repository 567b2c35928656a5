// Finds the windows that the library opens while its modal dialogs run: a
// timer polls QApplication::topLevelWidgets() (it fires inside their nested
// event loops too) and hands each newly shown window to a handler once.
// A handler must not run a nested loop itself: actions that may (a click that
// opens a message box) go through click_later() or answer_later(), one-shot
// timers of their own, since Qt never re-enters the timer being handled.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace talvik::client_qt {

// What a test checks of a window, taken while it is shown.
struct WindowSnapshot {
  std::string object_name;
  std::string title;
  bool modal = false;
  bool enabled = false;
  bool active_modal = false;  // the window that receives input now
  QWidget* parent = nullptr;
  // Labels by object name: shown or hidden, and their text.
  std::map<std::string, std::pair<bool, std::string>> labels;
  // Message boxes.
  bool message_box = false;
  std::string text;
  int icon = 0;
  int buttons = 0;
  int default_button = 0;
};

inline WindowSnapshot snapshot(QWidget* window) {
  WindowSnapshot s;
  s.object_name = window->objectName().toStdString();
  s.title = window->windowTitle().toStdString();
  s.modal = window->isModal();
  s.enabled = window->isEnabled();
  s.active_modal = QApplication::activeModalWidget() == window;
  s.parent = window->parentWidget();
  if (auto* box = qobject_cast<QMessageBox*>(window)) {
    s.message_box = true;
    s.text = box->text().toStdString();
    s.icon = box->icon();
    s.buttons = box->standardButtons();
    s.default_button = box->defaultButton() ? box->standardButton(box->defaultButton()) : 0;
    return s;
  }
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->objectName().isEmpty())
      s.labels[label->objectName().toStdString()] = {label->isVisible(), label->text().toStdString()};
  }
  return s;
}

// Clicks a child button (found by object name, or a message box's standard
// button) from a one-shot timer, so that a loop the click runs keeps the
// watcher going. `then` runs after the click has returned.
inline void click_later(QWidget* window, const QString& button, std::function<void()> then = {}) {
  QTimer::singleShot(0, window, [window = QPointer<QWidget>(window), button, then] {
    if (!window) return;
    if (auto* target = window->findChild<QAbstractButton*>(button)) target->click();
    if (then) then();
  });
}

// Closes a message box with the given standard button, later.
inline void answer_later(QMessageBox* box, QMessageBox::StandardButton answer) {
  QTimer::singleShot(0, box, [box = QPointer<QMessageBox>(box), answer] {
    if (box && box->button(answer)) box->button(answer)->click();
  });
}

// A window still shown this long after it was found did not react to what
// its handler did (a disabled button, say): the watcher then rejects it, so
// that a failing test ends with a failure rather than a hang.
constexpr int kStuckMs = 5000;

class WindowWatcher {
 public:
  // `ignore`: windows of the test itself.
  explicit WindowWatcher(std::function<void(QWidget*)> on_window, QList<QWidget*> ignore = {})
      : on_window_(std::move(on_window)) {
    for (QWidget* w : ignore) seen_.append(w);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(kPollMs);
  }
  // How many windows had to be rejected by the watcher.
  int stuck() const { return *stuck_; }

 private:
  // Often enough that a test does not wait, rarely enough to stay cheap.
  static constexpr int kPollMs = 20;

  void poll() {
    seen_.removeAll(QPointer<QWidget>());
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
      if (!window->isVisible() || is_seen(window)) continue;
      seen_.append(window);
      QTimer::singleShot(kStuckMs, window, [window, stuck = stuck_] {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!dialog || !dialog->isVisible()) return;
        ++*stuck;
        dialog->reject();
      });
      on_window_(window);
    }
  }
  bool is_seen(QWidget* window) const {
    for (const auto& w : seen_) {
      if (w.data() == window) return true;
    }
    return false;
  }

  std::function<void(QWidget*)> on_window_;
  QList<QPointer<QWidget>> seen_;
  // Shared with the timers, which may outlive the watcher.
  std::shared_ptr<int> stuck_ = std::make_shared<int>(0);
  QTimer timer_;
};

}  // namespace talvik::client_qt
