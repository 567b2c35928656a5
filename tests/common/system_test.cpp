/*
 * Exercises the process and system helpers: starting detached programs, their log files, failed
 * starts, the host name, executable and module paths, and the string table with its resource
 * library. The start tests pass the helper program, through environment variables, a report file
 * to write and a descriptor number to probe. They then poll for that report and check its four
 * fields for detachment and inherited descriptors. The resource library used here overrides string
 * 1 only.
 */
#include "common/system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "common/strings.h"
#include "test_support.h"

namespace talvik {
namespace {

// Reads whitespace-separated key and value pairs until extraction fails; a missing file gives an
// empty map, and a repeated key keeps its last value.
std::map<std::string, std::string> read_report(const std::filesystem::path& file) {
  std::map<std::string, std::string> report;
  std::ifstream in(file);
  for (std::string key, value; in >> key >> value;) report[key] = value;
  return report;
}

TEST(SystemTest, StartedProgramIsDetachedAndInheritsNothing) {
  const std::filesystem::path helper = COMMON_TEST_HELPER;
  // Both starters go through the same checks, each under a trace naming it.
  const struct {
    const char* name;
    std::function<bool()> start;
  } starters[] = {
      {"start_program", [&] { return start_program(helper); }},
      // The name found in PATH, as the help page's opener is.
      {"start_detached",
       [&] {
         const std::string path = ::getenv("PATH");
         ::setenv("PATH", ("/nonexistent:" + helper.parent_path().string()).c_str(), 1);
         // Only the bare file name is passed, so the start has to search PATH, skip the
         // nonexistent folder and find the helper; PATH is restored right after.
         const bool started = start_detached({helper.filename().string()});
         ::setenv("PATH", path.c_str(), 1);
         return started;
       }},
  };
  // A descriptor without close-on-exec, as a careless library might leave one,
  // numbered above 1024 where the limit allows.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // The soft limit is raised to 2048 only if the hard limit allows it, so that descriptor 2000 can
  // exist.
  if (files.rlim_cur < 2048 && files.rlim_max >= 2048) {
    files.rlim_cur = 2048;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  for (const auto& starter : starters) {
    SCOPED_TRACE(starter.name);
    test::TempDir dir;
    const auto report = dir.path() / "report";
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // With a limit of 2048 the leaked copy becomes descriptor 2000; otherwise the plain descriptor
    // is probed.
    const int leaked = files.rlim_cur >= 2048 ? ::dup2(opened, 2000) : opened;
    ASSERT_GE(leaked, 0);
    ::setenv("COMMON_HELPER_REPORT", report.c_str(), 1);
    ::setenv("COMMON_HELPER_PROBE_FD", std::to_string(leaked).c_str(), 1);
    // The variables are set only around the start, so the child inherits them and later tests do
    // not.
    const bool started = starter.start();
    ::unsetenv("COMMON_HELPER_REPORT");
    ::unsetenv("COMMON_HELPER_PROBE_FD");
    ::close(leaked);
    ::close(opened);
    ASSERT_TRUE(started);
    // The detached child runs on its own, so this polls up to 100 × 50 ms, or five seconds, for
    // its report.
    for (int i = 0; i < 100 && !std::filesystem::exists(report); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto fields = read_report(report);
    ASSERT_EQ(fields.size(), 4u);
    // A parent other than this process shows the program was detached from us.
    EXPECT_NE(fields["ppid"], std::to_string(::getpid()));
    EXPECT_NE(fields["session"], std::to_string(::getsid(0))) << "a session of its own";
    EXPECT_EQ(fields["stdin"], "/dev/null");
    // "0" means the probed descriptor was not open in the started program.
    EXPECT_EQ(fields["inherited"], "0");
  }
}

// A program started with a log writes both streams there, appended; a log
// grown past its bound moves aside first.
TEST(SystemTest, AStartedProgramWritesIntoItsLog) {
  test::TempDir dir;
  const auto log = dir.path() / "Hallbeck.log";
  // The existing "earlier" line shows the new output is appended, not written over.
  std::ofstream(log) << "earlier\n";
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      std::stringstream content;
      content << std::ifstream(log).rdbuf();
      if (content.str().find(text) != std::string::npos) return content.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On a time-out the result names the missing text, so the failed EXPECT shows what never
    // arrived.
    return std::string("(no ") + text + ")";
  };
  ASSERT_TRUE(start_detached({"/bin/sh", "-c", "echo to-out; echo to-err >&2"}, log));
  EXPECT_EQ(wait_for("to-err"), "earlier\nto-out\nto-err\n");
  // This pushes the log past a million bytes, so the next start moves it to Hallbeck.log.old and
  // begins a fresh log.
  std::ofstream(log, std::ios::app) << std::string(1100000, 'x') << "\n";
  ASSERT_TRUE(start_detached({"/bin/sh", "-c", "echo fresh"}, log));
  EXPECT_EQ(wait_for("fresh"), "fresh\n");
  EXPECT_GT(std::filesystem::file_size(log.string() + ".old"), 1000000u);
}

TEST(SystemTest, AProgramThatCannotStartIsReported) {
  test::TempDir dir;
  EXPECT_FALSE(start_program(dir.path() / "Dunmere"));
  EXPECT_FALSE(start_detached({(dir.path() / "Dunmere").string(), "--help"}));
  // The process id in the name makes a match on PATH unlikely.
  EXPECT_FALSE(start_detached({"talvik-no-such-program-" + std::to_string(::getpid())}));
  // Present but not executable: only the exec itself fails.
  std::ofstream(dir.path() / "plain") << "text\n";
  EXPECT_FALSE(start_detached({(dir.path() / "plain").string()}));
  // An empty argument list has no program to run and must fail.
  EXPECT_FALSE(start_detached({}));
}

TEST(SystemTest, ComputerNameIsTheHostNameCut) {
  char host[256] = {};
  // Passing one byte less than the buffer keeps the final zero byte, so host stays terminated even
  // if cut.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string name = computer_name();
  EXPECT_LE(name.size(), 31u);
  // For example, a 40-character host name gives its first 31 characters.
  EXPECT_EQ(name, std::string(host).substr(0, 31));
}

TEST(SystemTest, PathsOfExecutableAndModules) {
  EXPECT_EQ(executable_path().filename(), "common_tests");
  // The address of a function in the test binary must map back to the executable itself.
  EXPECT_EQ(module_path(reinterpret_cast<const void*>(&read_report)), executable_path());
  Module resources;
  ASSERT_TRUE(resources.load(COMMON_TEST_RESOURCES));
  const void* lookup = resources.symbol("ResourceString");
  ASSERT_NE(lookup, nullptr);
  // The expected value is canonicalised because module_path gives the resolved path of the
  // library.
  EXPECT_EQ(module_path(lookup), std::filesystem::canonical(COMMON_TEST_RESOURCES));
  EXPECT_EQ(resources.symbol("NoSuchExport"), nullptr);
  Module moved = std::move(resources);
  // A moved-from Module no longer counts as loaded, so only `moved` will release the library.
  EXPECT_FALSE(resources.loaded());
  EXPECT_TRUE(moved.loaded());
}

TEST(StringTableTest, ResourceLibraryOverridesBuiltInStrings) {
  StringTable table{{1, "One"}, {2, "Two"}};
  EXPECT_EQ(table.get(1), "One");
  // A failed load leaves the built-in strings in place.
  EXPECT_FALSE(table.load_resources("/nonexistent/OrvellaRes.so"));
  EXPECT_EQ(table.get(1), "One");
  ASSERT_TRUE(table.load_resources(COMMON_TEST_RESOURCES));
  EXPECT_EQ(table.get(1), "Eins");
  EXPECT_EQ(table.get(2), "Two") << "strings the library lacks come from the built-in table";
  // Id 3 is in neither the table nor the library, so the result is empty.
  EXPECT_EQ(table.get(3), "");
}

TEST(StringTableTest, FormatHandlesLongTexts) {
  EXPECT_EQ(format("%s is used by %d", "Scanner", 5), "Scanner is used by 5");
  const std::string long_text(5000, 'x');
  // 5000 characters plus two brackets is 5002, so long output is not cut at a fixed length.
  EXPECT_EQ(format("[%s]", long_text.c_str()).size(), 5002u);
}

}  // namespace
}  // namespace talvik
