// Runs the real utility (start-up, library, main dialog) inside a PC of the
// simulated LAN and acts on it, printing what the tests check:
//   list SCREENSHOT          the items after the first search
//   presets                  the preset list after start-up (PRESET lines)
//   texts [SCREENSHOT]       the window title and the buttons' texts (TITLE,
//                            BUTTON lines), in the user's language
//   cancel DELAY_MS          Cancel in the searching dialog after DELAY_MS
//   share on|off [PASSWORD]  the sharing dialog on this computer's scanner
//   send OWNER TEXT          the message typed, to the owner of an item
//   send-preset OWNER INDEX  the preset at INDEX picked, to the owner
//   set-default OWNER [PASSWORD...]
//                            "Set as Default" on the owner's item, the password
//                            dialog answered with each PASSWORD in turn, then
//                            cancelled
//   notify-when-free OWNER [SCREENSHOT]
//                            "Notify me when free" on the owner's item, then
//                            waits (up to 90 s) until the notification is sent
// Lines: RECORD i owner (the library's order), ITEM pos icon col0|...|col11,
// SELECTED s DEFAULT d, SEARCH_MS ms, RESULT text; after set-default also
// ATTEMPT password open|closed, ANSWERED cancel, WRITE section key=value (each
// version of Orvella.ini published while the button's work ran, as the change
// from the version before) and ICON owner icon; after notify-when-free
// WATCHING owner once watching, then FREED owner.
#include <fcntl.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "common/qt/qt_message_sink.h"
#include "sharing_utility/qt/dialogs.h"
#include "sharing_utility/qt/main_dialog.h"
#include "sharing_utility/qt/orvella_app.h"
#include "sharing_utility/qt/searching_dialog.h"
#include "sharing_utility/startup.h"
#include "ui_main_dialog.h"
#include "ui_password_dialog.h"
#include "ui_searching_dialog.h"
#include "ui_sharing_dialog.h"

namespace {

// Versions of Orvella.ini as they are published, while recording.
struct PublishedVersions {
  bool recording = false;
  std::vector<std::string> texts;
} published;

std::string whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Every settings write publishes its new version by renaming a temporary
// file over the old one, so the rename is where one write becomes visible:
// the version is kept here, then the real rename runs.
extern "C" int rename(const char* from, const char* to) noexcept {
  if (published.recording && std::filesystem::path(to).filename() == "Orvella.ini")
    published.texts.push_back(whole_file(from));
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

using namespace talvik::orvella;

void out(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void print_items(MainDialog& dialog, DiscoveryLibrary& library) {
  for (int i = 0; i < library.count(); ++i) {
    if (auto record = library.record_at(i)) out("RECORD " + std::to_string(i) + " " + record->server_name());
  }
  const auto& items = dialog.list().items();
  for (size_t p = 0; p < items.size(); ++p) {
    std::string line = "ITEM " + std::to_string(p) + " " + std::to_string(items[p].icon) + " ";
    for (size_t c = 0; c < kColumnCount; ++c) line += (c ? "|" : "") + items[p].columns[c];
    out(line);
  }
  out("SELECTED " + std::to_string(dialog.list().selected()) + " DEFAULT " +
      std::to_string(dialog.list().default_index()));
}

// Selects the item whose owner is `owner` with a mouse click; false when none.
bool select_owner(MainDialog& dialog, const std::string& owner) {
  QListWidget* view = dialog.ui().scannerView;
  for (int i = 0; i < dialog.list().count(); ++i) {
    if (dialog.list().items()[static_cast<size_t>(i)].columns[kColOwner] != owner) continue;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(view->item(i)).center());
    return dialog.list().selected() == i;
  }
  return false;
}

void share(MainDialog& dialog, bool on, const QString& password) {
  if (!select_owner(dialog, dialog.list().local_host_name())) {
    out("RESULT no local scanner");
    return;
  }
  bool done = false;
  auto* timer = new QTimer(&dialog);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    auto* sharing = qobject_cast<SharingDialog*>(QApplication::activeModalWidget());
    if (sharing == nullptr) return;
    timer->stop();
    (on ? sharing->ui().sharedButton : sharing->ui().notSharedButton)->click();
    if (on && !password.isEmpty()) {
      sharing->ui().passwordRequiredButton->click();
      sharing->ui().passwordEdit->setText(password);
      sharing->ui().confirmEdit->setText(password);
    }
    sharing->ui().okButton->click();
    done = true;
  });
  timer->start(20);
  dialog.sharing();
  out(done ? "RESULT shared " + std::string(on ? "on" : "off") : "RESULT no sharing dialog");
}

void send(MainDialog& dialog, const std::string& owner, const QString& text, int preset) {
  if (!select_owner(dialog, owner)) {
    out("RESULT no item of " + owner);
    return;
  }
  QComboBox* destinations = dialog.ui().destinationList;
  destinations->setCurrentIndex(destinations->findText(QString::fromStdString(owner)));
  if (preset >= 0) {
    dialog.ui().presetList->setCurrentIndex(preset);
    emit dialog.ui().presetList->activated(preset);
  } else {
    QTest::keyClicks(dialog.ui().messageBox, text);
  }
  out("TEXT " + dialog.ui().messageBox->toPlainText().toStdString());
  dialog.send();
  out(dialog.ui().messageBox->toPlainText().isEmpty() ? "RESULT delivered" : "RESULT not delivered");
}

// "section key" -> value of a profile text; names as written.
std::map<std::string, std::string> entries_of(const std::string& text) {
  std::map<std::string, std::string> entries;
  std::istringstream in(text);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const size_t equals = line.find('='); equals != std::string::npos) {
      entries[section + " " + line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return entries;
}

// One WRITE line per published version: what it changed from the one before.
void print_writes(const std::string& before) {
  auto previous = entries_of(before);
  for (const std::string& text : published.texts) {
    const auto now = entries_of(text);
    std::string change;
    for (const auto& [key, value] : now) {
      auto old = previous.find(key);
      if (old == previous.end() || old->second != value)
        change += (change.empty() ? "" : " ") + key + "=" + value;
    }
    for (const auto& [key, value] : previous) {
      if (!now.contains(key)) change += (change.empty() ? "" : " ") + key + " removed";
    }
    out("WRITE " + (change.empty() ? std::string("unchanged") : change));
    previous = now;
  }
}

// Answers each password dialog that opens with the next password, then Cancel.
void answer_passwords(QTimer& timer, QStringList passwords) {
  QObject::connect(&timer, &QTimer::timeout, [passwords]() mutable {
    auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    if (passwords.isEmpty()) {
      dialog->ui().cancelButton->click();
      out("ANSWERED cancel");
      return;
    }
    const QString password = passwords.takeFirst();
    dialog->ui().passwordEdit->setText(password);
    dialog->ui().okButton->click();
    out("ATTEMPT " + password.toStdString() + (dialog->isVisible() ? " open" : " closed"));
  });
  timer.start(20);
}

void set_default(MainDialog& dialog, const std::string& owner, const QStringList& passwords,
                 const std::filesystem::path& orvella_ini) {
  if (!select_owner(dialog, owner)) {
    out("RESULT no item of " + owner);
    return;
  }
  if (!dialog.ui().setDefaultButton->isEnabled()) {
    out("RESULT button disabled");
    return;
  }
  const std::string text_before = whole_file(orvella_ini);
  QTimer answers;
  answer_passwords(answers, passwords);
  published.recording = true;
  dialog.ui().setDefaultButton->click();
  published.recording = false;
  answers.stop();
  print_writes(text_before);
  for (const ScannerItem& item : dialog.list().items())
    out("ICON " + item.columns[kColOwner] + " " + std::to_string(item.icon));
  out("SELECTED " + std::to_string(dialog.list().selected()) + " DEFAULT " +
      std::to_string(dialog.list().default_index()));
  const bool made = !published.texts.empty() && dialog.list().default_index() == dialog.list().selected();
  out(made ? "RESULT default " + owner : "RESULT default unchanged");
}

void notify_when_free(MainDialog& dialog, const std::string& owner, const QString& screenshot) {
  if (!select_owner(dialog, owner)) {
    out("RESULT no item of " + owner);
    return;
  }
  QPushButton* notify = dialog.ui().notifyButton;
  if (!notify->isVisible() || !notify->isEnabled()) {
    out("RESULT not offered");
    return;
  }
  int shown = -1;
  QObject::connect(&dialog, &MainDialog::scanner_free,
                   [](const QString& freed) { out("FREED " + freed.toStdString()); });
  QObject::connect(&dialog, &MainDialog::notification_sent, [&shown](bool sent) { shown = sent ? 1 : 0; });
  notify->click();
  if (!screenshot.isEmpty()) dialog.grab().save(screenshot);
  out("WATCHING " + owner);
  talvik::run_until([&] { return shown >= 0; }, 90000);
  out(shown == 1 ? "RESULT notified" : shown == 0 ? "RESULT message box instead" : "RESULT still in use");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  talvik::install_qt_message_sink();
  install_translations(std::filesystem::current_path());
  const QStringList args = application.arguments().mid(1);
  if (args.isEmpty()) return 2;
  const QString command = args[0];

  Startup startup(std::filesystem::current_path());
  if (startup.start() != StartResult::run) {
    out("RESULT start-up refused");
    return 1;
  }
  {
    MainDialog dialog(startup.settings(), startup.library());
    QElapsedTimer clock;
    bool first_search = true;
    QObject::connect(&dialog, &MainDialog::search_started, [&] {
      clock.start();
      if (command != "cancel" || !first_search) return;
      first_search = false;
      QTimer::singleShot(args.value(1).toInt(), &dialog, [&] {
        if (SearchingDialog* searching = dialog.searching_dialog()) searching->ui().cancelButton->click();
      });
    });
    dialog.show();
    dialog.initialise();
    out("SEARCH_MS " + std::to_string(clock.elapsed()));
    QTimer::singleShot(0, &dialog, [&] {
      print_items(dialog, startup.library());
      if (command == "list" && args.size() > 1) dialog.grab().save(args[1]);
      if (command == "texts") {
        out("TITLE " + dialog.windowTitle().toStdString());
        for (QPushButton* button :
             {dialog.ui().sharingButton, dialog.ui().setDefaultButton, dialog.ui().refreshButton,
              dialog.ui().sendButton, dialog.ui().helpButton, dialog.ui().closeButton})
          out("BUTTON " + button->text().remove('&').toStdString());
        if (args.size() > 1) dialog.grab().save(args[1]);
      }
      if (command == "presets") {
        QComboBox* presets = dialog.ui().presetList;
        for (int i = 0; i < presets->count(); ++i) out("PRESET " + presets->itemText(i).toStdString());
      }
      if (command == "share") share(dialog, args.value(1) == "on", args.value(2));
      if (command == "send") send(dialog, args.value(1).toStdString(), args.value(2), -1);
      if (command == "send-preset") send(dialog, args.value(1).toStdString(), {}, args.value(2).toInt());
      if (command == "notify-when-free") notify_when_free(dialog, args.value(1).toStdString(), args.value(2));
      if (command == "set-default")
        set_default(dialog, args.value(1).toStdString(), args.mid(2), startup.settings().orvella_ini());
      dialog.accept();
    });
    dialog.exec();
  }
  startup.finish();
  return 0;
}
