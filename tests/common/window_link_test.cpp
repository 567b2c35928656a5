/*
 * Tests window messaging between processes by window title. A helper process hosts a titled
 * window, and the tests post, send and copy data to it, check that an unknown title fails without
 * writing to stderr, and check that the window disappears when its process exits. A FunctionWindow
 * published from this process must serve other processes and its own thread. The fixture starts
 * the helper and waits for its "ready" line before any call, so the title exists before it is
 * looked up.
 */
#include "common/window_link.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "common/main_loop.h"
#include "test_support.h"

namespace talvik {
namespace {

constexpr uint32_t kPostedId = WM_USER + 1;  // the helper prints these
constexpr uint32_t kSentId = WM_USER + 2;    // the helper answers wparam * 3 + lparam

// FNV-1a, 32 bits, with the usual offset basis and prime; it gives the value the helper's reply to
// copied bytes is compared against.
uint32_t fnv32(std::span<const uint8_t> bytes) {
  uint32_t hash = 2166136261u;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
  return hash;
}

class WindowLinkTest : public ::testing::Test {
 protected:
  void start_window_helper() {
    helper_ = std::make_unique<test::Helper>(std::vector<std::string>{"window", title_});
    ASSERT_EQ(helper_->read_line(), "ready");
  }
  std::string title_ = test::unique_name("window");
  std::unique_ptr<test::Helper> helper_;
};

TEST_F(WindowLinkTest, SendReturnsTheHandlersResult) {
  start_window_helper();
  EXPECT_TRUE(window_exists(title_));
  // The helper computes wparam * 3 + lparam: 1000 * 3 + 7 = 3007, and 5 * 3 + (-20) = -5, so a
  // negative lparam and a negative result both cross intact.
  EXPECT_EQ(send_to_window(title_, kSentId, 1000, 7), 3007);
  EXPECT_EQ(send_to_window(title_, kSentId, 5, -20), -5);
}

TEST_F(WindowLinkTest, PostArrivesInTheOtherProcess) {
  start_window_helper();
  EXPECT_TRUE(post_to_window(title_, kPostedId, 1104, 0));
  EXPECT_TRUE(post_to_window(title_, kPostedId, 1105, 25));
  EXPECT_EQ(helper_->read_line(), "post 1104 0");
  EXPECT_EQ(helper_->read_line(), "post 1105 25");
}

TEST_F(WindowLinkTest, CopyDataArrivesIntact) {
  start_window_helper();
  std::vector<uint8_t> record(1056);
  // The byte pattern i * 7 + 3 is truncated to 8 bits; zeroing the first byte checks that the copy
  // is not cut at a zero byte.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
  record[0] = 0;  // zero bytes inside must survive
  const auto result = send_copy_data(title_, 1, record);
  ASSERT_TRUE(result.has_value());
  // The expected reply is the hash with its top bit cleared, so it stays non-negative as an
  // intptr_t.
  EXPECT_EQ(*result, static_cast<intptr_t>(fnv32(record) & 0x7fffffff));
  EXPECT_EQ(helper_->read_line(), "copy 1 1056");
}

TEST_F(WindowLinkTest, OversizedCopyDataIsRefused) {
  start_window_helper();
  // One byte over 64 KiB gets no result, and a later send still returns 1 * 3 + 0 = 3 from the
  // same window.
  std::vector<uint8_t> too_big(64 * 1024 + 1);
  EXPECT_FALSE(send_copy_data(title_, 1, too_big).has_value());
  EXPECT_EQ(send_to_window(title_, kSentId, 1, 0), 3) << "the window still serves";
}

TEST_F(WindowLinkTest, UnknownTitleIsNotDeliveredSilently) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(window_exists(title_));
  EXPECT_FALSE(post_to_window(title_, kPostedId));
  EXPECT_FALSE(send_to_window(title_, kSentId).has_value());
  const uint8_t bytes[4] = {};
  EXPECT_FALSE(send_copy_data(title_, 1, bytes).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(WindowLinkTest, GoneWithItsProcess) {
  start_window_helper();
  ASSERT_TRUE(window_exists(title_));
  // Closing the helper's stdin ends it with status 0, after which its title is no longer found.
  helper_->close_stdin();
  EXPECT_EQ(helper_->wait(), 0);
  EXPECT_FALSE(window_exists(title_));
}

TEST_F(WindowLinkTest, OurWindowServesAnotherProcess) {
  std::vector<Message> seen;
  FunctionWindow window(
      [&](const Message& message) -> intptr_t {
        seen.push_back(message);
        return static_cast<intptr_t>(message.wparam) * 2;
      },
      title_);
  ASSERT_TRUE(window.publish());
  test::Helper poster({"post", title_, std::to_string(kPostedId), "1104", "9"});
  // A posted message reaches the handler only while this thread runs its loop, so run_until keeps
  // it running until the handler has seen one message or the limit passes.
  ASSERT_TRUE(run_until([&] { return !seen.empty(); }, 5000));
  EXPECT_EQ(seen[0].id, kPostedId);
  EXPECT_EQ(seen[0].wparam, 1104u);
  EXPECT_EQ(seen[0].lparam, 9);
  EXPECT_EQ(poster.read_line(), "posted");

  test::Helper sender({"send", title_, std::to_string(kSentId), "21", "0"});
  // The other process's send waits for this handler, which returns 21 * 2 = 42, so the loop must
  // keep running until that process exits; the process then prints the result.
  ASSERT_TRUE(run_until([&] { return sender.exited(); }, 5000));
  EXPECT_EQ(sender.read_line(), "42");
}

TEST_F(WindowLinkTest, TitleIsTakenOnlyOnce) {
  FunctionWindow first([](const Message&) -> intptr_t { return 0; }, title_);
  FunctionWindow second([](const Message&) -> intptr_t { return 0; }, title_);
  EXPECT_TRUE(first.publish());
  // The second publish of a title already taken fails, and another process that tries the same
  // title prints "taken".
  EXPECT_FALSE(second.publish());
  test::Helper other({"window", title_});
  EXPECT_EQ(other.read_line(), "taken");
}

TEST_F(WindowLinkTest, SendToOwnWindowDoesNotWaitOnItself) {
  FunctionWindow window(
      [](const Message& message) -> intptr_t { return static_cast<intptr_t>(message.lparam); }, title_);
  ASSERT_TRUE(window.publish());
  // The handler returns lparam. The send comes from the thread that owns the window and still gets
  // 77 back with no loop running, so it cannot be waiting for this thread.
  EXPECT_EQ(send_to_window(title_, kSentId, 0, 77), 77);
}

}  // namespace
}  // namespace talvik
