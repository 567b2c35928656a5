/*
 * Checks NamedEvent as a name held by one holder at a time. exists() reports a name only while a
 * holder keeps it, and never creates it. A second create() of the name fails until the holder
 * closes it, exits or is killed, and moving the holder keeps the name held. The hold-event helper
 * is the other process: it prints "ready" when it holds the name or "taken" when it does not, and
 * keeps it until its standard input closes.
 */
#include "common/named_event.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace talvik {
namespace {

TEST(NamedEventTest, ExistsExactlyWhileHeld) {
  const std::string name = test::unique_name("event");
  EXPECT_FALSE(NamedEvent::exists(name));
  NamedEvent event;
  ASSERT_TRUE(event.create(name));
  EXPECT_TRUE(event.held());
  EXPECT_TRUE(NamedEvent::exists(name));
  NamedEvent second;
  EXPECT_FALSE(second.create(name));
  // The move carries the hold over; the name stays held until close() on the object that received
  // it.
  NamedEvent moved = std::move(event);
  EXPECT_TRUE(NamedEvent::exists(name));
  moved.close();
  EXPECT_FALSE(NamedEvent::exists(name));
  EXPECT_TRUE(second.create(name));
}

TEST(NamedEventTest, TestingNeverCreates) {
  const std::string name = test::unique_name("event");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(NamedEvent::exists(name));
  NamedEvent event;
  EXPECT_TRUE(event.create(name));
}

TEST(NamedEventTest, SeenFromAnotherProcessAndGoneWhenItExits) {
  const std::string name = test::unique_name("event");
  test::Helper holder({"hold-event", name});
  ASSERT_EQ(holder.read_line(), "ready");
  EXPECT_TRUE(NamedEvent::exists(name));
  NamedEvent mine;
  EXPECT_FALSE(mine.create(name));
  holder.close_stdin();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_FALSE(NamedEvent::exists(name));
  EXPECT_TRUE(mine.create(name));
}

TEST(NamedEventTest, GoneWhenTheHolderIsKilled) {
  const std::string name = test::unique_name("event");
  test::Helper holder({"hold-event", name});
  ASSERT_EQ(holder.read_line(), "ready");
  ASSERT_TRUE(NamedEvent::exists(name));
  ::kill(holder.pid(), SIGKILL);
  // A process killed by SIGKILL waits to -1, so the name disappearing shows the hold ends with the
  // process even without a clean exit.
  EXPECT_EQ(holder.wait(), -1);
  EXPECT_FALSE(NamedEvent::exists(name));
}

TEST(NamedEventTest, HolderInAnotherProcessIsRefusedWhenWeHoldIt) {
  const std::string name = test::unique_name("event");
  NamedEvent event;
  ASSERT_TRUE(event.create(name));
  test::Helper second({"hold-event", name});
  EXPECT_EQ(second.read_line(), "taken");
}

}  // namespace
}  // namespace talvik
