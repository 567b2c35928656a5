// "Send" against a relay window in this process: the hand-off record, the
// result of message 1084, the checks and their order, and starting the relay.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <fstream>

#include "common/named_event.h"
#include "common/protocol/records.h"
#include "common/window_link.h"
#include "gui_helpers.h"
#include "records.h"
#include "sharing_utility/message_sender.h"
#include "sharing_utility/qt/main_dialog.h"
#include "temp_dir.h"
#include "ui_main_dialog.h"

namespace talvik::orvella {
namespace {

namespace fs = std::filesystem;
using testing::make_record;
using testing::messages;

// The relay as the utility sees it: the event and the titled window.
struct FakeRelay {
  // Creates the relay's named event and publishes its titled window, so the utility sees a running
  // relay. answer is returned for every send message.
  explicit FakeRelay(intptr_t answer) : answer(answer) {
    EXPECT_TRUE(event.create(kRelayEvent));
    EXPECT_TRUE(window.publish());
  }
  intptr_t answer;
  std::vector<talvik::protocol::MessageHandOff> hand_offs;
  int sends = 0;
  talvik::NamedEvent event;
  // Each WM_COPYDATA payload must be exactly 1056 bytes, and each that decodes is kept. Send
  // messages are counted and answered with answer; everything else gets 0.
  talvik::FunctionWindow window{[this](const talvik::Message& m) -> intptr_t {
                                  if (m.id == talvik::WM_COPYDATA) {
                                    EXPECT_EQ(m.data.size(), 1056u);
                                    if (auto hand_off = talvik::protocol::decode_message_hand_off(m.data)) {
                                      hand_offs.push_back(*hand_off);
                                    }
                                  } else if (m.id == kRelaySendMessage) {
                                    ++sends;
                                    return answer;
                                  }
                                  return 0;
                                },
                                kRelayWindow};
};

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorded message boxes outlive each test, so they are cleared first.
    messages().boxes.clear();
    // Local items go first, so the list shows ME at index 0 and PC2 at index 1.
    source.records = {
        make_record({.name = "PC2", .address = "10.77.0.2", .user = "DESK7", .user_address = "10.77.0.7"}),
        make_record({.name = "ME", .address = "10.77.0.1", .local = true})};
  }
  MainDialog& open() {
    // Settings are rooted in the temporary folder, and the list comes from source. The dialog is
    // shown before initialise.
    dialog = std::make_unique<MainDialog>(UtilitySettings(dir.path()), source);
    dialog->show();
    dialog->initialise();
    return *dialog;
  }
  QPlainTextEdit& box() { return *dialog->ui().messageBox; }
  // The remote scanner: its owner PC2 and its user DESK7 are the destinations.
  void select_pc2() {
    QListWidget* view = dialog->ui().scannerView;
    // Clicks the centre of item 1, which is PC2.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(view->item(1)).center());
  }
  QComboBox& destinations() { return *dialog->ui().destinationList; }

  testing::TempDir dir;
  testing::FakeSource source;
  std::unique_ptr<MainDialog> dialog;
};

TEST_F(SendTest, DeliveredMessageEmptiesTheBoxUndoably) {
  FakeRelay relay(1);
  open();  // ME, PC2; ME selected: no destination but this computer
  EXPECT_EQ(destinations().count(), 0);
  select_pc2();
  ASSERT_EQ(destinations().count(), 2);  // DESK7 and PC2, sorted
  EXPECT_EQ(destinations().itemText(0), "DESK7");
  // Index 1 of DESK7, PC2 is the owner PC2, so the owner's address is used.
  destinations().setCurrentIndex(1);
  QTest::keyClicks(&box(), "Scanner is free");
  QTest::mouseClick(dialog->ui().sendButton, Qt::LeftButton);
  ASSERT_EQ(relay.hand_offs.size(), 1u);
  EXPECT_EQ(relay.hand_offs[0].destination, "10.77.0.2");
  EXPECT_EQ(relay.hand_offs[0].message, "Scanner is free");
  EXPECT_EQ(relay.sends, 1);
  // The cleared box can be undone, as the next lines show.
  EXPECT_EQ(box().toPlainText(), "");
  box().undo();
  EXPECT_EQ(box().toPlainText(), "Scanner is free");
  EXPECT_TRUE(messages().boxes.empty());

  // To the user of that scanner: the user's address.
  destinations().setCurrentIndex(0);
  dialog->send();
  EXPECT_EQ(relay.hand_offs.back().destination, "10.77.0.7");
}

TEST_F(SendTest, FailedDeliveryKeepsTheText) {
  // An answer of 0 from the relay counts as a failed delivery.
  FakeRelay relay(0);
  open();
  select_pc2();
  box().setPlainText("hello");
  dialog->send();
  EXPECT_EQ(relay.sends, 1);
  EXPECT_EQ(box().toPlainText(), "hello");
  EXPECT_TRUE(messages().boxes.empty());
}

TEST_F(SendTest, LongTextIsCutAtTheRecordsWidth) {
  FakeRelay relay(1);
  open();
  // The box holds at most 1024 characters, and the hand-off record at most 1023 bytes.
  box().setPlainText(QString(1500, 'x'));
  EXPECT_EQ(box().toPlainText().size(), 1024);  // the box holds 1024 characters
  select_pc2();
  dialog->send();
  ASSERT_EQ(relay.hand_offs.size(), 1u);
  EXPECT_EQ(relay.hand_offs[0].message.size(), 1023u);  // the record carries 1023

  // Two bytes a character: cut before the character that would not fit whole.
  box().setPlainText(QString(600, QChar(0xE9)));
  dialog->send();
  ASSERT_EQ(relay.hand_offs.size(), 2u);
  EXPECT_EQ(QString::fromStdString(relay.hand_offs[1].message), QString(511, QChar(0xE9)));
}

TEST_F(SendTest, EmptyDestinationThenEmptyMessage) {
  FakeRelay relay(1);
  // No records means no destinations, so the destination entry is empty.
  source.records.clear();
  open();
  box().setPlainText("text");
  dialog->send();
  ASSERT_EQ(messages().boxes.size(), 1u);
  EXPECT_EQ(messages().boxes[0].text, "The Destination entry is empty.");
  EXPECT_EQ(messages().boxes[0].caption, "Talvik Orvella Scanner Sharing Utility");

  messages().boxes.clear();
  // Called directly with a destination and no text to reach the second check.
  EXPECT_EQ(send_message(dir.path(), dialog->list(), "PC9", ""), SendResult::no_message);
  ASSERT_EQ(messages().boxes.size(), 1u);
  EXPECT_EQ(messages().boxes[0].text, "The Message box is empty.");
  EXPECT_TRUE(relay.hand_offs.empty());
}

TEST_F(SendTest, MissingRelayProgramIsReported) {
  // No FakeRelay runs and no relay program is in the folder.
  open();
  box().setPlainText("text");
  dialog->send();
  ASSERT_EQ(messages().boxes.size(), 1u);
  EXPECT_EQ(messages().boxes[0].text, "Dunmere (Dunmere.exe) is missing.");
  EXPECT_EQ(box().toPlainText(), "text");
}

TEST_F(SendTest, RelayIsStartedBeforeTheChecks) {
  // A stand-in relay that only records its start.
  const fs::path marker = dir.path() / "relay-started";
  const fs::path relay = dir.path() / "Dunmere";
  // A script named Dunmere in the folder that only creates marker; owner_all makes it runnable.
  std::ofstream(relay) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  fs::permissions(relay, fs::perms::owner_all);
  ScannerList empty;
  // The destination check fails, yet the marker exists, so starting the relay comes before the
  // checks.
  EXPECT_EQ(send_message(dir.path(), empty, "", "text"), SendResult::no_destination);
  EXPECT_TRUE(fs::exists(marker));
  ASSERT_EQ(messages().boxes.size(), 1u);
  EXPECT_EQ(messages().boxes[0].text, "The Destination entry is empty.");
}

}  // namespace
}  // namespace talvik::orvella
