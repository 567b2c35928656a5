// The Qt face of the client library in one process: the library's loader
// (scanner_access_core) finds this QApplication, loads the built
// TBrovik32Qt.so and shows its dialogs, which a WindowWatcher inspects and
// closes while they run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "scanner_access/client_messages.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/qt/qt_plugin_loader.h"
#include "window_watcher.h"

namespace talvik::client_qt {
namespace {

using client::ScannerInfoTexts;

// An empty driver is the case in which the dialogs must hide the driver row.
ScannerInfoTexts sample_texts(const std::string& driver = "") {
  ScannerInfoTexts t;
  t.model = "FakeScan 600";
  t.scanner_id = "0";
  t.firmware = "1.02";
  t.equipment = "Flatbed, ADF, TMA";
  t.driver = driver;
  t.location = "SCANHOST";
  return t;
}

// Runs `show` while a watcher snapshots every window it opens and closes it
// with `close` (by default the dialog's OK, a message box's default button).
class Session {
 public:
  using Closer = std::function<void(QWidget*)>;
  // An empty closer selects the default handling in on_window.
  explicit Session(Closer close = {}) : close_(std::move(close)) {}

  template <typename Show>
  auto run(Show show) {
    // The watcher is given the top-level widgets that already exist before `show` runs.
    WindowWatcher watcher([this](QWidget* w) { on_window(w); }, QApplication::topLevelWidgets());
    auto result = show();
    // A non-zero stuck count fails the test even when `show` returned a plausible result.
    EXPECT_EQ(watcher.stuck(), 0) << "a window ignored its handler";
    return result;
  }
  std::vector<WindowSnapshot> windows;

 private:
  void on_window(QWidget* window) {
    windows.push_back(snapshot(window));
    // A custom closer replaces the default handling entirely; the snapshot is still taken first.
    if (close_) return close_(window);
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
      // A box with no default button is answered with Ok.
      answer_later(box, box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::Ok);
    } else {
      click_later(window, "okButton");
    }
  }
  Closer close_;
};

// Lines of a command's standard output.
std::vector<std::string> output_lines(const std::string& command) {
  std::vector<std::string> lines;
  // Returns no lines if the command cannot be started; each kept line includes its trailing
  // newline, and lines longer than 511 characters arrive in pieces.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) lines.emplace_back(line);
  pclose(pipe);
  return lines;
}

TEST(QtPluginFiles, PluginExportsExactlyItsFourFunctions) {
  std::set<std::string> exported;
  for (const auto& line : output_lines("nm -D --defined-only " TBROVIK32QT_SO)) {
    char address[64], type[8], name[256];
    // Only lines with address, type and name count, so any line with fewer fields is skipped;
    // comparing whole sets fails on any extra or missing export.
    if (std::sscanf(line.c_str(), "%63s %7s %255s", address, type, name) == 3) exported.insert(name);
  }
  EXPECT_EQ(exported, (std::set<std::string>{"TalvikQtAbiVersion", "TalvikQtShowMessage",
                                             "TalvikQtShowScannerInfo", "TalvikQtShowScannerProbe"}));
}

TEST(QtPluginFiles, LibraryItselfNeedsNoQt) {
  std::vector<std::string> needed;
  for (const auto& line : output_lines("readelf -d " TBROVIK32_SO)) {
    if (line.find("(NEEDED)") != std::string::npos) needed.push_back(line);
  }
  // Without this, a readelf that failed or printed nothing would pass the loop below with no
  // checks.
  ASSERT_FALSE(needed.empty());
  for (const auto& line : needed) EXPECT_EQ(line.find("Qt"), std::string::npos) << line;
}

class QtPluginTest : public ::testing::Test {
 protected:
  // Points the loader at the freshly built plugin once for the whole suite.
  static void SetUpTestSuite() { client::set_qt_plugin_file(TBROVIK32QT_SO); }
};

TEST_F(QtPluginTest, ApplicationIsSeenWithoutLinkingQtIntoTheLibrary) {
  EXPECT_TRUE(client::host_runs_qt_gui());
}

TEST_F(QtPluginTest, ScannerInformationShowsTheTextsAndHidesAnUnknownDriver) {
  struct Case {
    std::string driver;
    bool driver_shown;
  };
  for (const Case& c : {Case{"", false}, Case{"3.05", true}}) {
    Session session;
    const auto result =
        session.run([&] { return client::show_qt_scanner_info(nullptr, sample_texts(c.driver)); });
    EXPECT_EQ(result, std::optional<int>(1)) << c.driver;
    ASSERT_EQ(session.windows.size(), 1u);
    const WindowSnapshot& w = session.windows[0];
    EXPECT_EQ(w.title, "Scanner Information");
    EXPECT_TRUE(w.modal && w.active_modal);
    const std::map<std::string, std::string> values{{"modelValue", "FakeScan 600"},
                                                    {"scannerIdValue", "0"},
                                                    {"firmwareValue", "1.02"},
                                                    {"equipmentValue", "Flatbed, ADF, TMA"}};
    // Each label maps to a pair of visibility and text, so a value that is right but hidden still
    // fails.
    for (const auto& [name, text] : values) EXPECT_EQ(w.labels.at(name), std::make_pair(true, text)) << name;
    EXPECT_EQ(w.labels.at("driverLabel").first, c.driver_shown) << c.driver;
    EXPECT_EQ(w.labels.at("driverValue"), std::make_pair(c.driver_shown, c.driver));
  }
}

// The application folder of the plugin holds the German catalog of its
// dialogs: a German locale translates them, for as long as a dialog runs.
TEST_F(QtPluginTest, InAGermanLocaleTheDialogsSpeakGermanWhileTheyRun) {
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG, so they are removed so that LANG
  // alone picks the German locale.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  setenv("LANG", "de_DE.UTF-8", 1);
  Session session;
  const auto result = session.run([&] { return client::show_qt_scanner_info(nullptr, sample_texts()); });
  // The environment is restored before any assertion, because a failing ASSERT would return early
  // and leave the German locale in place for later tests.
  for (const auto& [name, value] : saved) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  EXPECT_EQ(result, std::optional<int>(1));
  ASSERT_EQ(session.windows.size(), 1u);
  EXPECT_EQ(session.windows[0].title, "Scannerinformationen");
  // The host's own texts are its own again.
  EXPECT_EQ(QCoreApplication::translate("ScannerInfoDialog", "Scanner Information"), "Scanner Information");
}

TEST_F(QtPluginTest, OwnerIsDisabledOnlyWhileTheDialogExists) {
  QWidget main_window;
  main_window.show();
  // Its address is a pointer to no widget: the dialog must get no parent, and the int must stay
  // untouched.
  int not_a_widget = 0;
  struct Case {
    const char* name;
    void* owner;
    bool enabled_before;
    bool parented;
  };
  // The disabled owner case checks that closing the dialog does not enable an owner that was
  // already disabled.
  const Case cases[] = {{"no owner", nullptr, true, false},
                        {"enabled owner", &main_window, true, true},
                        {"disabled owner", &main_window, false, true},
                        {"foreign handle", &not_a_widget, true, false}};
  for (const Case& c : cases) {
    main_window.setEnabled(c.enabled_before);
    bool enabled_during = true;
    // Records the owner's state at the moment the dialog shows up, which is the only point where
    // "disabled while it exists" can be seen.
    Session session([&](QWidget* w) {
      enabled_during = main_window.isEnabled();
      click_later(w, "okButton");
    });
    const auto result = session.run([&] { return client::show_qt_scanner_info(c.owner, sample_texts()); });
    EXPECT_EQ(result, std::optional<int>(1)) << c.name;
    ASSERT_EQ(session.windows.size(), 1u) << c.name;
    const WindowSnapshot& w = session.windows[0];
    EXPECT_EQ(w.parent, c.parented ? &main_window : nullptr) << c.name;
    // The owner's state does not reach its dialog.
    EXPECT_TRUE(w.enabled && w.active_modal) << c.name;
    if (c.parented) {
      EXPECT_FALSE(enabled_during) << c.name;
    }
    EXPECT_EQ(main_window.isEnabled(), c.enabled_before) << c.name;
  }
}

// A global, because the probe callback is a plain function pointer that cannot capture a counter.
int g_probes = 0;
void count_probe() {
  ++g_probes;
}

TEST_F(QtPluginTest, ProbeButtonAsksTheLibraryAndKeepsTheDialogOpen) {
  g_probes = 0;
  Session session([](QWidget* w) {
    // The OK click happens only if the dialog survived the probe click and is still visible;
    // QPointer turns a deleted dialog into null instead of a dangling pointer.
    click_later(w, "probeButton", [w = QPointer<QWidget>(w)] {
      if (w && w->isVisible()) click_later(w, "okButton");
    });
  });
  const auto result =
      session.run([] { return client::show_qt_scanner_probe(nullptr, sample_texts(), &count_probe); });
  EXPECT_EQ(result, std::optional<int>(1));
  EXPECT_EQ(g_probes, 1);
  ASSERT_EQ(session.windows.size(), 1u);
  const WindowSnapshot& w = session.windows[0];
  EXPECT_EQ(w.title, "Scanner Probe");
  EXPECT_EQ(w.labels.at("locationValue").second, "SCANHOST");
  EXPECT_EQ(w.labels.at("modelValue").second, "FakeScan 600");
  EXPECT_EQ(w.labels.at("firmwareValue").second, "1.02");
  EXPECT_EQ(w.labels.at("equipmentValue").second, "Flatbed, ADF, TMA");
}

TEST_F(QtPluginTest, DialogClosedWithoutOkSaysSo) {
  // Rejecting through a zero-delay timer lets the dialog reach its own event loop first; a
  // rejected dialog reports 2, and no probe callback is given.
  Session session([](QWidget* w) { QTimer::singleShot(0, static_cast<QDialog*>(w), &QDialog::reject); });
  EXPECT_EQ(session.run([] { return client::show_qt_scanner_probe(nullptr, sample_texts(), nullptr); }),
            std::optional<int>(2));
}

TEST_F(QtPluginTest, MessageBoxesKeepIconButtonsAndDefault) {
  struct Case {
    MessageIcon icon;
    MessageButtons buttons;
    MessageAnswer default_answer;
    QMessageBox::StandardButton click;
    int qt_icon;
    int qt_buttons;
    int qt_default;
    MessageAnswer answer;
  };
  // Exclamation maps to Warning and Error to Critical; in the Question case the default is No but
  // Yes is clicked, so the answer must follow the click rather than the default.
  const Case cases[] = {
      {MessageIcon::Information, MessageButtons::Ok, MessageAnswer::Ok, QMessageBox::Ok,
       QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, MessageAnswer::Ok},
      {MessageIcon::Question, MessageButtons::YesNo, MessageAnswer::No, QMessageBox::Yes,
       QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, MessageAnswer::Yes},
      {MessageIcon::Error, MessageButtons::OkCancel, MessageAnswer::Cancel, QMessageBox::Cancel,
       QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel,
       MessageAnswer::Cancel},
      {MessageIcon::Exclamation, MessageButtons::Ok, MessageAnswer::Ok, QMessageBox::Ok, QMessageBox::Warning,
       QMessageBox::Ok, QMessageBox::Ok, MessageAnswer::Ok},
  };
  for (const Case& c : cases) {
    Session session([&](QWidget* w) { answer_later(static_cast<QMessageBox*>(w), c.click); });
    MessageBox box{"Caption", "Line one\nline two", c.icon, c.buttons, c.default_answer};
    EXPECT_EQ(session.run([&] { return client::show_qt_message(box); }), std::optional(c.answer));
    ASSERT_EQ(session.windows.size(), 1u);
    const WindowSnapshot& w = session.windows[0];
    EXPECT_TRUE(w.message_box);
    EXPECT_EQ(w.title, "Caption");
    EXPECT_EQ(w.text, "Line one\nline two");
    EXPECT_EQ(w.icon, c.qt_icon);
    EXPECT_EQ(w.buttons, c.qt_buttons);
    EXPECT_EQ(w.default_button, c.qt_default);
  }
}

TEST_F(QtPluginTest, LibraryMessagesBecomeQtBoxesWithTheLibraryCaption) {
  // Routes the library's text messages to the plugin's boxes, which this test's caption and text
  // expect.
  client::install_client_message_sink(TBROVIK32QT_SO);
  Session session;
  session.run([] {
    client::show_text_id(client::kTextRunUtilityToSearch);
    // The value only gives run a result to return.
    return 0;
  });
  ASSERT_EQ(session.windows.size(), 1u);
  EXPECT_EQ(session.windows[0].title, "Talvik TCP Scan Manager");
  EXPECT_EQ(session.windows[0].text, "You have to run Orvella to search for scanners on LAN.");
  EXPECT_EQ(session.windows[0].icon, QMessageBox::Information);
}

TEST_F(QtPluginTest, OtherThreadsGetNothingAndFallBack) {
  // Both start as non-empty values, so reading nullopt proves that the worker thread's calls
  // returned it.
  std::optional<MessageAnswer> answer{MessageAnswer::Yes};
  std::optional<int> info{1};
  std::thread worker([&] {
    answer = client::show_qt_message(MessageBox{"Caption", "text"});
    info = client::show_qt_scanner_info(nullptr, sample_texts());
  });
  worker.join();
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(info, std::nullopt);
  // No window may have been shown by the calls from the other thread.
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_FALSE(window->isVisible()) << window->windowTitle().toStdString();
}

}  // namespace
}  // namespace talvik::client_qt

int main(int argc, char** argv) {
  // Test discovery runs this program at build time, without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application exists before any test runs, which is what host_runs_qt_gui is expected to
  // find.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
