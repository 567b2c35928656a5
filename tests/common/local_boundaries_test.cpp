// Other users on one PC: who reaches our windows, and whose names count. The
// helper runs as another user through setpriv, so these tests need root.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/local_trust.h"
#include "common/main_loop.h"
#include "common/named_event.h"
#include "common/system.h"
#include "common/window_link.h"
#include "test_support.h"

namespace talvik {
namespace {

// The folder is chowned to these ids, and the setpriv arguments in kUsers put the helper inside or
// outside them.
constexpr uid_t kService = 60000;  // owns the settings folder
constexpr gid_t kGroup = 60100;    // the folder's group: the people allowed
constexpr uint32_t kPostedId = WM_USER + 1;
constexpr uint32_t kSentId = WM_USER + 2;

struct User {
  const char* who;
  uid_t uid;
  std::vector<std::string> setpriv;
  bool trusted;
};

// An outsider with no groups is untrusted; a user trusted only through the supplementary group
// 60100 counts; the folder's owner counts even with another primary group and no groups. "--" ends
// setpriv's options.
const std::vector<User> kUsers = {
    {"outsider", 65534, {"--reuid=65534", "--regid=65534", "--clear-groups", "--"}, false},
    {"member of the group", 60001, {"--reuid=60001", "--regid=60001", "--groups=60100", "--"}, true},
    {"owner of the folder", kService, {"--reuid=60000", "--regid=60002", "--clear-groups", "--"}, true},
};

class LocalBoundariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // chown to another owner and setpriv both need root, so without it every test is skipped.
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
      GTEST_SKIP() << "needs root and setpriv to run a helper as another user";
    ASSERT_EQ(::chown(folder_.path().c_str(), kService, kGroup), 0);
    local_trust::set_settings_folder(folder_.path());
  }
  // Points trust back at the executable's folder so that later tests do not depend on this
  // temporary folder.
  void TearDown() override { local_trust::set_settings_folder(executable_path().parent_path()); }

  test::TempDir folder_;
};

TEST_F(LocalBoundariesTest, OurWindowTakesRequestsOnlyFromTrustedUsers) {
  for (const User& user : kUsers) {
    SCOPED_TRACE(user.who);
    std::vector<Message> seen;
    const std::string title = test::unique_name("window");
    FunctionWindow window(
        [&](const Message& message) -> intptr_t {
          seen.push_back(message);
          return 0;
        },
        title);
    ASSERT_TRUE(window.publish());
    testing::internal::CaptureStderr();
    test::Helper poster({"post", title, std::to_string(kPostedId), "7", "0"}, {}, user.setpriv);
    // A post is answered once queued: the handler runs after that.
    run_until([&] { return poster.exited() && (!user.trusted || !seen.empty()); }, 10000);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(poster.read_line(), user.trusted ? "posted" : "refused");
    EXPECT_EQ(seen.size(), user.trusted ? 1u : 0u);
    // One line names the refused user.
    const std::string line = "(uid " + std::to_string(user.uid) + "): not allowed";
    // The refusal line must appear exactly when the poster is untrusted.
    EXPECT_EQ(log.find(line) != std::string::npos, !user.trusted) << log;
  }
}

TEST_F(LocalBoundariesTest, EventsHeldByUsersWeDoNotTrustDoNotCount) {
  for (const User& user : kUsers) {
    SCOPED_TRACE(user.who);
    const std::string name = test::unique_name("event");
    test::Helper holder({"hold-event", name}, {}, user.setpriv);
    ASSERT_EQ(holder.read_line(), "ready");
    testing::internal::CaptureStderr();
    // An event held by an untrusted user reads as absent and as having no holder.
    EXPECT_EQ(NamedEvent::exists(name), user.trusted);
    EXPECT_EQ(NamedEvent::holder(name), user.trusted ? std::optional<uid_t>(user.uid) : std::nullopt);
    NamedEvent ours;
    // Creating succeeds exactly when the current holder is untrusted.
    EXPECT_EQ(ours.create(name), !user.trusted);
    const std::string log = testing::internal::GetCapturedStderr();
    if (!user.trusted) {
      // Held by us now, under an alternate that every test of the name finds.
      EXPECT_EQ(NamedEvent::holder(name), std::optional<uid_t>(0));
      NamedEvent second;
      EXPECT_FALSE(second.create(name));
      EXPECT_NE(log.find("(uid 65534), a user this program does not trust"), std::string::npos) << log;
    }
  }
}

TEST_F(LocalBoundariesTest, TitleTakenByAnOutsiderNeitherReceivesNorBlocks) {
  const std::string title = test::unique_name("window");
  // kUsers[0] is the outsider, so the squatting window belongs to an untrusted user.
  test::Helper squatter({"window", title}, {}, kUsers[0].setpriv);
  ASSERT_EQ(squatter.read_line(), "ready");
  EXPECT_FALSE(window_exists(title));
  EXPECT_EQ(send_to_window(title, kSentId, 1, 2), std::nullopt);
  // The squatter's window counts as no window at all, not as a refusal.
  EXPECT_EQ(last_delivery(), Delivery::no_window);

  FunctionWindow ours([](const Message& message) -> intptr_t { return 1000 + message.wparam; }, title);
  ASSERT_TRUE(ours.publish());
  // No setpriv list: the sender runs as the test's own user.
  test::Helper sender({"send", title, std::to_string(kSentId), "5", "0"});
  ASSERT_TRUE(run_until([&] { return sender.exited(); }, 10000));
  // Ours answered, not the squatter's (which would answer 15).
  EXPECT_EQ(sender.read_line(), "1005");
}

}  // namespace
}  // namespace talvik
