// Settings written by the utility, the sharing dialog's decisions and the
// name of the client library's holder.
#include <gtest/gtest.h>

#include "common/profile.h"
#include "sharing_utility/sharing_rules.h"
#include "sharing_utility/startup.h"
#include "sharing_utility/utility_settings.h"
#include "temp_dir.h"

namespace talvik::orvella {
namespace {

namespace profile = talvik::profile;

TEST(Settings, DefaultKeysWrittenInOrder) {
  testing::TempDir dir;
  UtilitySettings settings(dir.path());
  settings.write_default({"pw", "10.0.0.3", "SCANHOST", false});
  // A fresh file shows the order of the writes.
  EXPECT_EQ(
      read_file(settings.orvella_ini()),
      "[ShareScanner]\nRemotePassword=pw\n\n[Common]\nDefaultScannerIP=10.0.0.3\nDefaultHostName=SCANHOST\n"
      "IsDefaultLocal=0\n");
  // The second write replaces the first: an empty password is still written, so the read returns
  // "" rather than its fallback "x", and the true last field is stored as IsDefaultLocal=1.
  settings.write_default({"", "10.0.0.9", "ME", true});
  EXPECT_EQ(profile::read_string(settings.orvella_ini(), "ShareScanner", "RemotePassword", "x", 19), "");
  EXPECT_EQ(profile::read_int(settings.orvella_ini(), "Common", "IsDefaultLocal", 0), 1);
}

TEST(Settings, SixteenCharacterPasswordRoundTrips) {
  testing::TempDir dir;
  UtilitySettings settings(dir.path());
  // Sixteen characters go through write_share, read_share and initial_sharing_form without being
  // shortened.
  settings.write_share({1, "0123456789abcdef"});
  const ShareSettings back = settings.read_share();
  EXPECT_EQ(back.flag, 1);
  EXPECT_EQ(back.password, "0123456789abcdef");
  EXPECT_EQ(initial_sharing_form(back).password, "0123456789abcdef");
}

TEST(Settings, DefaultIgnoredWhenLocalAndMissingFileGivesDefaults) {
  testing::TempDir dir;
  UtilitySettings settings(dir.path());
  // With no settings file yet, the share flag reads as 0 and the default address as empty.
  EXPECT_EQ(settings.read_share().flag, 0);
  EXPECT_EQ(settings.read_default().address, "");
  settings.write_default({"", "10.0.0.9", "ME", true});
  EXPECT_EQ(settings.read_default().address, "");
  EXPECT_EQ(settings.read_default().host_name, "");
  // write_library_user stores 4 under nTBrovikUser in control_ini, which the Holder cases below
  // name "Talvik Orvella".
  settings.write_library_user();
  EXPECT_EQ(profile::read_int(settings.control_ini(), "ScannerUser", "nTBrovikUser", 0), 4);
}

TEST(SharingRules, InitialForm) {
  // Flag 1 with a password turns on both shared and password_required and copies the password into
  // confirm. An empty password leaves password_required off, and any flag other than 1 clears
  // shared and drops the stale password.
  const SharingForm shared = initial_sharing_form({1, "pw"});
  EXPECT_TRUE(shared.shared);
  EXPECT_TRUE(shared.password_required);
  EXPECT_EQ(shared.confirm, "pw");
  const SharingForm open = initial_sharing_form({1, ""});
  EXPECT_TRUE(open.shared);
  EXPECT_FALSE(open.password_required);
  const SharingForm off = initial_sharing_form({0, "stale"});
  EXPECT_FALSE(off.shared);
  EXPECT_FALSE(off.password_required);
  EXPECT_EQ(off.password, "");
  EXPECT_FALSE(initial_sharing_form({2, "x"}).shared);  // only 1 means shared
}

TEST(SharingRules, Decisions) {
  struct Case {
    SharingForm form;
    bool mismatch;
    int flag;
    const char* password;
  };
  // Each row gives a form, whether decide_sharing should report a mismatch, and the flag and
  // password it should produce. A password is kept only when shared, required and matching
  // exactly, including case.
  const Case cases[] = {
      {{true, true, "", ""}, false, 1, ""},         // required but both empty: same as none
      {{true, false, "old", "old"}, false, 1, ""},  // no password required: the edits do not count
      {{false, false, "x", "y"}, false, 0, ""},     // not shared
      {{false, true, "x", "x"}, false, 0, ""},
      {{true, true, "abc", "abd"}, true, 0, ""},  // mismatch: stays open
      {{true, true, "Abc", "abc"}, true, 0, ""},  // case counts
      {{true, true, "0123456789abcdef", "0123456789abcdef"}, false, 1, "0123456789abcdef"},
  };
  for (const Case& c : cases) {
    const SharingDecision decision = decide_sharing(c.form);
    EXPECT_EQ(decision.mismatch, c.mismatch) << c.form.password;
    // After a mismatch the dialog stays open, so the share part of the decision is not checked.
    if (c.mismatch) continue;
    EXPECT_EQ(decision.share.flag, c.flag);
    EXPECT_EQ(decision.share.password, c.password);
  }
}

TEST(Holder, NamedFromControlIni) {
  struct Case {
    int brovik_user;
    int tbrovik_user;
    int remote;
    const char* remote_name;
    const char* holder;
  };
  // nTBrovikUser 1 to 5 picks a fixed name, and 6 takes sRemoteUserName. nBrovikUser 5 together
  // with bRemoteUser 1 also uses the remote name, so {5, 1, 1} gives DESK7 while {5, 1, 0} and {4,
  // 1, 1} fall back to the name for 1. Other values give "another user".
  const Case cases[] = {
      {0, 1, 0, "", "Talvik Pictrel 5"},
      {0, 2, 0, "", "Talvik Kestrane"},
      {0, 3, 0, "", "Talvik Merrowby"},
      {0, 4, 0, "", "Talvik Orvella"},
      {0, 5, 0, "", "Talvik Orvella Server"},
      {5, 1, 1, "DESK7", "DESK7"},  // the server's remote user holds it
      {5, 1, 0, "DESK7", "Talvik Pictrel 5"},
      {4, 1, 1, "DESK7", "Talvik Pictrel 5"},
      {0, 6, 0, "ANNA", "ANNA"},
      {0, 0, 0, "", "another user"},
      {0, 9, 0, "", "another user"},
      {0, -3, 0, "", "another user"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each row keeps keys from an earlier row out of the file.
    testing::TempDir dir;
    const auto control = dir.path() / "Control.ini";
    profile::write_int(control, "ScannerUser", "nBrovikUser", c.brovik_user);
    profile::write_int(control, "ScannerUser", "nTBrovikUser", c.tbrovik_user);
    profile::write_int(control, "ScannerUser", "bRemoteUser", c.remote);
    profile::write_string(control, "ScannerUser", "sRemoteUserName", c.remote_name);
    EXPECT_EQ(library_holder(control), c.holder) << c.brovik_user << "/" << c.tbrovik_user;
  }
  // With no Control.ini at all, the holder is named "another user".
  testing::TempDir empty;
  EXPECT_EQ(library_holder(empty.path() / "Control.ini"), "another user");
}

}  // namespace
}  // namespace talvik::orvella
