// The rules behind the relay's windows, without a display.
#include "message_relay/window_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/profile.h"
#include "message_relay/kept_messages.h"
#include "message_relay/peer_names.h"

namespace talvik::dunmere {
namespace {

namespace fs = std::filesystem;

// Each instance makes a fresh folder under the system temp directory, named from the process id
// and a per-process counter, and deletes it with all its contents when destroyed, so every test
// starts with no preset or kept-message files.
class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() /
            ("relay-rules-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  fs::path file(const char* name) const { return path_ / name; }

 private:
  // Shared by all instances and bumped once per construction, so two folders made in the same
  // process never share a name.
  static inline int next_ = 0;
  fs::path path_;
};

// A missing preset file is not an error: the read gives an empty list.
TEST(PresetStore, MissingFileGivesNoPresets) {
  TempFolder folder;
  EXPECT_TRUE(PresetStore(folder.file("Vmsg.ini")).read().empty());
}

TEST(PresetStore, CountBoundsTheReadAndMissingKeysReadEmpty) {
  TempFolder folder;
  fs::path ini = folder.file("Vmsg.ini");
  // The section and keys are written here as "message", "count" and "MSG0", but the read still
  // finds them, so the lookup ignores case. Count=3 gives exactly three entries: Msg2 is absent
  // and reads as "", and Msg4 lies past the count and is never read.
  std::ofstream(ini) << "[message]\ncount=3\nMSG0=Scan is done\nMsg1=Come here\nMsg4=stale\n";
  EXPECT_EQ(PresetStore(ini).read(), (std::vector<std::string>{"Scan is done", "Come here", ""}));
  // A count of 2147483647 yields exactly 1000 entries, so the read caps the count at 1000. Entries
  // past the keys actually written read as "".
  std::ofstream(ini) << "[Message]\nCount=2147483647\nMsg0=Scan is done\nMsg1=Come here\n";
  const std::vector<std::string> damaged = PresetStore(ini).read();
  ASSERT_EQ(damaged.size(), 1000u);
  EXPECT_EQ(damaged[1], "Come here");
  EXPECT_EQ(damaged[999], "");
}

// Writing four presets and then two sets Count to 2 but leaves Msg3 ("d") in the file. The read
// follows Count, so the stale key never comes back.
TEST(PresetStore, WriteKeepsHigherKeysButCountBoundsThem) {
  TempFolder folder;
  fs::path ini = folder.file("Vmsg.ini");
  PresetStore store(ini);
  ASSERT_TRUE(store.write({"a", "b", "c", "d"}));
  ASSERT_TRUE(store.write({"x", "y"}));
  EXPECT_EQ(talvik::profile::read_int(ini, "Message", "Count", -1), 2);
  EXPECT_EQ(talvik::profile::read_string(ini, "Message", "Msg3", "", 1023), "d");
  EXPECT_EQ(store.read(), (std::vector<std::string>{"x", "y"}));
}

// 1500 bytes are stored and come back as 1023 bytes, the same limit this file passes to
// profile::read_string.
TEST(PresetStore, ALongPresetIsCutTo1023Bytes) {
  TempFolder folder;
  fs::path ini = folder.file("Vmsg.ini");
  PresetStore store(ini);
  ASSERT_TRUE(store.write({std::string(1500, 'm')}));
  EXPECT_EQ(store.read().at(0).size(), 1023u);
}

// The presets are compared without regard to case: byte order would put "Banana" and "Custom A"
// before "apple". The custom entry is appended last without being sorted, giving custom_index 5,
// and select_first is true because there is at least one preset.
TEST(DropDown, PresetsSortedThenCustomLastAndUnsorted) {
  DropDownList list = build_drop_down({"zebra", "Apple", "apple", "Banana", "Custom A"}, "Custom ...");
  EXPECT_EQ(list.entries,
            (std::vector<std::string>{"Apple", "apple", "Banana", "Custom A", "zebra", "Custom ..."}));
  EXPECT_EQ(list.custom_index, 5u);
  EXPECT_TRUE(list.select_first);
}

// With no presets, the custom entry is the whole list at index 0, and nothing starts selected.
TEST(DropDown, NoPresetsShowsOnlyCustomAndSelectsNothing) {
  DropDownList list = build_drop_down({}, "Custom ...");
  EXPECT_EQ(list.entries, std::vector<std::string>{"Custom ..."});
  EXPECT_EQ(list.custom_index, 0u);
  EXPECT_FALSE(list.select_first);
}

// A duplicate is found only on an exact byte match: a different case or a trailing space counts as
// a new entry. Empty text gives Empty and is not added.
TEST(PresetEditor, DuplicateCheckIsExactAndCaseSensitive) {
  PresetEditor editor({"Scan done"});
  EXPECT_EQ(editor.add("Scan done"), PresetEditor::AddResult::Duplicate);
  EXPECT_EQ(editor.add("scan done"), PresetEditor::AddResult::Added);
  EXPECT_EQ(editor.add("Scan done "), PresetEditor::AddResult::Added);
  EXPECT_EQ(editor.add(""), PresetEditor::AddResult::Empty);
  EXPECT_EQ(editor.entries(), (std::vector<std::string>{"Scan done", "scan done", "Scan done "}));
}

// add keeps the entries sorted ("a" lands before "c"), and remove matches exactly, so "M" does not
// remove "m".
TEST(PresetEditor, AddSortsInAndRemoveTakesTheExactEntry) {
  PresetEditor editor({"m", "c"});
  editor.add("a");
  editor.add("x");
  EXPECT_EQ(editor.entries(), (std::vector<std::string>{"a", "c", "m", "x"}));
  EXPECT_FALSE(editor.remove("M"));
  EXPECT_TRUE(editor.remove("m"));
  EXPECT_EQ(editor.entries(), (std::vector<std::string>{"a", "c", "x"}));
}

// One row: the field text, the selection as given (start may be after end), the preset to insert,
// and the text and normalised selection expected afterwards.
struct InsertCase {
  const char16_t* text;
  size_t start, end;
  const char16_t* preset;
  const char16_t* expected;
  size_t expected_start, expected_end;
};

// A parameterised fixture, so each InsertCase below runs as its own test.
class InsertAtSelection : public testing::TestWithParam<InsertCase> {};

TEST_P(InsertAtSelection, ReplacesTheSelection) {
  const InsertCase& c = GetParam();
  EditState after = insert_at_selection({c.text, c.start, c.end}, c.preset);
  EXPECT_EQ(after.text, std::u16string(c.expected));
  EXPECT_EQ(after.selection_start, c.expected_start);
  EXPECT_EQ(after.selection_end, c.expected_end);
}

// For example, "abcdef" with 4..1 is taken as 1..4, so "bcd" becomes "XY", giving "aXYef", and the
// preset's span 1..3 is selected. "ab" with 7..9 is clamped to 2..2, so "c" is appended and the
// caret lands at 3.
INSTANTIATE_TEST_SUITE_P(Cases, InsertAtSelection,
                         testing::Values(
                             // An empty selection in the middle: inserted there, caret after it.
                             InsertCase{u"Hello world", 6, 6, u"big ", u"Hello big world", 10, 10},
                             // A selection: exactly that part replaced, the preset selected.
                             InsertCase{u"Hello world", 6, 11, u"there", u"Hello there", 6, 11},
                             // A selection made backwards (anchor after the caret) is the same part.
                             InsertCase{u"abcdef", 4, 1, u"XY", u"aXYef", 1, 3},
                             // An empty field.
                             InsertCase{u"", 0, 0, u"OK", u"OK", 2, 2},
                             // Positions past the end are taken as the end.
                             InsertCase{u"ab", 7, 9, u"c", u"abc", 3, 3}));

// Centring a 300x200 window in the area at (0,20), 800x580, gives x = 0+(800-300)/2 = 250 and y =
// 20+(580-200)/2 = 210. Each following window adds kCascadeStep to both coordinates. From y 390,
// the test expects the next step to wrap to the area's corner (0,20).
TEST(Cascade, CentredFirstThenOneStepDownRightWrappingInsideTheArea) {
  const ScreenArea area{0, 20, 800, 580};  // a panel above
  ScreenPoint first = cascade_position(std::nullopt, 300, 200, area);
  EXPECT_EQ(first, (ScreenPoint{250, 210}));
  ScreenPoint second = cascade_position(first, 300, 200, area);
  EXPECT_EQ(second, (ScreenPoint{250 + kCascadeStep, 210 + kCascadeStep}));
  // Series until a window would leave the area: every one inside, none on another.
  std::vector<ScreenPoint> series{first, second};
  // Twenty more steps from the second window. Each one must fit inside the area and differ from
  // the one before it, wraps included.
  for (int i = 0; i < 20; ++i) series.push_back(cascade_position(series.back(), 300, 200, area));
  for (size_t i = 0; i < series.size(); ++i) {
    EXPECT_GE(series[i].x, area.x);
    EXPECT_GE(series[i].y, area.y);
    EXPECT_LE(series[i].x + 300, area.x + area.width);
    EXPECT_LE(series[i].y + 200, area.y + area.height);
    if (i > 0) {
      EXPECT_NE(series[i], series[i - 1]);
    }
  }
  // Bottom edge reached: back to the area's top-left corner.
  EXPECT_EQ(cascade_position(ScreenPoint{250, 390}, 300, 200, area), (ScreenPoint{0, 20}));
  // A window larger than the area starts at its corner.
  EXPECT_EQ(cascade_position(ScreenPoint{0, 20}, 900, 700, area), (ScreenPoint{0, 20}));
}

// Names and texts containing tab, newline, carriage return and backslash must survive the round
// trip, and so must the arrival seconds. This test uses its own folder instead of TempFolder.
TEST(KeptMessages, RoundTripBoundAndDamagedLines) {
  fs::path folder = fs::temp_directory_path() / ("relay-kept-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  KeptMessages kept(folder / kKeptMessagesFile);
  EXPECT_TRUE(kept.read().empty());
  // Every character that could break a line or a field survives.
  ReceivedText tricky{"10.77.0.1", "PC\t1", "line one\nline\ttwo\r\\end\\", 1796850120};
  ASSERT_TRUE(kept.add(tricky));
  ASSERT_TRUE(kept.add({"10.77.0.2", "", "", 7}));
  auto texts = kept.read();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].name, tricky.name);
  EXPECT_EQ(texts[0].text, tricky.text);
  EXPECT_EQ(texts[0].arrived, tricky.arrived);
  EXPECT_EQ(texts[1].address, "10.77.0.2");
  // Written whole: no temporary file stays, and only the owner reads it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(kept.file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Damaged lines are skipped, the others kept.
  std::ofstream(kept.file(), std::ios::app) << "garbage\nx\t10.1.1.1\tA\tB\n12\t\tno address\tB\n";
  EXPECT_EQ(kept.read().size(), 2u);
  // The bound: the oldest goes first.
  for (size_t i = 0; i < kMaxKeptMessages; ++i)
    ASSERT_TRUE(kept.add({"10.77.0.3", "PC3", std::to_string(i), 9}));
  // After kMaxKeptMessages more adds, the two earlier texts are gone. The newest batch remains,
  // with its first text "0" at the front.
  texts = kept.read();
  ASSERT_EQ(texts.size(), kMaxKeptMessages);
  EXPECT_EQ(texts.front().text, "0");
  EXPECT_EQ(texts.back().text, std::to_string(kMaxKeptMessages - 1));
  // clear deletes the file itself, rather than leaving it empty.
  EXPECT_TRUE(kept.clear());
  EXPECT_FALSE(fs::exists(kept.file()));
  fs::remove_all(folder);
}

// The connect field's port parses as a signed decimal with surrounding spaces trimmed and no range
// check (-7 and 70000 pass). Trailing letters, empty text, or a value too large to parse all give
// 0.
TEST(ConnectPort, SignedDecimalWithoutRangeCheck) {
  EXPECT_EQ(connect_port_value("302"), 302);
  EXPECT_EQ(connect_port_value(" 4000 "), 4000);
  EXPECT_EQ(connect_port_value("-7"), -7);
  EXPECT_EQ(connect_port_value("70000"), 70000);
  EXPECT_EQ(connect_port_value("12ab"), 0);
  EXPECT_EQ(connect_port_value(""), 0);
  EXPECT_EQ(connect_port_value("99999999999999"), 0);
}

// An empty result means the text is valid. An out-of-range integer, even one too long to parse,
// gives the range text with %1 and %2 filled as 0 and 65535. Anything that is not an integer gives
// the plain text.
TEST(PortValidation, IntegersFrom0To65535Only) {
  const std::string not_integer = "Please enter an integer.";
  const std::string range = "Please enter an integer between %1 and %2.";
  EXPECT_EQ(port_validation_error("0", not_integer, range), "");
  EXPECT_EQ(port_validation_error("65535", not_integer, range), "");
  EXPECT_EQ(port_validation_error("65536", not_integer, range),
            "Please enter an integer between 0 and 65535.");
  EXPECT_EQ(port_validation_error("-1", not_integer, range), "Please enter an integer between 0 and 65535.");
  EXPECT_EQ(port_validation_error("123456789012345678901234", not_integer, range),
            "Please enter an integer between 0 and 65535.");
  EXPECT_EQ(port_validation_error("30x", not_integer, range), not_integer);
  EXPECT_EQ(port_validation_error("", not_integer, range), not_integer);
}

// The byte limit is lowered to a character boundary. Limit 2 falls inside e-acute (bytes 1-2),
// leaving "a". Limit 5 falls inside the euro sign (bytes 3-5), leaving "a" plus e-acute.
TEST(CutToBytes, NeverSplitsACharacter) {
  EXPECT_EQ(cut_to_bytes("abc", 5), "abc");
  EXPECT_EQ(cut_to_bytes("abcdef", 3), "abc");
  const std::string word = "a\xC3\xA9\xE2\x82\xAC";  // a, e-acute (2 bytes), euro sign (3 bytes)
  EXPECT_EQ(cut_to_bytes(word, 2), "a");
  EXPECT_EQ(cut_to_bytes(word, 3), "a\xC3\xA9");
  EXPECT_EQ(cut_to_bytes(word, 5), "a\xC3\xA9");
  EXPECT_EQ(cut_to_bytes(word, 6), word);
}

TEST(PeerNameTable, FirstIdentityWinsAndUnknownIsEmpty) {
  PeerNameTable peers;
  peers.remember("10.77.0.1", "FIRST");
  peers.remember("10.77.0.1", "SECOND");
  peers.remember("10.77.0.2", "OTHER");
  EXPECT_EQ(peers.name_of("10.77.0.1"), "FIRST");
  EXPECT_EQ(peers.name_of("10.77.0.2"), "OTHER");
  EXPECT_EQ(peers.name_of("10.77.0.10"), "");
  EXPECT_EQ(peers.size(), 2u);
}

}  // namespace
}  // namespace talvik::dunmere
