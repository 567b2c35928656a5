// The relay's windows under Qt's offscreen platform: what they show, how the
// presets reach the reply field, the dialogs' rules, and Reply in compose
// mode. Screenshots of every window go to SCREENSHOT_DIR for review.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "common/profile.h"
#include "message_relay/qt/dialogs.h"
#include "message_relay/qt/message_window.h"
#include "message_relay/qt/qt_windows.h"
#include "message_relay/relay_send.h"
#include "relay_test_support.h"
#include "tests/support/keyboard_access.h"
#include "ui_connect_dialog.h"
#include "ui_message_window.h"
#include "ui_preset_dialog.h"

namespace talvik::dunmere {
namespace {

// Creates SCREENSHOT_DIR on every call and saves the grab as name.png. QVERIFY in a void function
// only ends this helper on failure.
void screenshot(QWidget& widget, const char* name) {
  fs::create_directories(SCREENSHOT_DIR);
  QVERIFY(widget.grab().save(QString(SCREENSHOT_DIR) + "/" + name + ".png"));
}

// Runs `act` on the next modal dialog of type T once it is shown.
template <typename T>
void when_dialog_opens(std::function<void(T&)> act) {
  // The zero-delay timer fires once the event loop runs again, which happens inside the modal
  // dialog's own loop. The caller must therefore schedule this before the call that opens the
  // dialog. QTRY_VERIFY polls until the active modal widget is a T. Each call handles one dialog
  // only.
  QTimer::singleShot(0, [act] {
    QTRY_VERIFY(qobject_cast<T*>(QApplication::activeModalWidget()));
    act(*qobject_cast<T*>(QApplication::activeModalWidget()));
  });
}

}  // namespace

// The QtTest runner calls the private slots below in declaration order, calling init before each
// one and the two TestCase slots once around all of them.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // This process's temp folder, removed in cleanupTestCase.
  fs::path folder_;
  // The preset file every window and dialog here reads. init deletes it, so a test has presets
  // only if it writes them.
  fs::path vmsg_;
  // Each destination the window's send callback was given, recorded whether or not the send
  // succeeded.
  std::vector<std::string> sent_to_;
  // The number of on_closed reports, reset before each test.
  int closed_ = 0;

  // Builds the setup with a fresh id from a static counter starting at 100. The send callback
  // records the destination and then really sends through send_text. The window is opened before
  // it is returned, and the caller owns it.
  std::unique_ptr<MessageWindow> open(ReceivedText received, uint16_t port = 302) {
    MessageWindowSetup setup;
    static intptr_t next_id = 100;
    setup.id = next_id++;
    setup.received = std::move(received);
    setup.port = port;
    setup.vmsg_ini = vmsg_;
    setup.send = [this](const std::string& to, uint16_t to_port, const std::string& text) {
      sent_to_.push_back(to);
      return send_text(to, to_port, text);
    };
    setup.on_closed = [this](intptr_t) { ++closed_; };
    auto window = std::make_unique<MessageWindow>(std::move(setup));
    window->open_window();
    return window;
  }

  // The preset combo's items in display order, custom entry included.
  QStringList entries(MessageWindow& window) {
    QStringList items;
    for (int i = 0; i < window.ui().presetList->count(); ++i) items << window.ui().presetList->itemText(i);
    return items;
  }

 private slots:
  // message_log() runs first so its environment settings route message boxes to the log file
  // before any window can raise one.
  void initTestCase() {
    message_log();
    folder_ = fs::temp_directory_path() / ("relay-windows-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    vmsg_ = folder_ / "Vmsg.ini";
  }
  void cleanupTestCase() { fs::remove_all(folder_); }
  void init() {
    fs::remove(vmsg_);
    sent_to_.clear();
    closed_ = 0;
  }

  // A text given without an arrival time is shown with the current time, formatted by
  // arrival_time_text.
  void showsSenderTimeAndText() {
    PresetStore(vmsg_).write({"Scan is done", "Come and get it"});
    auto window = open({"10.77.0.1", "PC1", "Your scan\nis ready"});
    QCOMPARE(window->ui().fromText->text(), QString("PC1"));
    QCOMPARE(window->ui().receivedText->toPlainText(), QString("Your scan\nis ready"));
    QVERIFY(window->ui().receivedText->isReadOnly());
    QCOMPARE(window->ui().timeText->text(), arrival_time_text(QDateTime::currentDateTime()));
    QCOMPARE(window->windowTitle(), QString("Talvik Dunmere"));
    QVERIFY(window->topmost());
    QVERIFY(window->ui().closeButton->isDefault());
    QVERIFY(window->ui().replyText->toPlainText().isEmpty());
    screenshot(*window, "received_message_window");
  }

  // 21:02 and 09:02 in a 12-hour and two 24-hour locales: one clock, never
  // a 24-hour hour with a day-half designator.
  void arrivalTimeFollowsTheLocale_data() {
    // Each row gives a locale and patterns for 21:02 and 09:02. "\\s?" allows an optional space
    // before the designator.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("evening");
    QTest::addColumn<QString>("morning");
    QTest::newRow("en_US, 12-hour") << "en_US"
                                    << "9:02\\s?PM"
                                    << "9:02\\s?AM";
    QTest::newRow("de_DE, 24-hour") << "de_DE"
                                    << "21:02"
                                    << "09:02";
    QTest::newRow("en_GB, 24-hour") << "en_GB"
                                    << "21:02"
                                    << "09:02";
  }
  // Both times fall on one fixed day. A pattern must end the text and follow a non-digit or the
  // start, so "21:02" cannot match inside a longer number. The text must start with the locale's
  // short date. A 24-hour row must contain "21" and no AM or PM.
  void arrivalTimeFollowsTheLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, evening);
    QFETCH(QString, morning);
    const QLocale named(locale);
    const QDate day(2026, 12, 9);
    const QString late = arrival_time_text(QDateTime(day, QTime(21, 2)), named);
    const QString early = arrival_time_text(QDateTime(day, QTime(9, 2)), named);
    // \\s: newer locale data puts a narrow no-break space before the designator.
    QVERIFY2(QRegularExpression("(^|\\D)" + evening + "$", QRegularExpression::UseUnicodePropertiesOption)
                 .match(late)
                 .hasMatch(),
             qPrintable(late));
    QVERIFY2(QRegularExpression("(^|\\D)" + morning + "$", QRegularExpression::UseUnicodePropertiesOption)
                 .match(early)
                 .hasMatch(),
             qPrintable(early));
    QVERIFY2(late.startsWith(named.toString(day, QLocale::ShortFormat)), qPrintable(late));
    const bool twelve_hour = evening.contains("PM");
    QCOMPARE(late.contains("21"), !twelve_hour);
    QCOMPARE(late.contains("PM") || early.contains("AM"), twelve_hour);
  }

  // A text kept while no display was reachable shows when it arrived.
  void keptTextShowsItsArrivalTime() {
    // For a kept text, the time shown comes from its stored seconds, not from the moment the
    // window opens.
    auto window = open({"10.77.0.1", "PC1", "kept", std::time_t(1796850120)});
    QCOMPARE(window->ui().timeText->text(), arrival_time_text(QDateTime::fromSecsSinceEpoch(1796850120)));
  }

  // The relay's windows: each new one a step right and down of the newest
  // open one, never on top of it; closing the newest cascades from the one before.
  void newWindowsCascade() {
    // The send stub always reports success and the close callback does nothing. Ids are handed out
    // 1, 2, 3 and so on, in open order.
    QtWindows windows(
        vmsg_, [](const std::string&, uint16_t, const std::string&) { return 1; }, [](intptr_t) {});
    for (int i = 0; i < 3; ++i) windows.open({"10.77.0.1", "PC1", "text " + std::to_string(i)}, 302);
    QCOMPARE(windows.count(), size_t{3});
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QPoint first = windows.find(1)->pos();
    // Centred (to rounding).
    QVERIFY((area.center() - windows.find(1)->frameGeometry().center()).manhattanLength() <= 4);
    QCOMPARE(windows.find(2)->pos(), first + QPoint(kCascadeStep, kCascadeStep));
    QCOMPARE(windows.find(3)->pos(), first + QPoint(2 * kCascadeStep, 2 * kCascadeStep));
    screenshot(*windows.find(3), "received_message_windows_cascaded");
    // With window 3 gone, the newest open window is 2, so window 4 takes 3's old place, two steps
    // from the first.
    windows.destroy(3);
    windows.open({"10.77.0.1", "PC1", "after"}, 302);
    QCOMPARE(windows.find(4)->pos(), first + QPoint(2 * kCascadeStep, 2 * kCascadeStep));
    // Every window stays inside the screen, however many arrive.
    for (int i = 0; i < 20; ++i) windows.open({"10.77.0.1", "PC1", "many"}, 302);
    // Ids 1 to 24 cover every window opened here. find gives null for one that is no longer open,
    // so that id is skipped.
    for (intptr_t id = 1; id <= 24; ++id) {
      if (MessageWindow* window = windows.find(id)) {
        QVERIFY2(area.contains(window->frameGeometry()), qPrintable(QString::number(id)));
      }
    }
  }

  // A sender with no name leaves the From line empty, but the time is still filled in.
  void senderWithoutIdentityShowsAnEmptyFromLine() {
    auto window = open({"10.77.0.1", "", "who am I"});
    QVERIFY(window->ui().fromText->text().isEmpty());
    QVERIFY(!window->ui().timeText->text().isEmpty());
  }

  // "Custom call" is an ordinary preset sorted among the others. The fixed custom entry comes
  // last, and the first preset is selected.
  void customIsLastAndUnsortedAfterSortedPresets() {
    PresetStore(vmsg_).write({"zeta", "Custom call", "alpha"});
    auto window = open({"10.77.0.1", "PC1", "hi"});
    QCOMPARE(entries(*window), (QStringList{"alpha", "Custom call", "zeta", "Custom ..."}));
    QCOMPARE(window->ui().presetList->currentIndex(), 0);
  }

  // With no presets, currentIndex -1 means nothing is selected, so the custom entry is not picked
  // by default.
  void noPresetsShowOnlyCustomAndSelectNothing() {
    auto window = open({"10.77.0.1", "PC1", "hi"});
    QCOMPARE(entries(*window), QStringList{"Custom ..."});
    QCOMPARE(window->ui().presetList->currentIndex(), -1);
  }

  // The selection 6..11 covers "world". The preset replaces it, and the inserted text stays
  // selected.
  void presetReplacesTheSelectionAndStaysSelected() {
    PresetStore(vmsg_).write({"there"});
    auto window = open({"10.77.0.1", "PC1", "hi"});
    window->ui().replyText->setPlainText("Hello world!");
    QTextCursor cursor = window->ui().replyText->textCursor();
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    window->ui().replyText->setTextCursor(cursor);
    window->pick_preset(0);
    QCOMPARE(window->ui().replyText->toPlainText(), QString("Hello there!"));
    QCOMPARE(window->ui().replyText->textCursor().selectedText(), QString("there"));
  }

  // Emitting activated takes the same path as a user's pick. The caret ends after the insert, at
  // 6+3 = 9, with no selection.
  void presetAtAnEmptySelectionLeavesTheCaretAfterIt() {
    PresetStore(vmsg_).write({"big"});
    auto window = open({"10.77.0.1", "PC1", "hi"});
    window->ui().replyText->setPlainText("Hello  world");
    QTextCursor cursor = window->ui().replyText->textCursor();
    cursor.setPosition(6);
    window->ui().replyText->setTextCursor(cursor);
    emit window->ui().presetList->activated(0);
    QCOMPARE(window->ui().replyText->toPlainText(), QString("Hello big world"));
    QCOMPARE(window->ui().replyText->textCursor().position(), 9);
    QVERIFY(!window->ui().replyText->textCursor().hasSelection());
  }

  // With one preset, index 1 is the custom entry, so picking it opens PresetDialog modally. After
  // accept, the list is refilled and sorted, the custom entry stays selected at index 2, and the
  // reply field is left untouched.
  void customRunsThePresetDialogAndRefillsTheList() {
    PresetStore(vmsg_).write({"old"});
    auto window = open({"10.77.0.1", "PC1", "hi"});
    when_dialog_opens<PresetDialog>([](PresetDialog& dialog) {
      dialog.ui().presetCombo->setEditText("new");
      dialog.add();
      dialog.accept();
    });
    window->pick_preset(1);
    QCOMPARE(entries(*window), (QStringList{"new", "old", "Custom ..."}));
    QCOMPARE(window->ui().presetList->currentIndex(), 2);
    QVERIFY(window->ui().replyText->toPlainText().isEmpty());
  }

  // reject discards the dialog's added entry: neither the file nor the window's list changes.
  void presetDialogCancelChangesNothing() {
    PresetStore(vmsg_).write({"old"});
    auto window = open({"10.77.0.1", "PC1", "hi"});
    when_dialog_opens<PresetDialog>([](PresetDialog& dialog) {
      dialog.ui().presetCombo->setEditText("new");
      dialog.add();
      dialog.reject();
    });
    window->pick_preset(1);
    QCOMPARE(PresetStore(vmsg_).read(), std::vector<std::string>{"old"});
    QCOMPARE(entries(*window), (QStringList{"old", "Custom ..."}));
  }

  // Shown without a modal loop, so add is called directly. A duplicate logs the message box and
  // keeps its text in the field, while a successful add clears the field. Empty text adds nothing.
  void presetDialogDuplicateCheckIsCaseSensitive() {
    PresetStore(vmsg_).write({"Scan done"});
    PresetDialog dialog(vmsg_);
    dialog.show();
    dialog.ui().presetCombo->setEditText("Scan done");
    dialog.add();
    QCOMPARE(QString::fromStdString(last_message()),
             QString("Talvik Dunmere\tThe message already exists in the preset Message List."));
    QCOMPARE(dialog.ui().presetCombo->count(), 1);
    QCOMPARE(dialog.ui().presetCombo->currentText(), QString("Scan done"));
    dialog.ui().presetCombo->setEditText("scan done");
    dialog.add();
    QCOMPARE(dialog.ui().presetCombo->count(), 2);
    QVERIFY(dialog.ui().presetCombo->currentText().isEmpty());
    dialog.ui().presetCombo->setEditText("");
    dialog.add();
    QCOMPARE(dialog.ui().presetCombo->count(), 2);
    dialog.ui().presetCombo->setEditText("Aardvark");
    dialog.add();
    screenshot(dialog, "preset_dialog");
  }

  // Removing "Nope", which is not in the list, changes nothing. accept writes A, b, d5 sorted with
  // Count 3. Msg4 still holds the old "d5", because keys past the count are left in place.
  void presetDialogWritesSortedWithCountAndLeavesHigherKeys() {
    PresetStore(vmsg_).write({"d1", "d2", "d3", "d4", "d5"});
    PresetDialog dialog(vmsg_);
    for (const char* removed : {"d1", "d2", "d3", "d4"}) {
      dialog.ui().presetCombo->setEditText(removed);
      dialog.remove();
    }
    dialog.ui().presetCombo->setEditText("Nope");
    dialog.remove();
    for (const char* added : {"b", "A"}) {
      dialog.ui().presetCombo->setEditText(added);
      dialog.add();
    }
    dialog.accept();
    QCOMPARE(talvik::profile::read_int(vmsg_, "Message", "Count", -1), 3);
    QCOMPARE(PresetStore(vmsg_).read(), (std::vector<std::string>{"A", "b", "d5"}));
    QCOMPARE(talvik::profile::read_string(vmsg_, "Message", "Msg4", "", 1023), std::string("d5"));
  }

  // An empty reply field gives 0, logs its message, sends nothing, and leaves the window open
  // without a close report.
  void emptyReplyShowsItsMessageAndKeepsTheWindow() {
    auto window = open({"10.77.0.1", "PC1", "hi"});
    QCOMPARE(window->press_reply(), 0);
    QCOMPARE(QString::fromStdString(last_message()),
             QString("Talvik Dunmere\tThere is no message selected or entered in the Message box."));
    QVERIFY(sent_to_.empty());
    QVERIFY(window->isVisible());
    QCOMPARE(closed_, 0);
  }

  // Receiver listens on a free loopback port. A delivered reply gives 1, hides the window, and
  // reports the close exactly once.
  void replyReachesTheSenderAndClosesTheWindow() {
    Receiver receiver;
    auto window = open({"127.0.0.1", "PC1", "hi"}, receiver.port());
    window->ui().replyText->setPlainText("On my way");
    QCOMPARE(window->press_reply(), 1);
    QVERIFY(receiver.wait_texts(1));
    QCOMPARE(QString::fromStdString(receiver.texts[0].text), QString("On my way"));
    QVERIFY(!window->isVisible());
    QCOMPARE(closed_, 1);
  }

  // The socket holds a local port that nobody listens on, so the reply is refused. The window
  // stays open with the not-responding text logged.
  void failedReplyKeepsTheWindowOpen() {
    talvik::Socket unused;
    QCOMPARE(unused.create(talvik::Socket::Kind::Stream, 0), 1);
    auto window = open({"127.0.0.1", "PC1", "hi"}, unused.local()->port);
    window->ui().replyText->setPlainText("anyone?");
    QCOMPARE(window->press_reply(), 0);
    QCOMPARE(QString::fromStdString(last_message()),
             QString("Talvik Dunmere\tThe destination server is not responding.  Data can't be sent."));
    QVERIFY(window->isVisible());
    QCOMPARE(closed_, 0);
  }

  // An empty ReceivedText opens a compose window with no destination, so every Reply asks through
  // ConnectDialog. Cancel gives 0 and sends nothing. After the address and port are accepted, the
  // text is sent, and the destination and port are kept on the window.
  void composeModeAsksAgainAfterCancelThenKeepsTheDestination() {
    Receiver receiver;
    auto window = open({});
    QVERIFY(window->ui().fromText->text().isEmpty());
    QVERIFY(window->ui().timeText->text().isEmpty());
    QVERIFY(window->ui().receivedText->toPlainText().isEmpty());
    screenshot(*window, "compose_window");
    window->ui().replyText->setPlainText("Hello?");
    int asked = 0;
    when_dialog_opens<ConnectDialog>([&](ConnectDialog& dialog) {
      ++asked;
      QVERIFY(dialog.ui().addressEdit->text().isEmpty());
      QVERIFY(dialog.ui().portEdit->text().isEmpty());
      screenshot(dialog, "connect_dialog");
      dialog.reject();
    });
    QCOMPARE(window->press_reply(), 0);
    QCOMPARE(asked, 1);
    QVERIFY(sent_to_.empty());
    QVERIFY(window->isVisible());

    uint16_t port = receiver.port();
    when_dialog_opens<ConnectDialog>([&](ConnectDialog& dialog) {
      ++asked;
      dialog.ui().addressEdit->setText("127.0.0.1");
      dialog.ui().portEdit->setText(QString::number(port));
      dialog.accept();
    });
    QCOMPARE(window->press_reply(), 1);
    QCOMPARE(asked, 2);
    QVERIFY(receiver.wait_texts(1));
    QCOMPARE(QString::fromStdString(receiver.texts[0].text), QString("Hello?"));
    QCOMPARE(window->destination(), std::string("127.0.0.1"));
    QCOMPARE(window->port(), port);
  }

  // Once a destination has been accepted, it is kept even though the send fails. The second Reply
  // therefore goes to the same address without asking, as the two entries in sent_to_ show.
  void composeModeKeepsAConfirmedDestinationAfterAFailure() {
    talvik::Socket unused;
    QCOMPARE(unused.create(talvik::Socket::Kind::Stream, 0), 1);
    uint16_t port = unused.local()->port;
    auto window = open({});
    window->ui().replyText->setPlainText("Hello?");
    when_dialog_opens<ConnectDialog>([&](ConnectDialog& dialog) {
      dialog.ui().addressEdit->setText("127.0.0.1");
      dialog.ui().portEdit->setText(QString::number(port));
      dialog.accept();
    });
    QCOMPARE(window->press_reply(), 0);
    // No dialog is scheduled now: a second Reply must not ask again.
    QCOMPARE(window->press_reply(), 0);
    QCOMPARE(sent_to_, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  }

  // Close hides the window. Closing it again does not call on_closed a second time.
  void closeReportsOnce() {
    auto window = open({"10.77.0.1", "PC1", "hi"});
    window->ui().closeButton->click();
    QVERIFY(!window->isVisible());
    window->close();
    QCOMPARE(closed_, 1);
  }

  // Activating another window clears topmost but keeps the window visible and its geometry
  // unchanged.
  void losingTheFocusEndsTopmost() {
    auto window = open({"10.77.0.1", "PC1", "hi"});
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(window->topmost());
    QRect before = window->geometry();
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(!window->topmost());
    QVERIFY(window->isVisible());
    QCOMPARE(window->geometry(), before);
  }

  void aboutBoxScreenshot() {
    AboutBox about;
    about.show();
    QCOMPARE(about.windowTitle(), QString("About Dunmere"));
    screenshot(about, "about_box");
  }

  // Keyboard and screen-reader access of every window of the relay.
  void everyButtonHasAMnemonicAndEveryLabelItsField() {
    // A name used in the failure report, plus a factory that makes a fresh widget each time.
    struct Case {
      const char* name;
      std::function<std::unique_ptr<QWidget>()> make;
    };
    const Case cases[] = {
        {"received message",
         [this] {
           return open({"10.77.0.1", "PC1", "Hello"});
         }},
        {"compose", [this] { return open({}); }},
        {"connect", [] { return std::make_unique<ConnectDialog>(); }},
        {"presets", [this] { return std::make_unique<PresetDialog>(vmsg_); }},
        {"about", [] { return std::make_unique<AboutBox>(); }},
    };
    // Each widget is destroyed at the end of its iteration, before the next one is made.
    for (const Case& c : cases) {
      const std::unique_ptr<QWidget> window = c.make();
      const std::vector<std::string> problems = talvik::testing::keyboard_access_problems(*window);
      std::string listed;
      for (const std::string& problem : problems) listed += "\n  " + problem;
      QVERIFY2(problems.empty(), (std::string(c.name) + ":" + listed).c_str());
    }
  }
};

}  // namespace talvik::dunmere

// QTEST_MAIN creates the QApplication and runs the slots. The moc include is needed because
// WindowTest declares Q_OBJECT in this .cpp file.
QTEST_MAIN(talvik::dunmere::WindowTest)
#include "window_test.moc"
