/*
 * Checks the ini-file functions in profile. Reads fall back to the default when the file, section,
 * key or value is missing, match names without regard to case, trim values, skip comment lines,
 * cut text to the reader's length and take integers from a leading decimal number clamped to int.
 * Writes create what is missing and keep every other line as it was; a write that changes nothing
 * leaves the file alone. Writes also keep a symlink and the linked file's rights, make files
 * holding a password private, and lose no key when two processes write at once. Each test uses a
 * file in its own temporary folder.
 */
#include "common/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace talvik {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next read.
  void write_file(const std::string& text) { std::ofstream(file_) << text; }
  std::string file_text() {
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  test::TempDir dir_;
  // Depends on dir_ being declared first, since members are initialised in declaration order.
  std::filesystem::path file_ = dir_.path() / "Orvella.ini";
};

TEST_F(ProfileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(profile::read_int(file_, "Port", "TCP", 300), 300);
  EXPECT_EQ(profile::read_string(file_, "ShareScanner", "Password", "", 16), "");
  EXPECT_EQ(profile::read_string(file_, "Common", "DefaultHostName", "none", 31), "none");
  // Reading never creates the file.
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(ProfileTest, IntegerIsTheLeadingNumber) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"12abc", 12},
      {"302", 302},
      {"-7x", -7},
      {"+5", 5},
      {"abc", 0},
      {"  42  ", 42},
      {"0x10", 0},
      {"- 3", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"3 4", 3},
  };
  // Leading spaces and one sign are accepted, then decimal digits up to the first other character:
  // "0x10" stops at the x and gives 0, "- 3" gives 0, and values beyond int clamp to INT_MAX or
  // INT_MIN.
  for (const auto& test : cases) {
    write_file(std::string("[Port]\nTCP=") + test.value + "\n");
    EXPECT_EQ(profile::read_int(file_, "Port", "TCP", 300), test.expected)
        << "value \"" << test.value << "\"";
  }
}

TEST_F(ProfileTest, EmptyValueOrMissingKeyGivesTheDefault) {
  write_file("[Port]\nTCP=\nUDP=7\n[Other]\nMSG=9\n");
  EXPECT_EQ(profile::read_int(file_, "Port", "TCP", 300), 300);
  EXPECT_EQ(profile::read_int(file_, "Port", "MSG", 302), 302);
  EXPECT_EQ(profile::read_int(file_, "Missing", "UDP", 301), 301);
  // An empty value reads as missing for read_int, which returns 300, but read_string returns the
  // empty text and not the default "x".
  EXPECT_EQ(profile::read_string(file_, "Port", "TCP", "x", 10), "");
}

TEST_F(ProfileTest, NamesMatchWithoutRegardToCase) {
  write_file("[sharescanner]\nPASSWORD=secret\nshare=1\n");
  EXPECT_EQ(profile::read_string(file_, "ShareScanner", "Password", "", 16), "secret");
  EXPECT_EQ(profile::read_int(file_, "SHARESCANNER", "Share", 0), 1);
  ASSERT_TRUE(profile::write_int(file_, "ShareScanner", "Share", 0));
  EXPECT_EQ(profile::read_int(file_, "sharescanner", "share", 1), 0);
  // The rewrite keeps the file's own spelling of the section and the key.
  EXPECT_EQ(file_text(), "[sharescanner]\nPASSWORD=secret\nshare=0\n");
}

TEST_F(ProfileTest, TextIsCutToTheReadersLength) {
  write_file("[Common]\nDefaultHostName=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n");
  // With 31 the first 31 characters are kept, with 0 nothing is; the cut applies to the default
  // too, so "0123456789" at 4 becomes "0123".
  EXPECT_EQ(profile::read_string(file_, "Common", "DefaultHostName", "", 31),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  EXPECT_EQ(profile::read_string(file_, "Common", "DefaultHostName", "", 0), "");
  EXPECT_EQ(profile::read_string(file_, "Common", "Missing", "0123456789", 4), "0123");
}

TEST_F(ProfileTest, ValuesAreTrimmedAndCommentsIgnored) {
  write_file("; settings\n  [ Port ]  \n  TCP  =  310  \n;UDP=1\n[Common]\nDefaultScannerIP = 10.0.0.2 \r\n");
  EXPECT_EQ(profile::read_int(file_, "Port", "TCP", 300), 310);
  // A line starting with ';' is a comment, so neither ";UDP" nor "UDP" is found; the trailing "\r"
  // is dropped from the value.
  EXPECT_EQ(profile::read_int(file_, "Port", ";UDP", 301), 301);
  EXPECT_EQ(profile::read_int(file_, "Port", "UDP", 301), 301);
  EXPECT_EQ(profile::read_string(file_, "Common", "DefaultScannerIP", "", 99), "10.0.0.2");
}

TEST_F(ProfileTest, WriteCreatesFileSectionAndKey) {
  ASSERT_TRUE(profile::write_int(file_, "Port", "TCP", 300));
  ASSERT_TRUE(profile::write_string(file_, "Common", "DefaultHostName", "SCANHOST"));
  ASSERT_TRUE(profile::write_int(file_, "Port", "UDP", 301));
  ASSERT_TRUE(profile::write_string(file_, "Common", "DefaultHostName", "OTHER"));
  // A new section is appended after a blank line, and a second write of a key replaces its value
  // in place.
  EXPECT_EQ(file_text(), "[Port]\nTCP=300\nUDP=301\n\n[Common]\nDefaultHostName=OTHER\n");
  EXPECT_EQ(profile::read_int(file_, "Port", "UDP", 0), 301);
}

TEST_F(ProfileTest, WriteKeepsTheOtherLinesAsTheyWere) {
  write_file("; Shipped defaults\n[Port]\n; the scanner service\nTCP=300\n\n[TimeOut]\nUDP=5000\n");
  ASSERT_TRUE(profile::write_int(file_, "Port", "MSG", 302));
  ASSERT_TRUE(profile::write_int(file_, "TimeOut", "UDP", 6000));
  // The new key goes after the last key line of its section, before the blank line that separates
  // sections.
  EXPECT_EQ(file_text(),
            "; Shipped defaults\n[Port]\n; the scanner service\nTCP=300\nMSG=302\n\n[TimeOut]\nUDP=6000\n");
}

TEST_F(ProfileTest, AWriteThatChangesNothingLeavesTheFileAlone) {
  write_file("[ScannerUser]\nbRemoteUser = 1\nsRemoteUserName=PCA\n");
  // A file replaced by a new one gets a new inode, so an unchanged inode shows that nothing was
  // rewritten.
  auto inode = [&] {
    struct stat info {};
    return ::stat(file_.c_str(), &info) == 0 ? std::to_string(info.st_ino) : std::string("none");
  };
  const std::string original = inode();
  ASSERT_TRUE(profile::write_string(file_, "ScannerUser", "sRemoteUserName", "PCA"));
  ASSERT_TRUE(profile::delete_key(file_, "ScannerUser", "nBrovikUser"));
  EXPECT_EQ(inode(), original);
  // A value written the same but spelled otherwise in the file is rewritten.
  ASSERT_TRUE(profile::write_string(file_, "ScannerUser", "bRemoteUser", "1"));
  EXPECT_NE(inode(), original);
  // "bRemoteUser = 1" already reads as 1, but writing "1" rewrites it as "bRemoteUser=1".
  EXPECT_EQ(file_text(), "[ScannerUser]\nbRemoteUser=1\nsRemoteUserName=PCA\n");
  // Deleting from a file that is not there creates nothing.
  std::filesystem::remove(file_);
  ASSERT_TRUE(profile::delete_key(file_, "ScannerUser", "bRemoteUser"));
  EXPECT_EQ(inode(), "none");
}

TEST_F(ProfileTest, SixteenCharacterPasswordRoundTrips) {
  // The value holds spaces and the characters = ; [ ] # that an ini parser might treat specially;
  // a reader allowing 19 characters still gets exactly the 16.
  const std::string password = "Ab1!x y=z;[q]#%&";
  ASSERT_EQ(password.size(), 16u);
  ASSERT_TRUE(profile::write_string(file_, "ShareScanner", "Password", password));
  EXPECT_EQ(profile::read_string(file_, "ShareScanner", "Password", "", 16), password);
  EXPECT_EQ(profile::read_string(file_, "ShareScanner", "Password", "", 19), password);
}

TEST_F(ProfileTest, LineBreakInValueCannotInjectKeys) {
  ASSERT_TRUE(profile::write_string(file_, "ShareScanner", "Password", "pw\n[Port]\nTCP=1"));
  // The stored value stops at the line break, so only "pw" is kept and no [Port] section is
  // created.
  EXPECT_EQ(profile::read_string(file_, "ShareScanner", "Password", "", 19), "pw");
  EXPECT_EQ(profile::read_int(file_, "Port", "TCP", 300), 300);
}

TEST_F(ProfileTest, DeleteKeyAndSection) {
  write_file("[Message]\nCount=2\nMsg0=a\nMsg1=b\n[Port]\nTCP=1\n");
  // The key is found without regard to case; delete_section then removes the header together with
  // all its keys.
  ASSERT_TRUE(profile::delete_key(file_, "message", "MSG1"));
  EXPECT_EQ(profile::read_string(file_, "Message", "Msg1", "gone", 9), "gone");
  EXPECT_EQ(profile::read_string(file_, "Message", "Msg0", "", 9), "a");
  ASSERT_TRUE(profile::delete_section(file_, "Message"));
  EXPECT_EQ(file_text(), "[Port]\nTCP=1\n");
}

TEST_F(ProfileTest, WriteIntoMissingFolderFails) {
  // The write fails rather than creating the missing folder.
  EXPECT_FALSE(profile::write_int(dir_.path() / "absent" / "Control.ini", "ScannerUser", "nBrovikUser", 5));
}

TEST_F(ProfileTest, TwoProcessesWritingAtOnceLoseNoKey) {
  constexpr int kKeys = 500;
  // Each helper writes its 500 keys one at a time; a missing key would mean one process's rewrite
  // overwrote an update from the other.
  test::Helper first({"profile-writer", file_.string(), "A", std::to_string(kKeys)});
  test::Helper second({"profile-writer", file_.string(), "B", std::to_string(kKeys)});
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  int missing = 0;
  for (int i = 0; i < kKeys; ++i) {
    missing += profile::read_int(file_, "Keys", "A" + std::to_string(i), -1) != i;
    missing += profile::read_int(file_, "Keys", "B" + std::to_string(i), -1) != i;
  }
  EXPECT_EQ(missing, 0);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

// A file that holds a password is kept from other users when it is written:
// in a folder of one user only its owner reads it; in a folder a group shares
// (setgid, the installed system's) the group keeps its rights.
TEST_F(ProfileTest, FilesHoldingAPasswordAreNotWorldReadable) {
  auto mode = [](const std::filesystem::path& file) {
    struct stat info {};
    // Masking with 07777 keeps the permission bits together with setuid, setgid and sticky; -1
    // means the file does not exist.
    return ::stat(file.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
  };
  const auto shared = dir_.path() / "shared";
  std::filesystem::create_directories(shared);
  // The setgid bit makes this folder count as shared by a group, so private files there keep group
  // rights.
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  struct Case {
    std::filesystem::path file;
    int before;  // the file's mode before the write; 0: no file yet
    const char* key;
    const char* value;
    int after;
  };
  // Any key named password, whatever its case or prefix (RemotePassword, remotepassword), makes
  // the file private; an empty value or another key leaves the mode as it was.
  const Case cases[] = {
      {dir_.path() / "a.ini", 0, "Password", "secret", 0600},
      {dir_.path() / "b.ini", 0644, "RemotePassword", "secret", 0600},
      {dir_.path() / "c.ini", 0644, "TCP", "300", 0644},    // no password: as it was
      {dir_.path() / "d.ini", 0644, "Password", "", 0644},  // an empty one hides nothing
      {shared / "a.ini", 0, "Password", "secret", 0660},    // the folder's group rights
      {shared / "b.ini", 0664, "remotepassword", "x", 0660},
      {shared / "c.ini", 0, "TCP", "300", 0664},
  };
  // With umask 022 group write is masked away, so a result of 0660 or 0664 can only come from the
  // writer setting it.
  const mode_t umask_before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string() + " " + c.key);
    if (c.before != 0) {
      std::ofstream(c.file) << "[Port]\nUDP=301\n";
      ASSERT_EQ(::chmod(c.file.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    ASSERT_TRUE(profile::write_string(c.file, "ShareScanner", c.key, c.value));
    EXPECT_EQ(mode(c.file), c.after);
  }
  ::umask(umask_before);
  // Later writes of other keys keep the file private.
  ASSERT_TRUE(profile::write_int(cases[0].file, "Port", "TCP", 300));
  // Once private, the file stays 0600 when a key without a password is written later.
  EXPECT_EQ(mode(cases[0].file), 0600);
}

// An installed system's program folder links its settings files into the
// machine's settings folder (setgid, shared by a group): writes through a link
// replace the file there, keep the link, and lock the folder the file is in.
TEST_F(ProfileTest, WriteThroughALinkReplacesTheLinkedFile) {
  const auto programs = dir_.path() / "programs";
  const auto state = dir_.path() / "state";
  std::filesystem::create_directories(programs);
  std::filesystem::create_directories(state);
  // The state folder is setgid like the machine's settings folder, so files created there get the
  // group's rights.
  ASSERT_EQ(::chmod(state.c_str(), 02770), 0);
  const auto orvella = programs / "Orvella.ini";
  const auto control = programs / "Control.ini";
  // A relative link is resolved from the folder of the link, so the write must land in state and
  // not next to programs.
  std::filesystem::create_symlink("../state/Orvella.ini", orvella);  // relative
  // The target does not exist yet: the write creates it in state and keeps the link.
  std::filesystem::create_symlink(state / "Control.ini", control);   // absolute, no file yet
  std::ofstream(state / "Orvella.ini") << "[Port]\nTCP=300\n";
  ASSERT_EQ(::chmod((state / "Orvella.ini").c_str(), 0640), 0);
  auto mode = [](const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
  };

  const mode_t umask_before = ::umask(022);
  ASSERT_TRUE(profile::write_int(orvella, "Port", "UDP", 301));
  ASSERT_TRUE(profile::write_int(control, "ScannerUser", "nBrovikUser", 5));
  ::umask(umask_before);

  EXPECT_TRUE(std::filesystem::is_symlink(orvella));
  EXPECT_TRUE(std::filesystem::is_symlink(control));
  EXPECT_EQ(profile::read_int(state / "Orvella.ini", "Port", "UDP", 0), 301);
  EXPECT_EQ(profile::read_int(state / "Orvella.ini", "Port", "TCP", 0), 300);
  EXPECT_EQ(profile::read_int(control, "ScannerUser", "nBrovikUser", 0), 5);
  // The existing file keeps its rights; a new one gets the group's, not the umask's.
  EXPECT_EQ(mode(state / "Orvella.ini"), 0640);
  // The new file is 0660 although the umask is 022, because it takes the group's rights.
  EXPECT_EQ(mode(state / "Control.ini"), 0660);

  // A writer through the link and one on the file itself share one lock.
  constexpr int kKeys = 300;
  test::Helper via_link({"profile-writer", orvella.string(), "A", std::to_string(kKeys)});
  // One writer goes through the link and one straight to the file; zero missing keys shows they
  // take the same lock.
  test::Helper direct({"profile-writer", (state / "Orvella.ini").string(), "B", std::to_string(kKeys)});
  EXPECT_EQ(via_link.wait(), 0);
  EXPECT_EQ(direct.wait(), 0);
  int missing = 0;
  for (int i = 0; i < kKeys; ++i) {
    missing += profile::read_int(orvella, "Keys", "A" + std::to_string(i), -1) != i;
    missing += profile::read_int(orvella, "Keys", "B" + std::to_string(i), -1) != i;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(orvella));
  // No temporary file is left behind in either folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(programs), {}), 2);
  // Each folder holds only its two entries: programs the two links, state the two files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state), {}), 2);
}

}  // namespace
}  // namespace talvik
