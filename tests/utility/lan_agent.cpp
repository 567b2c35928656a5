// Runs the real utility (start-up, library, main dialog) inside a PC of the
// simulated LAN and acts on it, printing what the tests check:
//   list SCREENSHOT          the items after the first search
//   cancel DELAY_MS          Cancel in the searching dialog after DELAY_MS
//   share on|off [PASSWORD]  the sharing dialog on this computer's scanner
//   send OWNER TEXT          the message typed, to the owner of an item
//   send-preset OWNER INDEX  the preset at INDEX picked, to the owner
// Lines: RECORD i owner (the library's order), ITEM pos icon col0|...|col11,
// SELECTED s DEFAULT d, SEARCH_MS ms, RESULT text.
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
#include <string>

#include "common/qt/qt_message_sink.h"
#include "sharing_utility/qt/dialogs.h"
#include "sharing_utility/qt/main_dialog.h"
#include "sharing_utility/qt/searching_dialog.h"
#include "sharing_utility/startup.h"
#include "ui_main_dialog.h"
#include "ui_searching_dialog.h"
#include "ui_sharing_dialog.h"

namespace {

using namespace orvella;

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

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  talvik::install_qt_message_sink();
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
      if (command == "share") share(dialog, args.value(1) == "on", args.value(2));
      if (command == "send") send(dialog, args.value(1).toStdString(), args.value(2), -1);
      if (command == "send-preset") send(dialog, args.value(1).toStdString(), {}, args.value(2).toInt());
      dialog.accept();
    });
    dialog.exec();
  }
  startup.finish();
  return 0;
}
