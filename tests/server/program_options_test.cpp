// --help and --version of every program: the text on standard output, exit
// status 0, and nothing started (the application folder stays as it was).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome run(const fs::path& program, const char* option) {
  // `timeout` ends a program that started serving instead of answering.
  const std::string command = "timeout 10 '" + program.string() + "' " + option + " 2>/dev/null";
  Outcome result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Every file of the folder with its modification time and size.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    files[entry.path().string()] = std::to_string(info.st_mtim.tv_sec) + "." +
                                   std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_size);
  }
  return files;
}

TEST(ProgramOptions, EveryProgramAnswersHelpAndVersionWithoutStarting) {
  const fs::path app = TALVIK_APP_DIR;
  struct Program {
    const char* path;   // in the application folder
    const char* name;   // as --version names it
    const char* usage;  // how --help begins
  };
  const Program programs[] = {
      {"Hallbeck", "Hallbeck", "Usage: Hallbeck"},
      {"Orvella", "Orvella", "Usage: Orvella"},
      {"Dunmere", "Dunmere", "Usage: Dunmere"},
      {"Scan/scan", "scan", "usage: scan"},
      {"tools/dunmere-handoff", "dunmere-handoff", "Hands a text to the message relay"},
  };
  const auto before = snapshot(app);
  int found = 0;
  for (const Program& p : programs) {
    SCOPED_TRACE(p.path);
    const fs::path program = app / p.path;
    if (!fs::exists(program)) {
      // The Qt programs exist only where the GUI is built.
      EXPECT_TRUE(std::string(p.path) == "Orvella" || std::string(p.path) == "Dunmere");
      continue;
    }
    ++found;
    const Outcome help = run(program, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind(p.usage, 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
    const Outcome version = run(program, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string(p.name) + " (Talvik scanner sharing) " TALVIK_PROJECT_VERSION "\n");
  }
  EXPECT_GE(found, 3);
  EXPECT_EQ(snapshot(app), before) << "a program wrote into its folder: it started";
}

}  // namespace
