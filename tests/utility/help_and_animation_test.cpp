// Help through the desktop's registered handler (a stand-in handler records
// its command line), and the AVI reader and writer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sharing_utility/avi.h"
#include "sharing_utility/help_launcher.h"
#include "temp_dir.h"

namespace talvik::orvella {
namespace {

namespace fs = std::filesystem;

// Points the XDG variables into a temporary folder for one test.
class XdgSandbox {
 public:
  // Each variable's earlier value, or its absence, is saved before it is overwritten so the
  // destructor can put back exactly what was there. The two DIRS variables point at folders that
  // are never created, so no system-wide mimeapps.list or desktop file enters the lookup.
  XdgSandbox() {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::create_directories(config());
    fs::create_directories(applications());
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_.path() / "no-config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir_.path() / "no-data").c_str(), 1);
  }
  ~XdgSandbox() {
    // A variable that was unset before the test is unset again rather than left set to an empty
    // string.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  fs::path config() const { return dir_.path() / "config"; }
  fs::path applications() const { return dir_.path() / "data" / "applications"; }
  const fs::path& root() const { return dir_.path(); }

  // A handler script that writes its arguments, one a line, to `record`.
  void register_handler(const std::string& id, const std::string& exec_arguments, const fs::path& record) {
    // The script writes to a .tmp file and then moves it over the record, so the record only
    // appears once it is complete and wait_for_file never reads half a command line.
    const fs::path script = root() / "handler.sh";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << record << ".tmp\nmv "
                          << record << ".tmp " << record << "\n";
    // owner_all includes execute, which the desktop entry needs because its Exec line runs the
    // script directly.
    fs::permissions(script, fs::perms::owner_all);
    // The [Desktop Action other] group carries a second Exec line, so the lookup must take Exec
    // from the [Desktop Entry] group to reach the recorder.
    std::ofstream(applications() / id)
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" << script.string() << "\" "
        << exec_arguments << "\n[Desktop Action other]\nExec=false\n";
    // Added Associations and the text/html default name other.desktop, and the http default lists
    // missing.desktop before the id. The test expects the id, so the missing entry is skipped and
    // only the http scheme default counts.
    std::ofstream(config() / "mimeapps.list")
        << "[Added Associations]\nx-scheme-handler/http=other.desktop;\n"
        << "[Default Applications]\ntext/html=other.desktop\nx-scheme-handler/http=missing.desktop;" << id
        << "\n";
  }

 private:
  static constexpr const char* kNames[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS",
                                           "XDG_DATA_DIRS"};
  testing::TempDir dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Polls up to 500 times at 10 ms, about five seconds, because the handler script runs in its own
// process.
bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 500 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(file);
}

TEST(Help, OpensThePageThroughTheRegisteredHandler) {
  XdgSandbox xdg;
  const fs::path record = xdg.root() / "command-line";
  // %u in the Exec arguments is replaced by the page's URL, and --new-window passes through as its
  // own argument.
  xdg.register_handler("recorder.desktop", "--new-window %u", record);
  const fs::path folder = xdg.root() / "my app";
  EXPECT_EQ(registered_http_handler(), "recorder.desktop");
  show_help(folder);
  ASSERT_TRUE(wait_for_file(record));
  // The space in "my app" is escaped as %20 in the URL, and Help/Orvella_Help/Orvella.htm is
  // appended to the folder.
  EXPECT_EQ(read_file(record),
            "--new-window\nfile://" + xdg.root().string() + "/my%20app/Help/Orvella_Help/Orvella.htm\n");
}

TEST(Help, CommandLineFromExecLine) {
  const fs::path page = "/app/Help/Orvella_Help/Orvella.htm";
  struct Case {
    const char* exec;
    std::vector<std::string> command;
  };
  // %u and %U give a file URL, %F gives the plain path and %i gives nothing. %% becomes a single %
  // and escaped quotes inside quotes are undone. An unterminated quote or an empty line gives an
  // empty command.
  const Case cases[] = {
      {"browser %u", {"browser", "file:///app/Help/Orvella_Help/Orvella.htm"}},
      {"browser %F --x", {"browser", page.string(), "--x"}},
      {"browser", {"browser", page.string()}},  // no field code: the page is appended
      {"\"/opt/My Browser/run\" %i %U", {"/opt/My Browser/run", "file:///app/Help/Orvella_Help/Orvella.htm"}},
      {"sh -c \"echo \\\"%%\\\"\"", {"sh", "-c", "echo \"%\"", page.string()}},
      {"browser \"unterminated", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(help_command(c.exec, page), c.command) << c.exec;
}

TEST(Help, FallsBackToXdgOpen) {
  XdgSandbox xdg;
  // The fresh sandbox has no mimeapps.list, so no handler is found and the command is xdg-open
  // with the plain path.
  EXPECT_FALSE(registered_http_handler().has_value());
  EXPECT_EQ(help_command_for("/p.htm"), (std::vector<std::string>{"xdg-open", "/p.htm"}));
  // A registered id whose desktop file is missing counts as none.
  std::ofstream(xdg.config() / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=gone.desktop\n";
  EXPECT_EQ(help_command_for("/p.htm"), (std::vector<std::string>{"xdg-open", "/p.htm"}));
}

avi::Frames sample_frames(uint32_t width, uint32_t height, int count) {
  avi::Frames frames;
  frames.width = width;
  frames.height = height;
  frames.interval_us = 50000;
  // Palette entry i packs red i, green 255-i and blue i/2 as 0xRRGGBB; for example, entry 1 is
  // 0x01FE00.
  for (uint32_t i = 0; i < 256; ++i) frames.palette[i] = (i << 16) | ((255 - i) << 8) | (i / 2);
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> pixels(width * height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x)
        pixels[y * width + x] = static_cast<uint8_t>(x < 300 ? (y * 7 + f) : 9);
    }
    frames.frames.push_back(pixels);
  }
  return frames;
}

TEST(Animation, WrittenFramesReadBack) {
  for (uint32_t compression : {avi::kCompressionNone, avi::kCompressionRle8}) {
    for (uint32_t width : {1u, 7u, 80u, 600u}) {  // odd strides and runs longer than 255
      const avi::Frames frames = sample_frames(width, 5, 3);
      const auto animation = avi::Animation::parse(avi::write(frames, compression));
      ASSERT_TRUE(animation) << compression << " " << width;
      EXPECT_EQ(animation->frame_count(), 3u);
      EXPECT_EQ(animation->width(), width);
      EXPECT_EQ(animation->frame_interval_us(), 50000u);
      for (size_t f = 0; f < 3; ++f) {
        const auto image = animation->frame(f);
        ASSERT_TRUE(image);
        for (size_t p = 0; p < image->pixels.size(); ++p) {
          // Every read-back pixel must be its palette colour with alpha forced to 0xFF, for both
          // compressions.
          ASSERT_EQ(image->pixels[p], 0xFF000000u | frames.palette[frames.frames[f][p]]) << f << " " << p;
        }
      }
    }
  }
}

TEST(Animation, DamagedFilesAreRefused) {
  const auto good = avi::write(sample_frames(16, 8, 2), avi::kCompressionRle8);
  ASSERT_TRUE(avi::Animation::parse(good));
  // Parsing may accept or refuse a truncated file; only decoding of whatever frames it reports is
  // exercised.
  for (size_t cut : {size_t{0}, size_t{11}, size_t{100}, good.size() / 2}) {
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto animation = avi::Animation::parse(truncated);
    if (animation) {
      for (size_t f = 0; f < animation->frame_count(); ++f) animation->frame(f);  // must stay in bounds
    }
  }
  // Every byte flipped in turn: never a read outside the file (run under ASan in CI).
  for (size_t i = 0; i < good.size(); i += 3) {
    std::vector<uint8_t> damaged = good;
    damaged[i] ^= 0xFF;
    if (auto animation = avi::Animation::parse(damaged)) {
      for (size_t f = 0; f < animation->frame_count(); ++f) animation->frame(f);
    }
  }
  std::vector<uint8_t> huge = good;
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;  // RIFF size beyond the file: cut to the file
  EXPECT_TRUE(avi::Animation::parse(huge));
  // A file that cannot be opened yields an empty result rather than an animation.
  EXPECT_FALSE(avi::Animation::open("/nonexistent/RefreshIcon.avi"));
}

TEST(Animation, ShippedFileIsRle8AndPlays) {
  // The icon shipped under ORVELLA_APP_DIR must be RLE8 with at least two frames whose pixels
  // differ, so it actually animates.
  const auto animation = avi::Animation::open(fs::path(ORVELLA_APP_DIR) / "RefreshIcon.avi");
  ASSERT_TRUE(animation);
  EXPECT_EQ(animation->compression(), avi::kCompressionRle8);
  EXPECT_GT(animation->frame_count(), 1u);
  EXPECT_NE(animation->frame(0)->pixels, animation->frame(1)->pixels);
}

}  // namespace
}  // namespace talvik::orvella
