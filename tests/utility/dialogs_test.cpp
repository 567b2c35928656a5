// The main dialog and its dialogs under the offscreen platform, with a scanner
// source of given records: the view, the search and its Cancel, selection by
// mouse and keys, sharing, Set as Default, presets and the about box. Each
// dialog is saved as a screenshot.
#include "sharing_utility/qt/dialogs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <optional>

#include "common/profile.h"
#include "common/window_link.h"
#include "gui_helpers.h"
#include "notification_service.h"
#include "records.h"
#include "sharing_utility/help_launcher.h"
#include "sharing_utility/qt/animation_label.h"
#include "sharing_utility/qt/icons.h"
#include "sharing_utility/qt/main_dialog.h"
#include "sharing_utility/qt/searching_dialog.h"
#include "temp_dir.h"
#include "tests/support/keyboard_access.h"
#include "ui_main_dialog.h"
#include "ui_password_dialog.h"
#include "ui_preset_dialog.h"
#include "ui_searching_dialog.h"
#include "ui_sharing_dialog.h"

namespace talvik::orvella {
namespace {

namespace fs = std::filesystem;
namespace profile = talvik::profile;
using testing::make_record;
using testing::messages;
using testing::screenshot;

// Fixture for the main dialog and its modal dialogs, run against a fake scanner source. Members
// are destroyed in reverse order of declaration, so the dialog goes first, then the source and the
// temporary directory it was built from. open() can be called again in one test: assigning the
// unique_ptr destroys the previous dialog before the new one is used.
class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // messages() outlives a single test, so it is emptied here; every count of message boxes below
    // starts from zero.
    messages().boxes.clear();
    // The searching dialog plays this animation from the settings directory;
    // AnimationMissingStillSearches deletes the copy to cover its absence.
    fs::copy_file(fs::path(ORVELLA_APP_DIR) / "RefreshIcon.avi", dir.path() / "RefreshIcon.avi");
  }

  // Writes into the same Orvella.ini that UtilitySettings(dir.path()) gives the dialog, so values
  // written before open() are what the dialog starts from.
  void write(const char* section, const char* key, const std::string& value) {
    profile::write_string(ini(), section, key, value);
  }
  fs::path ini() const { return dir.path() / "Orvella.ini"; }
  // An absent key reads back as "<missing>". An expectation of "" therefore proves the key was
  // written empty, not left out.
  std::string read(const char* section, const char* key) const {
    return profile::read_string(ini(), section, key, "<missing>", 200);
  }

  // This computer, two free remote scanners (one protected), one in use.
  void four_scanners() {
    // The records are listed in search order; the view reorders them, so tests address rows as
    // THISPC, PC4, PC3, PC2.
    source.records = {
        make_record({.name = "PC2", .address = "10.77.0.2"}),
        make_record({.name = "THISPC", .address = "10.77.0.1", .local = true}),
        make_record({.name = "PC3", .address = "10.77.0.3", .state = 2, .password = "Secret"}),
        make_record({.name = "PC4",
                     .address = "10.77.0.4",
                     .state = 1,
                     .user = "DESK7",
                     .user_address = "10.77.0.7"}),
    };
  }

  // Fixes the size at 600x480 so the icon layout (four to a row) is stable, and shows the window
  // before initialise() so items have visual rectangles to click. The tests read results right
  // after initialise() returns, so they rely on it returning only once the search has ended.
  MainDialog& open() {
    dialog = std::make_unique<MainDialog>(UtilitySettings(dir.path()), source);
    dialog->resize(600, 480);
    dialog->show();
    dialog->initialise();
    return *dialog;
  }

  QListWidget& view() { return *dialog->ui().scannerView; }
  // -1 means nothing is selected; otherwise this is the row of the first selected item.
  int view_selection() {
    const auto items = view().selectedItems();
    return items.isEmpty() ? -1 : view().row(items.front());
  }
  // Clicks the centre of the item's visual rectangle in the viewport. This only works for a
  // laid-out, visible item, which is why open() shows the dialog first.
  void click_item(int row) {
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {},
                      view().visualItemRect(view().item(row)).center());
  }
  // Column values sit in item data at kFirstColumnRole plus the column's offset; kColOwner gives
  // the computer name used to check the order.
  QString owner(int row) { return view().item(row)->data(kFirstColumnRole + kColOwner).toString(); }

  testing::TempDir dir;
  testing::FakeSource source;
  std::unique_ptr<MainDialog> dialog;
};

// Both sides of an icon comparison are converted to ARGB32, so equality depends on the pixels and
// not on the pixmap's native format.
QImage icon_image(const QListWidgetItem& item) {
  return item.icon().pixmap(kIconSide, kIconSide).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(MainDialogTest, PopulatedViewShowsOrderIconsAndPanel) {
  four_scanners();
  // Share=1 marks this computer's scanner as shared, which is why row 0 expects images[2].
  write("ShareScanner", "Share", "1");
  write("Common", "DefaultScannerIP", "10.77.0.2");
  open();
  screenshot(*dialog, "main_dialog");

  // Found PC2, THISPC, PC3, PC4: this computer first, the others in reverse.
  ASSERT_EQ(view().count(), 4);
  EXPECT_EQ(owner(0), "THISPC");
  EXPECT_EQ(owner(1), "PC4");
  EXPECT_EQ(owner(2), "PC3");
  EXPECT_EQ(owner(3), "PC2");
  EXPECT_EQ(view().item(3)->text(), "PC2: VirtualFlatbed 1200");
  EXPECT_EQ(view().item(1)->data(kFirstColumnRole + kColArea).toString(), "8.5\" x 11.7\" (21.6cm x 29.7cm)");
  EXPECT_EQ(view().viewMode(), QListView::IconMode);

  const std::vector<QPixmap> images = image_list();
  ASSERT_EQ(images.size(), 18u);
  // Shared free; in use; free and protected (the lock); free and default (the emblem).
  const QPixmap expected_icons[] = {images[2], images[8], with_emblems(images[6], false, true),
                                    with_emblems(images[7], true, false)};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(icon_image(*view().item(row)),
              expected_icons[row].toImage().convertToFormat(QImage::Format_ARGB32))
        << row;
  }
  // Row 3 (PC2, the default) is selected at start, and the information panel below describes it.
  EXPECT_EQ(view_selection(), 3);
  EXPECT_EQ(dialog->ui().informationGroup->title(), "Scanner Information: PC2: VirtualFlatbed 1200");
  EXPECT_EQ(dialog->ui().statusText->text(), "Ready for use.");
  EXPECT_EQ(dialog->ui().detailsText->text(),
            "VirtualFlatbed 1200\n1200 dpi\n8.5\" x 11.7\" (21.6cm x 29.7cm)\nAutomatic Document Feeder");
  // Sharing stays disabled for a remote selection; SharingSixteenCharacterPasswordRoundTrips
  // enables it by selecting row 0, this computer.
  EXPECT_FALSE(dialog->ui().sharingButton->isEnabled());
  EXPECT_TRUE(dialog->ui().setDefaultButton->isEnabled());
  EXPECT_EQ(dialog->ui().destinationList->currentText(), "PC2");
  EXPECT_EQ(dialog->windowTitle(), "Talvik Orvella Scanner Sharing Utility");

  // Four icons to a row.
  EXPECT_EQ(view().visualItemRect(view().item(3)).top(), view().visualItemRect(view().item(0)).top());

  // Together with the equal tops, this shows the row is filled left to right.
  EXPECT_GT(view().visualItemRect(view().item(3)).left(), view().visualItemRect(view().item(2)).left());
}

// Runs without the fixture's dialog. It checks all 18 images pairwise (153 comparisons), plus one
// opaque pixel at (16, 20) in each.
TEST_F(MainDialogTest, IconsAreDistinctAndDrawn) {
  const std::vector<QPixmap> images = image_list();
  for (size_t i = 0; i < images.size(); ++i) {
    ASSERT_EQ(images[i].size(), QSize(32, 32)) << i;
    const QImage image = images[i].toImage();
    EXPECT_NE(image.pixelColor(16, 20).alpha(), 0) << "the scanner body is drawn in icon " << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(image, images[j].toImage()) << i << " equals " << j;
  }
}

TEST_F(MainDialogTest, CancelEndsTheSearchAtOnceWithAnEmptyList) {
  four_scanners();
  // 8000 ms is far beyond the 3000 ms limit checked below, so a passing time proves the Cancel cut
  // the wait short.
  source.search_ms = 8000;
  bool cancelled = false;
  int frame_seen = -1;
  QElapsedTimer clock;
  dialog = std::make_unique<MainDialog>(UtilitySettings(dir.path()), source);
  // The fake source counts its searches. It reads 0 during the first one, so the timer is armed
  // only then. After the Refresh it reads 2.
  QObject::connect(dialog.get(), &MainDialog::search_started, [&] {
    if (source.refreshes > 0) return;  // only the first search is cancelled
    // The timer fires inside the event loop that runs while initialise() waits. With the dialog as
    // context, the timer is dropped if the dialog is destroyed first. An ASSERT in this lambda
    // returns only from the lambda.
    QTimer::singleShot(400, dialog.get(), [&] {
      SearchingDialog* searching = dialog->searching_dialog();
      ASSERT_NE(searching, nullptr);
      EXPECT_FALSE(dialog->isEnabled());
      EXPECT_TRUE(searching->animation().playing());
      // Read before the click so the frame reached while waiting is what gets checked against 0
      // later.
      frame_seen = searching->animation().current_frame();
      screenshot(*searching, "searching_dialog");
      EXPECT_TRUE(searching->ui().cancelButton->isEnabled());
      QTest::mouseClick(searching->ui().cancelButton, Qt::LeftButton);
      cancelled = true;
    });
  });
  dialog->show();
  clock.start();
  // Blocks until the search ends; here that is the Cancel 400 ms in, not the 8000 ms search.
  dialog->initialise();
  EXPECT_TRUE(cancelled);
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_GT(frame_seen, 0);  // the animation ran while the search waited
  EXPECT_EQ(view().count(), 0);
  EXPECT_EQ(dialog->searching_dialog(), nullptr);
  EXPECT_TRUE(dialog->isEnabled());
  // A cancelled search leaves no item and no selection, so Set as Default is off and the group
  // title carries no scanner name.
  EXPECT_FALSE(dialog->ui().setDefaultButton->isEnabled());
  EXPECT_EQ(dialog->ui().informationGroup->title(), "Scanner Information:");

  // Refresh searches again, to the end this time.
  source.search_ms = 50;
  // Reuses the same dialog; the search_started handler now returns early because the count is no
  // longer 0.
  QTest::mouseClick(dialog->ui().refreshButton, Qt::LeftButton);
  EXPECT_EQ(source.refreshes, 2);
  EXPECT_EQ(view().count(), 4);
}

TEST_F(MainDialogTest, MouseAndArrowKeysKeepViewAndStateTogether) {
  for (int i = 0; i < 6; ++i) {
    source.records.push_back(
        make_record({.name = "R" + std::to_string(i), .address = "10.0.0." + std::to_string(i)}));
  }
  // records[2] is R2, made busy so that selecting its row disables Set as Default.
  source.records[2].set_user_name("BUSY");
  source.records[2].set_state(1);
  open();  // order R0, R5, R4, R3, R2, R1
  ASSERT_EQ(owner(4), "R2");
  // Row 4 holds R2 in the order noted above.
  click_item(4);
  EXPECT_EQ(view_selection(), 4);
  // The dialog's own list model keeps a selected index that must match the view after every click
  // and key.
  EXPECT_EQ(dialog->list().selected(), 4);
  EXPECT_FALSE(dialog->ui().setDefaultButton->isEnabled());  // somebody uses it
  EXPECT_EQ(dialog->ui().statusText->text(), "The scanner is currently being used by BUSY.");
  click_item(5);
  EXPECT_TRUE(dialog->ui().setDefaultButton->isEnabled());
  QTest::keyClick(&view(), Qt::Key_Right);  // the last of six: to index 2
  EXPECT_EQ(dialog->list().selected(), 2);
  EXPECT_EQ(view_selection(), 2);
  // Down from index 2 followed by Left ends at index 4, checked next.
  QTest::keyClick(&view(), Qt::Key_Down);
  QTest::keyClick(&view(), Qt::Key_Left);
  EXPECT_EQ(view_selection(), 4);
  EXPECT_TRUE(dialog->ui().setDefaultButton->isEnabled());  // reached by key: allowed
  QTest::keyClick(&view(), Qt::Key_End);                    // other keys change nothing
  QTest::keyClick(&view(), Qt::Key_A);
  EXPECT_EQ(view_selection(), 4);
  EXPECT_EQ(dialog->list().selected(), 4);
}

TEST_F(MainDialogTest, SharingSixteenCharacterPasswordRoundTrips) {
  four_scanners();
  open();
  // Row 0 is this computer's scanner, the only one sharing is offered for.
  click_item(0);
  ASSERT_TRUE(dialog->ui().sharingButton->isEnabled());
  const QString password = "Abcdefgh12345678";
  bool done = false;
  // on_modal arms a handler for the next SharingDialog that runs modally and sets done once it has
  // run. It must be armed before the click, because the click blocks until the modal closes.
  testing::on_modal<SharingDialog>(
      [&](SharingDialog& sharing) {
        EXPECT_TRUE(sharing.ui().notSharedButton->isChecked());
        EXPECT_FALSE(sharing.ui().passwordEdit->isEnabled());
        sharing.ui().sharedButton->click();
        sharing.ui().passwordRequiredButton->click();
        EXPECT_TRUE(sharing.ui().passwordEdit->isEnabled());
        // 19 characters are typed; the edit keeps the first 16, so the stored password equals
        // password.
        QTest::keyClicks(sharing.ui().passwordEdit, password + "XYZ");  // the edit stops at 16
        QTest::keyClicks(sharing.ui().confirmEdit, password);
        screenshot(sharing, "sharing_dialog");
        QTest::mouseClick(sharing.ui().okButton, Qt::LeftButton);
      },
      &done);
  QTest::mouseClick(dialog->ui().sharingButton, Qt::LeftButton);
  ASSERT_TRUE(done);
  EXPECT_EQ(read("ShareScanner", "Share"), "1");
  EXPECT_EQ(read("ShareScanner", "Password"), password.toStdString());
  // After OK, this computer's item switches to the shared icon without a new search.
  EXPECT_EQ(dialog->list().items()[0].icon, kIconLocalShared);

  // After a restart the dialog shows the whole password again.
  dialog.reset();
  open();
  click_item(0);
  done = false;
  testing::on_modal<SharingDialog>(
      [&](SharingDialog& sharing) {
        EXPECT_TRUE(sharing.ui().sharedButton->isChecked());
        EXPECT_TRUE(sharing.ui().passwordRequiredButton->isChecked());
        EXPECT_EQ(sharing.ui().passwordEdit->text(), password);
        EXPECT_EQ(sharing.ui().confirmEdit->text(), password);
        sharing.reject();
      },
      &done);
  // Calling sharing() directly opens the same modal as the button.
  dialog->sharing();
  EXPECT_TRUE(done);
}

// The server's window in this process: counts the reread messages it gets.
struct ServerWindow {
  int rereads = 0;
  // The handler captures this, so the count it raises belongs to the object that built it; each
  // test keeps its instance in place on the stack.
  talvik::FunctionWindow window{[this](const talvik::Message& m) -> intptr_t {
                                  if (m.id == kRereadSharingMessage) ++rereads;
                                  return 0;
                                },
                                kServerWindow};
  // Publishing in the constructor means the window is reachable before open() runs.
  ServerWindow() { EXPECT_TRUE(window.publish()); }
};

TEST_F(MainDialogTest, SharingEdgeCases) {
  four_scanners();
  write("ShareScanner", "Share", "1");
  // The steps start from a shared scanner with a stored password of "old".
  write("ShareScanner", "Password", "old");
  ServerWindow server;
  open();
  click_item(0);

  // share and password are the Orvella.ini values expected once act has closed the dialog.
  struct Step {
    const char* name;
    std::function<void(SharingDialog&)> act;
    const char* share;
    const char* password;
  };
  // The steps share one dialog and one ini file, so each starts where the last ended. The fourth
  // step leaves Share=0, which is why the fifth, cancelled after choosing Shared, still expects
  // "0".
  const Step steps[] = {
      {"required with both edits empty",
       [](SharingDialog& s) {
         s.ui().passwordEdit->clear();
         s.ui().confirmEdit->clear();
         // With both edits empty, OK is accepted and the stored password becomes "".
         QTest::mouseClick(s.ui().okButton, Qt::LeftButton);
       },
       "1", ""},
      {"no password while the edits still hold one",
       [](SharingDialog& s) {
         s.ui().passwordRequiredButton->click();
         QTest::keyClicks(s.ui().passwordEdit, "kept");
         QTest::keyClicks(s.ui().confirmEdit, "kept");
         s.ui().noPasswordButton->click();
         EXPECT_EQ(s.ui().passwordEdit->text(), "kept");  // the text stays, disabled
         EXPECT_FALSE(s.ui().passwordEdit->isEnabled());
         QTest::mouseClick(s.ui().okButton, Qt::LeftButton);
       },
       "1", ""},
      {"mismatch keeps the dialog open",
       [](SharingDialog& s) {
         s.ui().passwordRequiredButton->click();
         QTest::keyClicks(s.ui().passwordEdit, "one");
         QTest::keyClicks(s.ui().confirmEdit, "two");
         QTest::mouseClick(s.ui().okButton, Qt::LeftButton);
         EXPECT_TRUE(s.isVisible());
         // boxes were cleared before the step, so exactly one box comes from the mismatch.
         ASSERT_EQ(messages().boxes.size(), 1u);
         EXPECT_EQ(messages().boxes[0].caption, "Orvella - Share My Scanner");
         EXPECT_EQ(messages().boxes[0].text, "Password does not match. Please enter the correct password.");
         EXPECT_EQ(s.ui().confirmEdit->text(), "two");
         s.ui().confirmEdit->setText("one");
         // The second OK, with matching edits, closes the dialog and stores "one".
         QTest::mouseClick(s.ui().okButton, Qt::LeftButton);
       },
       "1", "one"},
      {"not shared empties the edits",
       [](SharingDialog& s) {
         s.ui().notSharedButton->click();
         EXPECT_EQ(s.ui().passwordEdit->text(), "");
         EXPECT_FALSE(s.ui().passwordRequiredButton->isEnabled());
         QTest::mouseClick(s.ui().okButton, Qt::LeftButton);
       },
       "0", ""},
      {"cancel changes nothing",
       [](SharingDialog& s) {
         s.ui().sharedButton->click();
         QTest::mouseClick(s.ui().cancelButton, Qt::LeftButton);
       },
       "0", ""},
  };
  // One reread is expected per step, whether it ended in OK or Cancel.
  int expected_rereads = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    messages().boxes.clear();
    bool done = false;
    testing::on_modal<SharingDialog>(step.act, &done);
    dialog->sharing();
    ASSERT_TRUE(done);
    EXPECT_EQ(read("ShareScanner", "Share"), step.share);
    EXPECT_EQ(read("ShareScanner", "Password"), step.password);
    // The reread request follows OK and Cancel alike.
    talvik::run_until([&] { return server.rereads == expected_rereads + 1; }, 2000);
    EXPECT_EQ(server.rereads, ++expected_rereads);
  }
}

TEST_F(MainDialogTest, SharingRefusedWhileSomebodyUsesTheScanner) {
  // This computer's scanner is busy (state 1, user X), so sharing() refuses before any dialog
  // opens.
  source.records = {
      make_record({.name = "THISPC", .address = "10.0.0.1", .local = true, .state = 1, .user = "X"})};
  ServerWindow server;
  open();
  dialog->sharing();
  ASSERT_EQ(messages().boxes.size(), 1u);
  EXPECT_EQ(messages().boxes[0].text, "The scanner is used. You cannot unshare it.");
  // Handles queued events, so a reread that had been posted would be counted before the check.
  talvik::pump_pending();
  EXPECT_EQ(server.rereads, 0);
  // No ini file was created, so nothing was written.
  EXPECT_FALSE(fs::exists(ini()));
}

TEST_F(MainDialogTest, SetAsDefaultAsksThePasswordOfAProtectedScanner) {
  four_scanners();
  open();  // THISPC, PC4, PC3, PC2
  // Row 2 is PC3, protected with "Secret".
  click_item(2);
  bool done = false;
  testing::on_modal<PasswordDialog>(
      [&](PasswordDialog& password) {
        screenshot(password, "password_dialog");
        // A case difference and a prefix are both refused: each leaves the dialog open and adds
        // one "Incorrect password." box, two in all.
        for (const char* wrong : {"secret", "Secre"}) {
          password.ui().passwordEdit->setText(wrong);
          QTest::mouseClick(password.ui().okButton, Qt::LeftButton);
          EXPECT_TRUE(password.isVisible());
        }
        password.ui().passwordEdit->setText("Secret");
        QTest::mouseClick(password.ui().okButton, Qt::LeftButton);
      },
      &done);
  QTest::mouseClick(dialog->ui().setDefaultButton, Qt::LeftButton);
  ASSERT_TRUE(done);
  ASSERT_EQ(messages().boxes.size(), 2u);
  for (const auto& box : messages().boxes) {
    EXPECT_EQ(box.caption, "Orvella - Enter the Password");
    EXPECT_EQ(box.text, "Incorrect password.");
  }
  // The whole file is compared, so it proves that only these keys were written: the remote
  // password, the default's address and host, and IsDefaultLocal=0.
  EXPECT_EQ(
      read_file(ini()),
      "[ShareScanner]\nRemotePassword=Secret\n\n[Common]\nDefaultScannerIP=10.77.0.3\nDefaultHostName=PC3\n"
      "IsDefaultLocal=0\n");
  EXPECT_EQ(dialog->list().default_index(), 2);
  // The icon index one above kIconRemote marks the default; it moves back to kIconRemote once this
  // computer becomes the default.
  EXPECT_EQ(dialog->list().items()[2].icon, kIconRemote + 1);

  // Cancel: nothing changes.
  done = false;
  // Snapshot taken before the cancelled attempt, so any write during it would show.
  const std::string before = read_file(ini());
  click_item(2);
  testing::on_modal<PasswordDialog>([](PasswordDialog& password) { password.reject(); }, &done);
  dialog->set_as_default();
  EXPECT_TRUE(done);
  EXPECT_EQ(read_file(ini()), before);

  // This computer's scanner: no password, IsDefaultLocal 1.
  click_item(0);
  dialog->set_as_default();
  EXPECT_EQ(read("Common", "IsDefaultLocal"), "1");
  // Making the local scanner default overwrites the remote password stored above with "".
  EXPECT_EQ(read("ShareScanner", "RemotePassword"), "");
  EXPECT_EQ(dialog->list().items()[0].icon, kIconLocal + 1);
  EXPECT_EQ(dialog->list().items()[2].icon, kIconRemote);
}

// A share that keeps its password secret (protected, no password in the
// record) is checked by a login; when its server does not answer, the
// password is neither taken for wrong nor stored.
TEST_F(MainDialogTest, SetAsDefaultOnASecretShareThatDoesNotAnswerStoresNothing) {
  // PC5 is protected (state 2) with no password in its record, so the password is checked by a
  // login at 127.0.0.1. The test relies on nothing answering there.
  source.records = {make_record({.name = "THISPC", .address = "127.0.0.1", .local = true}),
                    make_record({.name = "PC5", .address = "127.0.0.1", .state = 2})};
  open();
  click_item(1);
  bool done = false;
  testing::on_modal<PasswordDialog>(
      [&](PasswordDialog& password) {
        password.ui().passwordEdit->setText("Secret");
        QTest::mouseClick(password.ui().okButton, Qt::LeftButton);
        // The dialog stays open after OK; the reject then ends it without storing anything.
        EXPECT_TRUE(password.isVisible());
        password.reject();
      },
      &done);
  dialog->set_as_default();
  ASSERT_TRUE(done);
  ASSERT_EQ(messages().boxes.size(), 1u);
  EXPECT_EQ(
      messages().boxes[0].text,
      "The password could not be checked: the scanner's computer did not answer. Please try again later.");
  EXPECT_FALSE(fs::exists(ini()));
}

TEST_F(MainDialogTest, PresetsPickedAndCustomised) {
  // A presets file in the settings directory: Count plus Msg0 to Msg2.
  const fs::path vmsg = dir.path() / "Vmsg.ini";
  profile::write_int(vmsg, "Message", "Count", 3);
  profile::write_string(vmsg, "Message", "Msg0", "Scanner is free");
  profile::write_string(vmsg, "Message", "Msg1", "Please come");
  profile::write_string(vmsg, "Message", "Msg2", "Done");
  open();
  QComboBox& presets = *dialog->ui().presetList;
  ASSERT_EQ(presets.count(), 3);
  // The file's last entry is listed first, so index 1 is "Please come".
  EXPECT_EQ(presets.itemText(0), "Done");
  EXPECT_EQ(dialog->ui().messageBox->toPlainText(), "");  // loading picks nothing
  presets.setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt emits only for user interaction, so it is
  // emitted by hand.
  emit presets.activated(1);
  EXPECT_EQ(dialog->ui().messageBox->toPlainText(), "Please come");

  bool done = false;
  testing::on_modal<PresetDialog>(
      [&](PresetDialog& custom) {
        QComboBox& combo = *custom.ui().presetCombo;
        EXPECT_EQ(combo.count(), 3);
        // "PLEASE" matches the start of "Please come" only when case is ignored, so the refusal
        // shows the match ignores case.
        combo.setEditText("PLEASE");  // the beginning of an entry: refused
        QTest::mouseClick(custom.ui().addButton, Qt::LeftButton);
        EXPECT_EQ(combo.count(), 3);
        combo.setEditText("Anyone there?");
        QTest::mouseClick(custom.ui().addButton, Qt::LeftButton);
        EXPECT_EQ(combo.count(), 4);
        combo.setCurrentIndex(combo.findText("Done"));
        // Removing "Done" leaves three entries and moves the current index to 0.
        QTest::mouseClick(custom.ui().removeButton, Qt::LeftButton);
        EXPECT_EQ(combo.currentIndex(), 0);
        screenshot(custom, "preset_dialog");
        QTest::mouseClick(custom.ui().okButton, Qt::LeftButton);
      },
      &done);
  QTest::mouseClick(dialog->ui().customButton, Qt::LeftButton);
  ASSERT_TRUE(done);
  // The file is rewritten with Count=3 and the new entry first.
  EXPECT_EQ(read_file(vmsg),
            "[Message]\nCount=3\nMsg0=Anyone there?\nMsg1=Please come\nMsg2=Scanner is free\n");
  EXPECT_EQ(presets.count(), 3);
  // Reloading the main list keeps its index 1, so the message text is unchanged.
  EXPECT_EQ(presets.currentIndex(), 1);  // the remembered position
  EXPECT_EQ(dialog->ui().messageBox->toPlainText(), "Please come");
}

TEST_F(MainDialogTest, AboutBoxFromTheWindowMenuCommand) {
  open();
  // The About box opens for the command both as it is and with its low two bits set.
  for (int command : {kAboutCommand, kAboutCommand | 0x3}) {
    bool done = false;
    testing::on_modal<AboutBox>(
        [&](AboutBox& about) {
          EXPECT_EQ(about.windowTitle(), "About Orvella");
          screenshot(about, "about_box");
          about.accept();
        },
        &done);
    dialog->system_command(command);
    EXPECT_TRUE(done) << command;
  }
}

TEST_F(MainDialogTest, AnimationMissingStillSearches) {
  // Removes the animation copied in SetUp.
  fs::remove(dir.path() / "RefreshIcon.avi");
  four_scanners();
  bool checked = false;
  dialog = std::make_unique<MainDialog>(UtilitySettings(dir.path()), source);
  // Set after construction; the source is used only when initialise() searches.
  source.search_ms = 200;
  QObject::connect(dialog.get(), &MainDialog::search_started, [&] {
    EXPECT_FALSE(dialog->searching_dialog()->animation().playing());
    checked = true;
  });
  dialog->show();
  dialog->initialise();
  EXPECT_TRUE(checked);
  EXPECT_EQ(view().count(), 4);
}

// ---- What the list and the panel tell a new user ----

TEST_F(MainDialogTest, EmptyListSaysWhereSharedScannersComeFrom) {
  struct Case {
    const char* name;
    // Each pair is written as a key under [Port] before the dialog is built.
    std::vector<std::pair<const char*, const char*>> ports;  // [Port] keys written
    int cancel_after_ms;                                     // -1: the search runs to its end
    std::vector<std::string> expected;                       // parts of the hint
    const char* screenshot;
  };
  const Case cases[] = {
      {"default ports",
       {},
       -1,
       {"No shared scanner was found.", "Hallbeck", "UDP port 301", "TCP port 300"},
       "empty_list_hint"},
      {"ports of the settings",
       {{"UDP", "4301"}, {"TCP", "4300"}},
       -1,
       {"UDP port 4301", "TCP port 4300"},
       nullptr},
      {"cancelled search", {}, 100, {"The search was cancelled.", "Refresh"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the ini keeps one case's ports from carrying over to the next.
    fs::remove(ini());
    for (const auto& [key, value] : c.ports) write("Port", key, value);
    source.records.clear();
    // 0 ms lets the search end at once; 5000 ms leaves time for the cancel 100 ms in.
    source.search_ms = c.cancel_after_ms < 0 ? 0 : 5000;
    // Replacing the dialog destroys the previous case's dialog and its connection.
    dialog = std::make_unique<MainDialog>(UtilitySettings(dir.path()), source);
    dialog->resize(600, 480);
    // The handler captures c by reference; that is valid because the connection dies with this
    // dialog before the loop moves on.
    QObject::connect(dialog.get(), &MainDialog::search_started, [&] {
      EXPECT_FALSE(dialog->empty_hint().isVisible());  // not while searching
      if (c.cancel_after_ms >= 0)
        QTimer::singleShot(c.cancel_after_ms, dialog.get(),
                           [&] { dialog->searching_dialog()->cancel_clicked(); });
    });
    dialog->show();
    dialog->initialise();
    QLabel& hint = dialog->empty_hint();
    ASSERT_TRUE(hint.isVisible());
    EXPECT_TRUE(view().viewport()->rect().contains(hint.geometry())) << "inside the list area";
    for (const std::string& part : c.expected)
      EXPECT_TRUE(hint.text().contains(QString::fromStdString(part)))
          << part << " in " << hint.text().toStdString();
    if (c.screenshot) screenshot(*dialog, c.screenshot);
  }

  // A search that finds a scanner takes the hint away.
  four_scanners();
  source.search_ms = 0;
  QTest::mouseClick(dialog->ui().refreshButton, Qt::LeftButton);
  EXPECT_EQ(view().count(), 4);
  EXPECT_FALSE(dialog->empty_hint().isVisible());
}

TEST_F(MainDialogTest, DefaultScannerAndProtectedSharesAreMarked) {
  source.records = {
      make_record({.name = "PC2", .address = "10.77.0.2"}),
      make_record({.name = "THISPC", .address = "10.77.0.1", .local = true}),
      // The server says "protected" without naming the password, or names one
      // without saying so: both ask for a password.
      make_record({.name = "PC3", .address = "10.77.0.3", .state = 2}),
      make_record({.name = "PC5", .address = "10.77.0.5", .password = "Secret"}),
  };
  write("Common", "DefaultScannerIP", "10.77.0.2");
  // The fixed order puts PC2, the default by DefaultScannerIP, at row 3.
  open();  // THISPC, PC5, PC3, PC2
  ASSERT_EQ(owner(3), "PC2");
  // The lock's body is sampled at (4, 29) near the bottom left of a 32x32 icon, the emblem's disc
  // at (21, 4) near the top.
  const QColor lock_body(0xe0, 0xb0, 0x10);
  const QColor emblem_disc(0x1a, 0x7f, 0x37);
  struct Case {
    int row;
    bool is_default;
    bool locked;
    const char* note;
  };
  const Case cases[] = {
      {0, false, false, ""},
      {1, false, true, "Password required."},
      {2, false, true, "Password required."},
      {3, true, false, "Default scanner."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(owner(c.row).toStdString());
    const QImage image = icon_image(*view().item(c.row));
    EXPECT_EQ(image.pixelColor(4, 29) == lock_body, c.locked);
    EXPECT_EQ(image.pixelColor(21, 4) == emblem_disc, c.is_default);
    // The accessible text carries the same marks in words, so a screen reader hears what the icon
    // shows.
    const QString described = view().item(c.row)->data(Qt::AccessibleTextRole).toString();
    EXPECT_EQ(described.contains("password required"), c.locked) << described.toStdString();
    EXPECT_EQ(described.contains("default scanner"), c.is_default) << described.toStdString();
    // Selecting a row puts its note on the panel; an unmarked scanner gets an empty note.
    click_item(c.row);
    EXPECT_EQ(dialog->ui().noteText->text(), c.note);
    if (c.row == 1) screenshot(*dialog, "protected_scanner_lock");
    if (c.row == 3) screenshot(*dialog, "default_scanner_emblem");
  }

  // The emblem follows "Set as Default" (this computer's scanner: no password).
  click_item(0);
  // This computer's scanner needs no password, so the emblem moves at once from row 3 to row 0.
  dialog->set_as_default();
  EXPECT_EQ(icon_image(*view().item(0)).pixelColor(21, 4), emblem_disc);
  EXPECT_NE(icon_image(*view().item(3)).pixelColor(21, 4), emblem_disc);
  EXPECT_EQ(dialog->ui().noteText->text(), "Default scanner.");
}

// ---- Keyboard ----

TEST_F(MainDialogTest, EscapeClosesDialogsButNotTheMainWindow) {
  four_scanners();
  open();
  // Escape on the list, on the window and in the message edit must each leave the main dialog open
  // and its result 0.
  for (QWidget* target : {static_cast<QWidget*>(&view()), static_cast<QWidget*>(dialog.get()),
                          static_cast<QWidget*>(dialog->ui().messageBox)}) {
    QTest::keyClick(target, Qt::Key_Escape);
    talvik::pump_pending();
    EXPECT_TRUE(dialog->isVisible()) << target->objectName().toStdString();
    EXPECT_EQ(dialog->result(), 0);
  }

  struct Case {
    const char* name;
    std::function<void()> open_dialog;
  };
  const Case cases[] = {
      {"sharing", [&] { click_item(0), dialog->sharing(); }},
      {"password", [&] { click_item(2), dialog->set_as_default(); }},
      {"presets", [&] { dialog->custom(); }},
      {"about", [&] { dialog->system_command(kAboutCommand); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    // Arms a handler for any modal QDialog; null means no done flag is set, and closed is set
    // inside instead.
    testing::on_modal<QDialog>(
        [&](QDialog& modal) {
          // Guards against the handler catching the main dialog itself.
          EXPECT_NE(&modal, dialog.get());
          QTest::keyClick(&modal, Qt::Key_Escape);
          closed = !modal.isVisible() && modal.result() == QDialog::Rejected;
        },
        nullptr);
    c.open_dialog();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(dialog->isVisible());
  }
}

TEST_F(MainDialogTest, EveryButtonHasAMnemonicAndEveryLabelItsField) {
  four_scanners();
  struct Case {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
  };
  // The main dialog case returns null, so the scan below walks *dialog, which open() built.
  const Case cases[] = {
      {"main dialog",
       [&]() -> std::unique_ptr<QWidget> {
         open();
         click_item(1);  // in use: the notify button shows
         return nullptr;
       }},
      {"sharing",
       [] {
         // A shared scanner with password "pw", so the dialog opens with its password controls
         // enabled.
         return std::make_unique<SharingDialog>(ShareSettings{1, "pw"});
       }},
      {"password", [] { return std::make_unique<PasswordDialog>("pw"); }},
      {"presets", [] { return std::make_unique<PresetDialog>(std::vector<std::string>{"One"}); }},
      {"about", [] { return std::make_unique<AboutBox>(); }},
      {"searching",
       [&] { return std::make_unique<SearchingDialog>(dir.path() / "RefreshIcon.avi", nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> made = c.make();
    // A returned dialog is scanned and destroyed at the end of the iteration; the main dialog
    // lives on for the check after the loop.
    QWidget& root = made ? *made : *dialog;
    const std::vector<std::string> problems = talvik::testing::keyboard_access_problems(root);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    // The walk saw what it should: at least one labelled field per form.
    EXPECT_FALSE(root.findChildren<QAbstractButton*>().isEmpty());
  }
  ASSERT_TRUE(dialog);
  // The destination combo is the field named by its label, checked by identity.
  EXPECT_EQ(dialog->ui().destinationLabel->buddy(), dialog->ui().destinationList);
}

// ---- Help without a browser ----

// Sets environment variables for one test and restores them.
class ScopedEnvironment {
 public:
  // Saves the previous value, or nullopt if the variable was unset, before overwriting it. The
  // name pointer is stored as given, so it must outlive the object; string literals do.
  void set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  // Restores in reverse order, so the first saved value is restored last. Example: PATH set twice
  // saves the original and then the first value; undoing leaves the original.
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first, it->second->c_str(), 1);
      } else {
        unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(MainDialogTest, HelpWithoutABrowserNamesTheHelpFile) {
  open();
  const fs::path bin = dir.path() / "bin";
  const fs::path log = dir.path() / "messages.log";
  const fs::path ran = dir.path() / "opener-ran";
  ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", (dir.path() / "config").string());  // no registered handler
  environment.set("XDG_DATA_HOME", (dir.path() / "data").string());
  environment.set("XDG_CONFIG_DIRS", (dir.path() / "no-config").string());
  environment.set("XDG_DATA_DIRS", (dir.path() / "no-data").string());
  // PATH holds only bin, so xdg-open exists only when a case writes it there.
  environment.set("PATH", bin.string());
  // The utility also writes its message to this file, which is checked for the page path.
  environment.set("TALVIK_MESSAGE_LOG", log.string());
  // The help page's path under the settings directory; both the box and the log must name it.
  const std::string page = help_page(dir.path()).string();

  struct Case {
    const char* name;
    const char* opener;  // the xdg-open script's exit, or null for none on PATH
    bool message;
  };
  const Case cases[] = {
      {"no opener on PATH", nullptr, true},
      {"the opener finds no browser", "exit 3", true},
      {"a browser opens the page", "exit 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty bin and no log, marker file or boxes from the case before.
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::remove(log);
    fs::remove(ran);
    messages().boxes.clear();
    if (c.opener) {
      // The script first creates the marker file, so its running can be seen, and then ends with
      // the case's exit status.
      std::ofstream(bin / "xdg-open") << "#!/bin/sh\n: > \"" << ran.string() << "\"\n" << c.opener << "\n";
      // The file needs its execute bit to be found and run through PATH.
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    QTest::mouseClick(dialog->ui().helpButton, Qt::LeftButton);
    if (c.opener) {
      ASSERT_TRUE(talvik::run_until([&] { return fs::exists(ran); }, 5000));
    }
    // Waits up to 5000 ms when a box is expected, and 500 ms otherwise to give a box that should
    // not come a chance to show.
    talvik::run_until([&] { return !messages().boxes.empty(); }, c.message ? 5000 : 500);
    if (!c.message) {
      EXPECT_TRUE(messages().boxes.empty());
      EXPECT_FALSE(fs::exists(log));
      continue;
    }
    ASSERT_EQ(messages().boxes.size(), 1u);
    EXPECT_NE(messages().boxes[0].text.find(page), std::string::npos) << messages().boxes[0].text;
    EXPECT_NE(messages().boxes[0].text.find("No web browser could open the help"), std::string::npos);
    EXPECT_NE(read_file(log).find(page), std::string::npos) << read_file(log);
  }
}

// ---- Notify me when free ----

TEST_F(MainDialogTest, NotifyWhenFreeWatchesTheScannerAndNotifiesOnce) {
  // Needs a private D-Bus daemon to host the fake notification server.
  if (!testing::have_dbus_daemon()) GTEST_SKIP() << "needs dbus-daemon";
  testing::PrivateSessionBus bus(dir.path());
  ASSERT_TRUE(bus.wait_ready());
  testing::NotificationServer server(bus.address());
  ASSERT_TRUE(server.wait_ready());
  ScopedEnvironment environment;
  // Points the session bus at the private bus, so notifications reach the fake server.
  environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());

  four_scanners();
  open();  // THISPC, PC4 (in use by DESK7), PC3, PC2
  QPushButton& notify = *dialog->ui().notifyButton;
  // Offered for the scanner in use only, on the panel and in the item's menu.
  for (int row = 0; row < 4; ++row) {
    click_item(row);
    const bool in_use = row == 1;
    EXPECT_EQ(notify.isVisible(), in_use) << row;
    // item_menu returns a menu that the test takes ownership of and deletes.
    std::unique_ptr<QMenu> menu(dialog->item_menu(row));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions()[0]->text(), "&Notify me when free");
    EXPECT_EQ(menu->actions()[0]->isEnabled(), in_use) << row;
  }
  click_item(1);
  ASSERT_TRUE(notify.isEnabled());
  screenshot(*dialog, "notify_when_free_offer");

  // A short search keeps each poll of the watch quick.
  source.search_ms = 100;
  QElapsedTimer clock;
  clock.start();
  QStringList freed;
  QObject::connect(dialog.get(), &MainDialog::scanner_free, [&](const QString& who) { freed << who; });
  std::unique_ptr<QMenu> menu(dialog->item_menu(1));
  menu->actions()[0]->trigger();
  EXPECT_FALSE(notify.isEnabled());
  EXPECT_TRUE(dialog->ui().noteText->text().contains("You will be notified when it is free."));
  screenshot(*dialog, "notify_when_free_watching");

  // Still in use: it is looked at again, no faster than the interval.
  ASSERT_TRUE(talvik::run_until([&] { return dialog->watch_polls() >= 2; }, 10000));
  EXPECT_GE(clock.elapsed(), 2 * kWatchIntervalMs);
  EXPECT_TRUE(server.calls().empty());
  EXPECT_TRUE(freed.isEmpty());

  // DESK7 lets go: one notification that names the scanner.
  source.records[3] = make_record({.name = "PC4", .address = "10.77.0.4"});
  clock.restart();
  ASSERT_TRUE(talvik::run_until([&] { return !server.calls().empty(); }, 10000));
  // The notification must come within two intervals plus a second of the scanner becoming free.
  EXPECT_LT(clock.elapsed(), 2 * kWatchIntervalMs + 1000);
  const testing::NotifyCall call = server.calls().front();
  EXPECT_EQ(call.app_name, "Orvella");
  EXPECT_NE(call.summary.find("PC4"), std::string::npos) << call.summary;
  EXPECT_NE(call.body.find("PC4: VirtualFlatbed 1200"), std::string::npos) << call.body;
  EXPECT_EQ(freed, QStringList{"PC4"});
  EXPECT_TRUE(messages().boxes.empty()) << "the notification server took it";
  // The list shows it free at once, still selected, with Set as Default offered.
  EXPECT_EQ(dialog->ui().scannerView->currentRow(), 1);
  EXPECT_FALSE(notify.isVisible());
  EXPECT_TRUE(dialog->ui().setDefaultButton->isEnabled());

  // Watching ends with the notification.
  const int polls = dialog->watch_polls();
  // Waits one interval plus 500 ms with no exit condition; the poll count must not rise.
  talvik::run_until([] { return false; }, kWatchIntervalMs + 500);
  EXPECT_EQ(dialog->watch_polls(), polls);
  EXPECT_EQ(server.calls().size(), 1u);
}

TEST_F(MainDialogTest, NotifyWhenFreeWithoutANotificationServerShowsAMessage) {
  ScopedEnvironment environment;
  // A bus address with no socket behind it, so the notification cannot be sent.
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  four_scanners();
  source.search_ms = 10;
  open();
  click_item(1);
  // Row 1 is PC4, in use; calling notify_when_free() directly has the same effect as the menu
  // action.
  dialog->notify_when_free();
  source.records[3] = make_record({.name = "PC4", .address = "10.77.0.4"});
  ASSERT_TRUE(talvik::run_until([&] { return !messages().boxes.empty(); }, 10000));
  // When the notification cannot go out, a message box names the scanner in its caption.
  EXPECT_NE(messages().boxes[0].caption.find("PC4"), std::string::npos) << messages().boxes[0].caption;
}

}  // namespace
}  // namespace talvik::orvella
