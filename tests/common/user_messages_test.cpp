// The message sinks run in the helper process: the sink is chosen once per
// process from its environment.
#include "common/user_messages.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace talvik {
namespace {

// Reads with getline, so newlines are dropped. A file that cannot be opened gives an empty vector,
// which then fails the comparison instead of throwing.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Collects the helper's output lines until read_line yields no value.
std::vector<std::string> output_of(test::Helper& helper) {
  std::vector<std::string> lines;
  while (auto line = helper.read_line()) lines.push_back(*line);
  return lines;
}

TEST(UserMessagesTest, ScriptAnswersInOrderAndEverythingIsLogged) {
  test::TempDir dir;
  const auto script = dir.path() / "script";
  const auto log = dir.path() / "messages.log";
  // The script supplies the answers in order. The line starting with # is skipped, "text 5" does
  // not fit its question, and 70000 fails port validation, so the port is asked again and gets
  // 4000.
  std::ofstream(script) << "cancel\ntext 5\n# a comment\ntext 70000\ntext 4000\ncancel\nyes\n";
  test::Helper helper({"messages"},
                      {"TALVIK_MESSAGE_SCRIPT=" + script.string(), "TALVIK_MESSAGE_LOG=" + log.string()});
  const std::vector<std::string> answers{"cancel", "no", "text 4000", "cancelled", "yes", "ok", "cancelled"};
  EXPECT_EQ(output_of(helper), answers);
  EXPECT_EQ(helper.wait(), 0);
  // Each log line is a title and the text separated by a tab, with newlines written as \n. Prompts
  // for input start with ? and script or validation notices start with !.
  const std::vector<std::string> logged{
      "First\tline 1\\nline 2",
      "Second\tShare?",
      "!script\tanswer \"text 5\" does not fit; default taken",
      "?Port\tEnter the port",
      "!validation\tEnter a port from 1 to 65535",
      "?Port\tEnter the port",
      "Third\tSure?",
      "Fourth\tDone",
      "?Port\tEnter the port",
  };
  EXPECT_EQ(lines_of(log), logged);
}

TEST(UserMessagesTest, HeadlessTakesDefaultsAndCancelsQuestions) {
  test::TempDir dir;
  const auto log = dir.path() / "messages.log";
  test::Helper helper({"messages"}, {"TALVIK_MESSAGE_LOG=" + log.string()});
  // With no script, every answer is either a default or a cancel.
  const std::vector<std::string> answers{"ok", "no", "cancelled", "cancelled", "no", "ok", "cancelled"};
  EXPECT_EQ(output_of(helper), answers);
  EXPECT_EQ(helper.wait(), 0);
  // All seven messages are still logged without a script.
  EXPECT_EQ(lines_of(log).size(), 7u);
}

}  // namespace
}  // namespace talvik
