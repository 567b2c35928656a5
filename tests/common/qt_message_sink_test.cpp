// The Qt sink under the offscreen platform. The dialogs are answered from our
// own window timers, which also shows that a Qt modal dialog keeps the
// thread's GLib sources running.
#include "common/qt/qt_message_sink.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "common/main_loop.h"

namespace talvik {
namespace {

// Fixture for the dialog tests; one QApplication serves the whole suite, because Qt allows only
// one application object per process.
class QtMessageSinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The platform has to be set before the QApplication is constructed, since its constructor
    // loads the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // argc and argv are static because QApplication keeps references to them for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "common_qt_tests";
    static char* argv[] = {name, nullptr};
    // As a function-local static it is built on the first call only and destroyed at program exit,
    // so later tests reuse it.
    static QApplication application(argc, argv);
  }

  // Runs `step` from a window timer every 20 ms until it returns true.
  void answer_with(std::function<bool()> step) {
    // The step is stored before the timer starts, so the first tick already finds it.
    step_ = std::move(step);
    driver_.set_timer(1, 20);
  }

  std::function<bool()> step_;
  FunctionWindow driver_{[this](const Message& message) -> intptr_t {
    // Timer 1 ticks while the modal dialog runs its own loop; once the step reports done the timer
    // is killed, so the step never runs again against a closed dialog.
    if (message.id == WM_TIMER && step_ && step_()) driver_.kill_timer(1);
    return 0;
  }};
};

TEST_F(QtMessageSinkTest, MessageBoxGivesTheClickedAnswer) {
  QtMessageSink sink;
  answer_with([] {
    // Until the dialog is shown there is no active modal widget; the step returns false and the
    // timer keeps polling.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return false;
    box->button(QMessageBox::Yes)->click();
    return true;
  });
  const MessageAnswer answer = sink.show(
      {"Orvella", "Share the scanner?", MessageIcon::Question, MessageButtons::YesNo, MessageAnswer::No});
  EXPECT_EQ(answer, MessageAnswer::Yes);
}

TEST_F(QtMessageSinkTest, QuestionStaysOpenWhileValidationObjects) {
  QtMessageSink sink;
  int stage = 0;
  QString shown_error;
  answer_with([&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return false;
    auto* edit = dialog->findChild<QLineEdit*>();
    auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // Stage 0 enters 70000, which is above 65535; the validator rejects it, so the click must
    // leave the dialog open for stage 1.
    if (stage == 0) {
      edit->setText("70000");
    } else {
      // Only a visible label counts, so the text is recorded only if the error was actually shown
      // to the user.
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().startsWith("Enter a port")) shown_error = label->text();
      }
      edit->setText("4000");
    }
    ++stage;
    ok->click();
    // Returning true after the second click stops the timer; the accepted "4000" is what ask must
    // return.
    return stage == 2;
  });
  // An empty string accepts the text and anything else is the error to show: "70000" gives atoi
  // 70000, which is out of range, so the message; "4000" gives an empty string.
  const TextQuestion question{"Port", "TCP port", "300", [](const std::string& text) {
                                const int port = std::atoi(text.c_str());
                                return port >= 1 && port <= 65535 ? std::string()
                                                                  : "Enter a port from 1 to 65535";
                              }};
  EXPECT_EQ(sink.ask(question), "4000");
  EXPECT_EQ(shown_error, "Enter a port from 1 to 65535");
}

TEST_F(QtMessageSinkTest, CancelledQuestionGivesNothing) {
  QtMessageSink sink;
  answer_with([] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return false;
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    return true;
  });
  // The question has no validator here, and Cancel must give nullopt rather than the default
  // "300".
  EXPECT_FALSE(sink.ask({"Port", "TCP port", "300", nullptr}).has_value());
}

}  // namespace
}  // namespace talvik
