// The scanner view's rules without a display: columns, list order, icons,
// the default, the selection, the information panel and the arrow keys.
#include "sharing_utility/scanner_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/profile.h"
#include "records.h"
#include "temp_dir.h"

namespace talvik::orvella {
namespace {

using talvik::protocol::ScannerInfoRecord;
using testing::make_record;
using testing::RecordSpec;
namespace profile = talvik::profile;

TEST(Columns, AllTwelveFromOneRecord) {
  ScannerInfoRecord record = make_record({.name = "SCANHOST",
                                          .address = "10.1.2.3",
                                          .local = true,
                                          .state = 1,
                                          .user = "DESK7",
                                          .user_address = "10.1.2.7",
                                          .password = "pw"});
  // The record has state 1 and is local. It yields "owner: model" first, the status USED, 8.5" and
  // 11.69" rounded to 11.7", and 21.59/29.69 cm rounded to 21.6/29.7, with "Local" last.
  const Columns c = columns_from_record(record);
  const Columns expected = {"SCANHOST: VirtualFlatbed 1200",
                            "USED",
                            "VirtualFlatbed 1200",
                            "1200 dpi",
                            "8.5\" x 11.7\" (21.6cm x 29.7cm)",
                            "Automatic Document Feeder",
                            "SCANHOST",
                            "10.1.2.3",
                            "DESK7",
                            "10.1.2.7",
                            "pw",
                            "Local"};
  EXPECT_EQ(c, expected);
}

TEST(Columns, StatusAccessoryAndArea) {
  struct Case {
    uint16_t state;
    const char* status;
  };
  for (const Case& c :
       {Case{0, "READY"}, Case{1, "USED"}, Case{2, "PROTECTED"}, Case{3, ""}, Case{65535, ""}}) {
    EXPECT_EQ(status_text(c.state), c.status) << c.state;
  }
  // A first argument of 1 names the feeder whatever the second is.
  EXPECT_EQ(accessory_text(1, 1), "Automatic Document Feeder");
  EXPECT_EQ(accessory_text(0, 7), "Transparency Media Adapter");
  EXPECT_EQ(accessory_text(0, 0), "None");
  // 14000 thousandths of an inch is 14.0", and 14.0 × 2.54 = 35.56, shown as 35.6 cm.
  EXPECT_EQ(area_text(8500, 14000), "8.5\" x 14.0\" (21.6cm x 35.6cm)");
  EXPECT_EQ(area_text(0, 0), "0.0\" x 0.0\" (0.0cm x 0.0cm)");
  // The 32-bit maximum is 4294967.295" and about 10909216.9 cm, so the arithmetic does not wrap.
  EXPECT_EQ(area_text(4294967295u, 1000), "4294967.3\" x 1.0\" (10909216.9cm x 2.5cm)");
}

class ScannerListTest : public ::testing::Test {
 protected:
  std::vector<std::string> owners() const {
    std::vector<std::string> names;
    // Reads the owner column of each item in list order.
    for (const ScannerItem& item : list.items()) names.push_back(item.columns[kColOwner]);
    return names;
  }
  std::vector<int> icons() const {
    std::vector<int> result;
    for (const ScannerItem& item : list.items()) result.push_back(item.icon);
    return result;
  }
  void write(const char* section, const char* key, const char* value) {
    // Writes go to the same file that load_state reads.
    profile::write_string(settings.orvella_ini(), section, key, value);
  }
  void load_and_populate(const std::vector<ScannerInfoRecord>& records) {
    list.load_state(settings);
    list.populate(records, settings);
  }

  testing::TempDir dir;
  UtilitySettings settings{dir.path()};
  ScannerList list;
};

ScannerInfoRecord remote(const std::string& name, const std::string& address, const std::string& user = {}) {
  return make_record({.name = name, .address = address, .user = user});
}

ScannerInfoRecord local(const std::string& name, const std::string& address, const std::string& user = {}) {
  return make_record({.name = name, .address = address, .local = true, .user = user});
}

TEST_F(ScannerListTest, ListOrderFollowsInsertionRules) {
  struct Case {
    std::vector<ScannerInfoRecord> found;
    std::vector<std::string> order;
  };
  // These cases show the rule. A local item goes to index 0, and every other item after the first
  // is inserted at index 1. For A, B, C: A; then A, B; then A, C, B.
  const std::vector<Case> cases = {
      {{remote("A", "10.0.0.1"), remote("B", "10.0.0.2"), remote("C", "10.0.0.3")}, {"A", "C", "B"}},
      {{local("L", "10.0.0.9"), remote("A", "10.0.0.1"), remote("B", "10.0.0.2"), remote("C", "10.0.0.3")},
       {"L", "C", "B", "A"}},
      {{remote("A", "10.0.0.1"), local("L", "10.0.0.9"), remote("B", "10.0.0.2")}, {"L", "B", "A"}},
      {{remote("A", "10.0.0.1"), remote("B", "10.0.0.2"), local("L", "10.0.0.9")}, {"L", "A", "B"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The same list is filled once per case, and each result shows only that case's items, so
    // populate replaces the earlier items.
    load_and_populate(c.found);
    EXPECT_EQ(owners(), c.order);
  }
}

TEST_F(ScannerListTest, NoDefaultSelectsFirstItemWithPlainIcons) {
  write("ShareScanner", "Share", "1");
  load_and_populate({remote("A", "10.0.0.1"), local("L", "10.0.0.9"), remote("B", "10.0.0.2", "USERX")});
  EXPECT_EQ(owners(), (std::vector<std::string>{"L", "B", "A"}));
  // Sharing on and no default: L (local, shared) gets 2, B (remote with a user) gets 8, and A
  // (remote, free) gets 6.
  EXPECT_EQ(icons(), (std::vector<int>{2, 8, 6}));
  EXPECT_EQ(list.default_index(), -1);
  EXPECT_EQ(list.selected(), 0);
  EXPECT_EQ(list.local_host_name(), "L");
}

TEST_F(ScannerListTest, StoredDefaultIsFoundAgainAndMarked) {
  write("Common", "DefaultScannerIP", "10.0.0.1");
  write("Common", "DefaultHostName", "stale name");
  load_and_populate({remote("A", "10.0.0.1"), local("L", "10.0.0.9"), remote("B", "10.0.0.2")});
  // The stored address matches A, which sits at index 2 in the order L, B, A.
  EXPECT_EQ(list.default_index(), 2);
  EXPECT_EQ(list.selected(), 2);
  EXPECT_EQ(list.default_host_name(), "A");  // taken from the item, not the file
  // Share was never written, so L shows the unshared local icon 0. The default remote A gets 7,
  // and B keeps 6.
  EXPECT_EQ(icons(), (std::vector<int>{0, 6, 7}));
}

TEST_F(ScannerListTest, LocalIconsByShareUseAndDefault) {
  struct Case {
    const char* share;
    std::string user;
    bool is_default;
    int icon;
  };
  for (const Case& c :
       {Case{"0", "", false, 0}, Case{"0", "", true, 1}, Case{"1", "", false, 2}, Case{"1", "", true, 3},
        Case{"1", "U", false, 4}, Case{"1", "U", true, 5}, Case{"0", "U", false, 0}}) {
    write("ShareScanner", "Share", c.share);
    write("Common", "IsDefaultLocal", c.is_default ? "1" : "0");
    write("Common", "DefaultScannerIP", "10.0.0.2");
    ScannerInfoRecord record = local("L", "10.0.0.9", c.user);
    // A user comes with state 1 (in use), as a live record would have.
    record.set_state(c.user.empty() ? 0 : 1);
    load_and_populate({record, remote("R", "10.0.0.2")});
    EXPECT_EQ(list.items()[0].icon, c.icon) << c.share << " " << c.user << " " << c.is_default;
    // The remote item matches DefaultScannerIP, but it only gets the default icon 7 when the local
    // item is not the default.
    EXPECT_EQ(list.items()[1].icon, c.is_default ? 6 : 7);
  }
}

TEST_F(ScannerListTest, IsDefaultLocalWinsOverStoredAddress) {
  write("Common", "IsDefaultLocal", "1");
  write("Common", "DefaultScannerIP", "10.0.0.1");
  // Order L, A. IsDefaultLocal picks L although the stored address matches A.
  load_and_populate({remote("A", "10.0.0.1"), local("L", "10.0.0.9")});
  EXPECT_EQ(list.default_index(), 0);
  EXPECT_EQ(list.selected(), 0);
  EXPECT_EQ(list.default_address(), "10.0.0.9");
  // The local default gets 1, and A gets the plain 6.
  EXPECT_EQ(icons(), (std::vector<int>{1, 6}));
}

TEST_F(ScannerListTest, VanishedDefaultSelectsFirstAndLeavesFileAlone) {
  write("Common", "DefaultScannerIP", "10.0.0.77");
  write("Common", "DefaultHostName", "GONE");
  const auto before = read_file(settings.orvella_ini());
  load_and_populate({remote("A", "10.0.0.1"), remote("B", "10.0.0.2")});
  EXPECT_EQ(list.default_index(), -1);
  EXPECT_EQ(list.selected(), 0);
  EXPECT_EQ(list.default_address(), "");
  EXPECT_EQ(icons(), (std::vector<int>{6, 6}));
  // Comparing the whole file shows that populate does not write back the unmatched default.
  EXPECT_EQ(read_file(settings.orvella_ini()), before);
}

TEST_F(ScannerListTest, EmptySearchSelectsNothing) {
  write("Common", "DefaultScannerIP", "10.0.0.1");
  load_and_populate({});
  EXPECT_EQ(list.selected(), -1);
  EXPECT_EQ(list.default_index(), -1);
  // Nothing is selected, so there is no choice to report, and the stored address stays unchanged.
  EXPECT_FALSE(list.make_selected_default().has_value());
  EXPECT_EQ(profile::read_string(settings.orvella_ini(), "Common", "DefaultScannerIP", "", 99), "10.0.0.1");
}

TEST_F(ScannerListTest, LocalModeRecordWithoutAddressMatchesEmptyDefault) {
  // Nothing is stored, so the empty default address matches this record's empty address.
  load_and_populate({local("L", "")});
  EXPECT_EQ(list.default_index(), 0);
  EXPECT_EQ(list.selected(), 0);
  EXPECT_EQ(icons(), (std::vector<int>{1}));
}

TEST_F(ScannerListTest, InformationPanelTexts) {
  ScannerInfoRecord used = remote("U", "10.0.0.5", "DESK");
  used.set_state(1);
  ScannerInfoRecord odd = remote("O", "10.0.0.6");
  odd.set_state(3);
  ScannerInfoRecord locked = remote("P", "10.0.0.7");
  locked.set_state(2);
  load_and_populate({used, odd, locked});  // order U, P, O
  list.click(0);
  // information takes the current status text; an unknown state returns it unchanged.
  InformationPanel panel = list.information("before");
  EXPECT_EQ(panel.caption, "Scanner Information: U: VirtualFlatbed 1200");
  EXPECT_EQ(panel.status, "The scanner is currently being used by DESK.");
  EXPECT_EQ(panel.details,
            "VirtualFlatbed 1200\n1200 dpi\n8.5\" x 11.7\" (21.6cm x 29.7cm)\nAutomatic Document Feeder");
  list.click(1);
  EXPECT_EQ(list.information("").status, "Password Protected.");
  list.click(2);
  EXPECT_EQ(list.information("Password Protected.").status, "Password Protected.");  // state 3 keeps it
  list.click(-1);
  panel = list.information("x");
  EXPECT_EQ(panel.caption, "Scanner Information:");
  EXPECT_EQ(panel.status, "");
  EXPECT_EQ(panel.details, "");
}

TEST_F(ScannerListTest, ClickEnablesSetAsDefaultOnlyForFreeItems) {
  load_and_populate({remote("A", "10.0.0.1", "SOMEONE"), remote("B", "10.0.0.2")});  // A, B
  EXPECT_FALSE(list.click(0));
  EXPECT_TRUE(list.click(1));
  // previous_selected keeps the item that was selected before the last click.
  EXPECT_EQ(list.previous_selected(), 0);
  // A click on nothing disables the button and clears the selection.
  EXPECT_FALSE(list.click(-1));
  EXPECT_EQ(list.selected(), -1);
}

TEST_F(ScannerListTest, SharingButtonOnlyForThisComputersScanner) {
  // The local L goes first, so index 0 is L and index 1 is A.
  load_and_populate({remote("A", "10.0.0.1"), local("L", "10.0.0.9")});
  list.click(0);
  EXPECT_TRUE(list.sharing_enabled());
  list.click(1);
  EXPECT_FALSE(list.sharing_enabled());
  list.click(-1);
  EXPECT_FALSE(list.sharing_enabled());
}

TEST_F(ScannerListTest, ArrowPrediction) {
  struct Case {
    int count;
    int selected;
    ArrowKey key;
    int expected;
  };
  // Each case fills count remote items, selects one and checks that predict and a real arrow press
  // agree. Cases where the expected index equals the start are key presses that do not move.
  const Case cases[] = {
      {6, 5, ArrowKey::right, 2}, {5, 1, ArrowKey::down, 4},  {6, 0, ArrowKey::right, 1},
      {6, 3, ArrowKey::right, 3}, {8, 7, ArrowKey::right, 7}, {6, 4, ArrowKey::left, 4},
      {6, 5, ArrowKey::left, 4},  {6, 5, ArrowKey::up, 1},    {6, 2, ArrowKey::up, 2},
      {9, 1, ArrowKey::down, 5},  {9, 5, ArrowKey::down, 8},  {3, 1, ArrowKey::down, 1},
      {2, 1, ArrowKey::right, 1},
  };
  for (const Case& c : cases) {
    std::vector<ScannerInfoRecord> records;
    for (int i = 0; i < c.count; ++i)
      records.push_back(remote("R" + std::to_string(i), "10.0.1." + std::to_string(i)));
    load_and_populate(records);
    list.click(c.selected);
    EXPECT_EQ(list.predict(c.key), c.expected) << c.count << " items, from " << c.selected;
    list.arrow(c.key);
    EXPECT_EQ(list.selected(), c.expected);
  }
}

TEST_F(ScannerListTest, ArrowAfterClickOnNothingStartsFromPreviousItem) {
  load_and_populate({remote("A", "10.0.0.1"), remote("B", "10.0.0.2"), remote("C", "10.0.0.3")});
  // The click on nothing leaves previous_selected at 1, and the arrow starts from there, giving 2.
  list.click(1);
  list.click(-1);
  list.arrow(ArrowKey::right);
  EXPECT_EQ(list.selected(), 2);
}

TEST_F(ScannerListTest, SetAsDefaultMovesMarkerAndReportsChoice) {
  write("Common", "DefaultScannerIP", "10.0.0.1");
  ScannerInfoRecord protected_one = remote("P", "10.0.0.3");
  protected_one.set_share_password("secret");
  protected_one.set_state(2);
  // Order L, P, A; the stored address puts the default on A at index 2.
  load_and_populate({remote("A", "10.0.0.1"), local("L", "10.0.0.9"), protected_one});  // L, P, A
  ASSERT_EQ(list.default_index(), 2);
  list.click(1);
  EXPECT_TRUE(list.needs_password());
  const auto choice = list.make_selected_default();
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->remote_password, "secret");
  EXPECT_EQ(choice->address, "10.0.0.3");
  EXPECT_EQ(choice->host_name, "P");
  EXPECT_FALSE(choice->local);
  // The marker moves: P gets 7, A drops to 6, and L stays the unshared, non-default 0.
  EXPECT_EQ(icons(), (std::vector<int>{0, 7, 6}));
  EXPECT_EQ(list.default_index(), 1);

  list.click(0);
  EXPECT_FALSE(list.needs_password());
  EXPECT_TRUE(list.make_selected_default()->local);
  // Making the local item the default gives it 1, and both remotes show 6.
  EXPECT_EQ(icons(), (std::vector<int>{1, 6, 6}));
}

TEST_F(ScannerListTest, ChoosingTheDefaultAgainKeepsItsIcon) {
  write("Common", "DefaultScannerIP", "10.0.0.1");
  load_and_populate({remote("A", "10.0.0.1"), remote("B", "10.0.0.2")});  // A, B
  ASSERT_EQ(list.selected(), 0);
  // The item is already the default; choosing it again keeps 7 rather than clearing it.
  list.make_selected_default();
  EXPECT_EQ(icons(), (std::vector<int>{7, 6}));
}

TEST_F(ScannerListTest, SharingChangesTheSelectedIcon) {
  load_and_populate({local("L", "10.0.0.9"), remote("A", "10.0.0.1")});
  list.click(0);
  list.apply_sharing({1, "pw"});
  // The selected local item becomes shared, so its icon is 2.
  EXPECT_EQ(list.items()[0].icon, 2);
  EXPECT_EQ(list.share_password(), "pw");
  list.apply_sharing({0, ""});
  // Sharing off returns it to the unshared icon 0.
  EXPECT_EQ(list.items()[0].icon, 0);
}

}  // namespace
}  // namespace talvik::orvella
