// The program's start-up as a process: single instance, the library held by
// another process, the library or an export missing, and the holder entry.
// Each run uses a copy of the program in a folder of its own.
#include "sharing_utility/startup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/named_event.h"
#include "common/profile.h"
#include "own_names.h"
#include "temp_dir.h"

extern char** environ;

namespace talvik::orvella {
namespace {

namespace fs = std::filesystem;
namespace profile = talvik::profile;
using namespace std::chrono_literals;

class Program {
 public:
  // `folder` (when given) is the working folder, where standard output goes
  // to the file "output".
  // `extra_env` ("NAME=value") goes on top of the test's environment.
  Program(const fs::path& executable, const fs::path& log, std::vector<std::string> args = {},
          const fs::path& folder = {}, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('=') + 1);
      // getenv() takes the first entry of a name: the extra ones replace the test's.
      bool replaced = false;
      for (const std::string& extra : extra_env) replaced = replaced || extra.rfind(name, 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    env.push_back("TALVIK_MESSAGE_LOG=" + log.string());
    // An empty script: every box takes its default answer instead of waiting.
    const fs::path script = log.parent_path() / "no-answers";
    if (!fs::exists(script)) std::ofstream(script).flush();
    env.push_back("TALVIK_MESSAGE_SCRIPT=" + script.string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = executable.string();
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "output", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exit_code(0ms)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code once the program has ended within `timeout`.
  std::optional<int> exit_code(std::chrono::milliseconds timeout) {
    if (code_) return code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(ORVELLA_EXE, dir.path() / "Orvella");
    fs::create_directories(dir.path() / "scanners");
  }
  fs::path log() const { return dir.path() / "messages.log"; }
  void add_library(const fs::path& file) { fs::copy_file(file, dir.path() / "scanners" / "TBrovik32.so"); }

  testing::TempDir dir;
};

constexpr const char* kCaption = "Talvik Orvella Scanner Sharing Utility\t";

TEST_F(StartupTest, SecondInstanceShowsMessage136) {
  talvik::NamedEvent first;
  ASSERT_TRUE(first.create(kUtilityEvent));
  Program program(dir.path() / "Orvella", log());
  EXPECT_EQ(program.exit_code(10s), 1);
  EXPECT_EQ(read_file(log()), std::string(kCaption) + "Talvik Orvella is already running!\n");
}

TEST_F(StartupTest, LibraryInUseNamesTheHolder) {
  talvik::NamedEvent library;
  ASSERT_TRUE(library.create(kLibraryInUseEvent));
  profile::write_int(dir.path() / "Control.ini", "ScannerUser", "nBrovikUser", 5);
  profile::write_int(dir.path() / "Control.ini", "ScannerUser", "nTBrovikUser", 1);
  profile::write_int(dir.path() / "Control.ini", "ScannerUser", "bRemoteUser", 1);
  profile::write_string(dir.path() / "Control.ini", "ScannerUser", "sRemoteUserName", "DESK7");
  Program program(dir.path() / "Orvella", log());
  EXPECT_EQ(program.exit_code(10s), 1);
  EXPECT_EQ(
      read_file(log()),
      std::string(kCaption) + "The scanner is currently being used by DESK7. \\nPlease try again later.\n");
  // Its own event is gone with it: the next start finds no first instance.
  EXPECT_FALSE(talvik::NamedEvent::exists(kUtilityEvent));
}

TEST_F(StartupTest, MissingLibraryShowsMessage131) {
  Program program(dir.path() / "Orvella", log());
  EXPECT_EQ(program.exit_code(10s), 1);
  EXPECT_EQ(read_file(log()), std::string(kCaption) + "TCP Scanner Manager (TBrovik32.DLL) is missing.\n");
  EXPECT_FALSE(fs::exists(dir.path() / "Control.ini"));
}

TEST_F(StartupTest, MissingExportEndsSilently) {
  // A loadable library without the discovery exports: the program's own
  // executable code is no use, so take the small libdl stub beside the C
  // library this test runs with (a second C library would upset a
  // sanitizer's runtime).
  Dl_info c_library{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlopen), &c_library), 0);
  add_library(fs::path(c_library.dli_fname).parent_path() / "libdl.so.2");
  Program program(dir.path() / "Orvella", log());
  EXPECT_EQ(program.exit_code(10s), 1);
  EXPECT_EQ(read_file(log()), "");
  EXPECT_FALSE(fs::exists(dir.path() / "Control.ini"));
}

TEST_F(StartupTest, RunningUtilityHoldsTheLibraryAndItsEvent) {
  add_library(TBROVIK32);
  Program program(dir.path() / "Orvella", log());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (profile::read_int(dir.path() / "Control.ini", "ScannerUser", "nTBrovikUser", 0) != 4 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(profile::read_int(dir.path() / "Control.ini", "ScannerUser", "nTBrovikUser", 0), 4);
  EXPECT_TRUE(talvik::NamedEvent::exists(kUtilityEvent));
  EXPECT_TRUE(talvik::NamedEvent::exists(kLibraryInUseEvent));
  EXPECT_EQ(program.exit_code(0ms), std::nullopt);

  Program second(dir.path() / "Orvella", dir.path() / "second.log");
  EXPECT_EQ(second.exit_code(10s), 1);
  EXPECT_EQ(read_file(dir.path() / "second.log"),
            std::string(kCaption) + "Talvik Orvella is already running!\n");
  EXPECT_EQ(program.exit_code(0ms), std::nullopt);  // the first one is untouched
}

TEST_F(StartupTest, DamagedPresetCountStillStartsQuicklyAndListsThePresets) {
  add_library(TBROVIK32);
  profile::write_int(dir.path() / "Orvella.ini", "TimeOut", "UDP", 100);  // nobody answers here
  std::ofstream(dir.path() / "Vmsg.ini")
      << "[Message]\nCount=2147483647\nMsg0=Scan is done\nMsg1=Come here\n";
  // The utility's own start-up and main dialog, printing the preset list once shown.
  const auto start = std::chrono::steady_clock::now();
  Program program(LAN_AGENT, log(), {"presets"}, dir.path());
  EXPECT_EQ(program.exit_code(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  const std::string output = read_file(dir.path() / "output");
  EXPECT_NE(output.find("PRESET Scan is done\n"), std::string::npos) << output;
  EXPECT_NE(output.find("PRESET Come here\n"), std::string::npos) << output;
}

// The utility in German: the catalog beside the program, chosen by the
// locale, translates the dialog's texts, the numbered strings and the boxes.
TEST_F(StartupTest, InAGermanLocaleTheUtilitySpeaksGerman) {
  fs::create_directories(dir.path() / "translations");
  fs::copy_file(fs::path(ORVELLA_APP_DIR) / "translations" / "orvella_de.qm",
                dir.path() / "translations" / "orvella_de.qm");
  const std::vector<std::string> german{"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=de_DE.UTF-8"};
  // A box of the start-up, from the numbered strings.
  Program refused(dir.path() / "Orvella", log(), {}, {}, german);
  EXPECT_EQ(refused.exit_code(10s), 1);
  EXPECT_EQ(read_file(log()),
            "Talvik Orvella – Scanner gemeinsam nutzen\tDie TCP-Scannerverwaltung (TBrovik32.DLL) fehlt.\n");

  // The main dialog: its title and buttons.
  add_library(TBROVIK32);
  profile::write_int(dir.path() / "Orvella.ini", "TimeOut", "UDP", 100);  // nobody answers here
  fs::create_directories(SCREENSHOT_DIR);
  Program program(LAN_AGENT, dir.path() / "agent.log", {"texts", SCREENSHOT_DIR "/main_dialog_german.png"},
                  dir.path(), german);
  EXPECT_EQ(program.exit_code(10s), 0);
  const std::string output = read_file(dir.path() / "output");
  EXPECT_NE(output.find("TITLE Talvik Orvella – Scanner gemeinsam nutzen\n"), std::string::npos) << output;
  for (const char* button :
       {"Freigabe...", "Als Standard festlegen", "Aktualisieren", "Senden", "Hilfe", "Schließen"})
    EXPECT_NE(output.find("BUTTON " + std::string(button) + "\n"), std::string::npos) << button << "\n"
                                                                                      << output;

  // Without the catalog for the language, English.
  Program english(LAN_AGENT, dir.path() / "agent.log", {"texts"}, dir.path(),
                  {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=fr_FR.UTF-8"});
  EXPECT_EQ(english.exit_code(10s), 0);
  EXPECT_NE(read_file(dir.path() / "output").find("BUTTON Refresh\n"), std::string::npos);
}

}  // namespace
}  // namespace talvik::orvella

int main(int argc, char** argv) {
  talvik::orvella::testing::use_own_names();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
