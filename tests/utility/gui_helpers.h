// Helpers of the dialog tests: recorded message boxes, actions on the modal
// dialog that opens next, screenshots, and a scanner source of given records.
#pragma once

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "common/protocol/records.h"
#include "common/user_messages.h"
#include "sharing_utility/discovery_library.h"

namespace talvik::orvella::testing {

// Records every message box; answers with the box's default.
class RecordingSink : public talvik::MessageSink {
 public:
  talvik::MessageAnswer show(const talvik::MessageBox& box) override {
    boxes.push_back(box);
    return box.default_answer;
  }
  std::optional<std::string> ask(const talvik::TextQuestion&) override { return std::nullopt; }
  std::vector<talvik::MessageBox> boxes;
};

// The sink installed by the test program's main().
RecordingSink& messages();

// Runs `act` on the next modal dialog of type D once it is shown (polled, so
// this may be called before the code that opens it). `done` is set afterwards.
template <typename D>
void on_modal(std::function<void(D&)> act, bool* done = nullptr) {
  auto* timer = new QTimer;
  auto started = std::chrono::steady_clock::now();
  QObject::connect(timer, &QTimer::timeout, [timer, act, done, started] {
    auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) {
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) timer->deleteLater();
      return;
    }
    timer->stop();
    timer->deleteLater();
    act(*dialog);
    if (done) *done = true;
  });
  timer->start(10);
}

inline void screenshot(QWidget& widget, const QString& name) {
  QDir().mkpath(SCREENSHOT_DIR);
  widget.grab().save(QString(SCREENSHOT_DIR) + "/" + name + ".png");
}

// Records found by a search; refresh() waits like the library, in a nested
// loop of the main context, for `search_ms` or until abort().
class FakeSource : public ScannerSource {
 public:
  void refresh() override {
    aborted = false;
    ++refreshes;
    found = records;
    talvik::run_until([this] { return aborted; }, search_ms);
    if (aborted) found.clear();
  }
  void abort() override { aborted = true; }
  int count() override { return static_cast<int>(found.size()); }
  std::optional<talvik::protocol::ScannerInfoRecord> record_at(int index) override {
    if (index < 0 || index >= count()) return std::nullopt;
    return found[static_cast<size_t>(index)];
  }
  std::vector<talvik::protocol::ScannerInfoRecord> records;
  std::vector<talvik::protocol::ScannerInfoRecord> found;
  int search_ms = 0;
  bool aborted = false;
  int refreshes = 0;
};

}  // namespace talvik::orvella::testing
