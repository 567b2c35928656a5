// Destinations, destination addresses and the preset messages.
#include "sharing_utility/message_rules.h"

#include <gtest/gtest.h>

#include "common/profile.h"
#include "records.h"
#include "sharing_utility/message_sender.h"
#include "temp_dir.h"

namespace talvik::orvella {
namespace {

using testing::make_record;
namespace profile = talvik::profile;

// Each test gets a new temporary folder, settings rooted in it and an empty ScannerList. The
// members are built in declaration order, so dir must stay above settings, whose initializer reads
// dir.path().
class MessageRulesTest : public ::testing::Test {
 protected:
  // The specs become records first. Then load_state reads the stored settings before populate
  // builds the list from the records with the same settings, the same order the scanner list tests
  // use.
  void populate(const std::vector<testing::RecordSpec>& specs) {
    std::vector<talvik::protocol::ScannerInfoRecord> records;
    for (const auto& wanted : specs) records.push_back(make_record(wanted));
    list.load_state(settings);
    list.populate(records, settings);
  }
  testing::TempDir dir;
  UtilitySettings settings{dir.path()};
  ScannerList list;
};

TEST_F(MessageRulesTest, DestinationsWithoutSelectionSkipThisComputerAndPrefixes) {
  populate({{.name = "ME", .address = "10.0.0.9", .local = true, .user = "BOB", .user_address = "10.0.0.4"},
            {.name = "alpha", .address = "10.0.0.1", .user = "ME", .user_address = "10.0.0.9"},
            {.name = "ALPHABET", .address = "10.0.0.2"},
            {.name = "Carol", .address = "10.0.0.3", .user = "bob", .user_address = "10.0.0.4"}});
  // Clicking -1 clears the selection, so every item is a source of names. Each owner and each user
  // is offered. ME is dropped as this computer's name (it is the local item). The rest come back
  // sorted.
  list.click(-1);
  // List order ME, Carol, ALPHABET, alpha: "alpha" is refused because
  // "ALPHABET" begins with it; "bob" because "BOB" does.
  EXPECT_EQ(destinations(list), (std::vector<std::string>{"ALPHABET", "BOB", "Carol"}));
}

TEST_F(MessageRulesTest, DestinationsOfSelectedItem) {
  // The local item ME has DESK as its user. B's user is this computer. C has its own user Anna.
  populate({{.name = "ME", .address = "10.0.0.9", .local = true, .user = "DESK", .user_address = "10.0.0.5"},
            {.name = "B", .address = "10.0.0.2", .user = "ME", .user_address = "10.0.0.9"},
            {.name = "C", .address = "10.0.0.3", .user = "Anna", .user_address = "10.0.0.6"}});
  // Order ME, C, B.
  list.click(0);
  // Item 0 is ME, the local item: its owner is this computer, so only its user DESK remains.
  EXPECT_EQ(destinations(list), (std::vector<std::string>{"DESK"}));
  list.click(1);
  // Item 1 is C: both its user and its owner are offered, sorted.
  EXPECT_EQ(destinations(list), (std::vector<std::string>{"Anna", "C"}));
  list.click(2);
  // Item 2 is B: its user is ME, which is never offered, so only the owner B is left.
  EXPECT_EQ(destinations(list), (std::vector<std::string>{"B"}));
}

TEST_F(MessageRulesTest, NeverOffersThisComputersName) {
  populate({{.name = "ME", .address = "10.0.0.9", .local = true},
            {.name = "X", .address = "10.0.0.2", .user = "ME"}});
  // The test covers no selection, the local item and the remote item whose user is this computer's
  // name.
  for (int selection : {-1, 0, 1}) {
    list.click(selection);
    for (const std::string& name : destinations(list)) EXPECT_NE(name, "ME") << selection;
  }
}

TEST_F(MessageRulesTest, DestinationAddressRules) {
  // Two items share the owner name A but have different addresses. One more name, U, appears only
  // as a user.
  populate({{.name = "A", .address = "10.0.0.1", .user = "U", .user_address = "10.0.0.7"},
            {.name = "B", .address = "10.0.0.2"},
            {.name = "A", .address = "10.0.0.11"}});
  // Order A(.1), A(.11), B.
  struct Case {
    // -1 means nothing selected; otherwise an index in list order.
    int selection;
    const char* destination;
    // Expected result; an empty string means no address was found.
    const char* address;
  };
  const Case cases[] = {
      {-1, "A", "10.0.0.11"},                       // the last item owned by A wins
      {-1, "B", "10.0.0.2"},  {-1, "U", ""},        // only a user: no address
      {0, "A", "10.0.0.1"},                         // the owner's address
      {0, "U", "10.0.0.7"},                         // anyone else: the user's address
      {2, "B", "10.0.0.2"},   {2, "SOMEBODY", ""},  // the user's address, empty when nobody uses it
  };
  for (const Case& c : cases) {
    list.click(c.selection);
    // The selection and destination are streamed so a failure names its case.
    EXPECT_EQ(destination_address(list, c.destination), c.address) << c.selection << " " << c.destination;
  }
}

TEST(PresetEditor, AddRefusesPrefixesInAnyCase) {
  // The constructor sorts the entries, as the next line shows.
  PresetEditor editor({"Scanner is free", "Please wait", "Done"});
  EXPECT_EQ(editor.presets(), (std::vector<std::string>{"Done", "Please wait", "Scanner is free"}));
  // Refused because "Scanner is free" begins with "scanner IS" once case is ignored; a refusal
  // tests false.
  EXPECT_FALSE(editor.add("scanner IS"));
  EXPECT_FALSE(editor.add("please wait"));
  // "Call me" sorts before "Done", so it lands at position 0 of the four entries.
  EXPECT_EQ(editor.add("Call me"), 0u);
  // With Call me, Done, Please wait and Scanner is free ahead of it, the longer text sorts fifth,
  // at position 4.
  EXPECT_EQ(editor.add("Scanner is free now"), 4u);  // longer than an entry: no entry begins with it
  // Refused: every entry begins with the empty text.
  EXPECT_FALSE(editor.add(""));
  // Three entries plus the two accepted adds.
  EXPECT_EQ(editor.presets().size(), 5u);
}

TEST(PresetEditor, EmptyTextIntoEmptyListAddsOneEntry) {
  PresetEditor editor({});
  // With no entries, nothing begins with "", so the empty text is accepted at position 0. The
  // second try meets an equal entry and is refused.
  EXPECT_EQ(editor.add(""), 0u);
  EXPECT_EQ(editor.presets(), std::vector<std::string>{""});
  EXPECT_FALSE(editor.add(""));
}

TEST(PresetEditor, RemoveSelectsFirstEntryAgain) {
  PresetEditor editor({"b", "a", "c"});
  // After sorting the list is a, b, c, so index 1 is "b".
  editor.select(1);
  editor.remove();
  EXPECT_EQ(editor.presets(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(editor.selected(), 0);
  // An index past the end: the remove that follows leaves both entries in place.
  editor.select(7);
  editor.remove();
  EXPECT_EQ(editor.presets().size(), 2u);
}

TEST(Presets, StoredSortedAndOldKeysGone) {
  testing::TempDir dir;
  const auto vmsg = dir.path() / "Vmsg.ini";
  // Five Msg keys with Count 5, in unsorted file order.
  profile::write_int(vmsg, "Message", "Count", 5);
  const char* old[] = {"zebra", "Apple", "mango", "banana", "kiwi"};
  for (int i = 0; i < 5; ++i) profile::write_string(vmsg, "Message", "Msg" + std::to_string(i), old[i]);
  // An unrelated section; the expected file text below shows that storing rewrites the whole file,
  // so this section is gone too.
  profile::write_string(vmsg, "Other", "Keep", "no");

  // load_presets keeps the file's order; only the editor sorts.
  EXPECT_EQ(load_presets(vmsg), (std::vector<std::string>{"zebra", "Apple", "mango", "banana", "kiwi"}));
  PresetEditor editor(load_presets(vmsg));
  // Sorted, the list is Apple, banana, kiwi, mango, zebra.
  editor.select(4);  // zebra
  editor.remove();
  editor.select(0);
  editor.remove();  // Apple
  store_presets(vmsg, editor.presets());
  // Count drops to 3, and Msg3, Msg4 and the Other section no longer appear.
  EXPECT_EQ(read_file(vmsg), "[Message]\nCount=3\nMsg0=banana\nMsg1=kiwi\nMsg2=mango\n");
  EXPECT_EQ(load_presets(vmsg), (std::vector<std::string>{"banana", "kiwi", "mango"}));

  // Through a link, the linked file is rewritten and the link stays.
  const auto linked = dir.path() / "linked";
  std::filesystem::create_directory(linked);
  std::filesystem::create_symlink(vmsg, linked / "Vmsg.ini");
  // The write goes through the link path, but the content lands in vmsg itself.
  store_presets(linked / "Vmsg.ini", {"fig"});
  EXPECT_TRUE(std::filesystem::is_symlink(linked / "Vmsg.ini"));
  EXPECT_EQ(read_file(vmsg), "[Message]\nCount=1\nMsg0=fig\n");
}

TEST(Presets, CountBoundsTheReadAndLongTextsAreCut) {
  testing::TempDir dir;
  const auto vmsg = dir.path() / "Vmsg.ini";
  // Count 1 limits the read to Msg0 even though Msg1 exists.
  profile::write_int(vmsg, "Message", "Count", 1);
  profile::write_string(vmsg, "Message", "Msg0", std::string(1100, 'x'));
  profile::write_string(vmsg, "Message", "Msg1", "beyond the count");
  const auto presets = load_presets(vmsg);
  ASSERT_EQ(presets.size(), 1u);
  // The 1100-character value comes back cut to 1023.
  EXPECT_EQ(presets[0].size(), 1023u);
  // A missing file gives an empty list, not an error.
  EXPECT_TRUE(load_presets(dir.path() / "missing.ini").empty());
  // A damaged Count reads as many as the relay reads, not 2^31 keys.
  profile::write_int(vmsg, "Message", "Count", 2147483647);
  const auto damaged = load_presets(vmsg);
  // The cap is 1000 entries. Keys that are absent (Msg2 onward) come back as empty strings, so the
  // list is padded rather than stopped at the last key present.
  ASSERT_EQ(damaged.size(), 1000u);
  EXPECT_EQ(damaged[1], "beyond the count");
  EXPECT_EQ(damaged[2], "");
}

TEST(HandOffText, CutAtACharacterBoundary) {
  // Each case fits text into at most max bytes without splitting a UTF-8 sequence.
  struct Case {
    std::string text;
    size_t max;
    std::string fitted;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},  // a two-byte character does not fit whole
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC\xE2\x82\xAC", 6, "a\xE2\x82\xAC"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_utf8(c.text, c.max), c.fitted) << c.text;
  // Plain ASCII is cut to exactly the limit.
  EXPECT_EQ(fit_utf8(std::string(1500, 'x'), 1023).size(), 1023u);
}

}  // namespace
}  // namespace talvik::orvella
