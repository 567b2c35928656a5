// The preset messages of Vmsg.ini as both programs read them: damaged and
// large files are read whole, once, and quickly.
#include "common/preset_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "common/profile.h"
#include "test_support.h"

namespace talvik {
namespace {

using namespace std::chrono_literals;

// `filler` lines of another section first: a reader that reread the file for
// every key would take a thousand times as long as one pass over it.
std::string presets_file(const std::string& count, int presets, int filler) {
  std::string text = "[Other]\n";
  for (int i = 0; i < filler; ++i) text += "Key" + std::to_string(i) + "=" + std::string(400, 'f') + "\n";
  text += "[Message]\nCount=" + count + "\n";
  for (int i = 0; i < presets; ++i) text += "Msg" + std::to_string(i) + "=preset " + std::to_string(i) + "\n";
  return text;
}

TEST(PresetMessages, DamagedAndLargeFilesAreReadQuickly) {
  const struct {
    const char* name;
    std::string file;  // empty: no file
    size_t expected_count;
    int presets;  // the first entries that read "preset i"; the rest read empty
  } cases[] = {
      {"no file", "", 0, 0},
      {"negative count", presets_file("-5", 2, 0), 0, 0},
      {"count beyond int", presets_file("2147483647", 2, 0), kMaxPresets, 2},
      {"count beyond the bound, large file", presets_file("5000", 1000, 20000), kMaxPresets, 1000},
      {"missing keys read empty", presets_file("3", 2, 0), 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto vmsg = dir.path() / "Vmsg.ini";
    if (!c.file.empty()) std::ofstream(vmsg) << c.file;
    auto start = std::chrono::steady_clock::now();
    profile::read_int(vmsg, "Message", "Count", 0);
    const auto one_pass = std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    const std::vector<std::string> presets = read_presets(vmsg);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20 * one_pass + 100ms);
    ASSERT_EQ(presets.size(), c.expected_count);
    for (size_t i = 0; i < presets.size(); ++i) {
      ASSERT_EQ(presets[i], static_cast<int>(i) < c.presets ? "preset " + std::to_string(i) : "") << i;
    }
  }
}

}  // namespace
}  // namespace talvik
