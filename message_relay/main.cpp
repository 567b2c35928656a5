// Dunmere, the message relay: runs in the background on every PC, receives
// texts from other PCs' relays and shows each in a window, and sends texts
// handed over by the sharing utility. Without a display it still relays, and
// keeps what it receives for the next start with a display.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "common/log.h"
#include "common/main_loop.h"
#include "common/named_event.h"
#include "common/program_info.h"
#include "common/qt/qt_message_sink.h"
#include "common/qt/qt_translations.h"
#include "common/system.h"
#include "common/window_link.h"
#include "message_relay/hand_off.h"
#include "message_relay/qt/qt_windows.h"
#include "message_relay/relay_app.h"
#include "message_relay/relay_send.h"
#include "message_relay/relay_strings.h"

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

constexpr int kTakeOverPolls = 60;
constexpr int kTakeOverPollMs = 50;

bool display_available() {
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

class QtBeepWindows : public talvik::dunmere::QtWindows {
 public:
  using QtWindows::QtWindows;
  void beep() override { QApplication::beep(); }
};

// A relay that runs without a display (started by a service, or before the
// desktop session) hands over to one started with a display: asked to end,
// it leaves its kept texts to the new one, which shows them.
bool take_over_from_relay_without_display(talvik::NamedEvent& instance) {
  if (!talvik::NamedEvent::exists(talvik::dunmere::kNoDisplayEvent)) return false;
  if (talvik::post_message(talvik::dunmere::kMainWindowTitle, talvik::dunmere::kMsgQuit) !=
      talvik::Delivery::delivered)
    return false;
  for (int wait = 0; wait < kTakeOverPolls; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kTakeOverPollMs));
    if (instance.create(talvik::dunmere::kInstanceEvent)) {
      talvik::log::info("took over from the relay that ran without a display");
      return true;
    }
  }
  talvik::log::warn("the relay without a display did not end within %d ms", kTakeOverPolls * kTakeOverPollMs);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (talvik::version_asked(argc, argv)) {
    talvik::print_version("Dunmere");
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "Usage: Dunmere [--help | --version] [Qt options]\n"
          "The message relay: receives short texts from the other PCs of the LAN (TCP port 302,\n"
          "or [Port] MSG of Orvella.ini) and shows each in a window with preset replies\n"
          "(Vmsg.ini); sends the texts the sharing utility hands over. One runs per PC; a\n"
          "second start ends at once. Without a display it still relays, and keeps the\n"
          "texts it receives in DunmereUnread.txt; a relay started with a display takes\n"
          "over from it and shows them.\n");
      return 0;
    }
  }
  talvik::log::set_program("Dunmere");
  talvik::NamedEvent instance;
  if (!instance.create(talvik::dunmere::kInstanceEvent) &&
      !(display_available() && take_over_from_relay_without_display(instance)))
    return 0;
  bool interactive = talvik::NamedEvent::exists(talvik::dunmere::kPictrelEvent) ||
                     talvik::NamedEvent::exists(talvik::dunmere::kOrvellaEvent);
  std::filesystem::path folder = talvik::executable_path().parent_path();
  talvik::dunmere::strings().load_resources(folder / "DunmereRes.so");

  std::unique_ptr<QApplication> app;
  if (display_available()) {
    app = std::make_unique<QApplication>(argc, argv);
    // Closing the last message window must not end the relay.
    app->setQuitOnLastWindowClosed(false);
    talvik::install_qt_message_sink();
    talvik::install_qt_translations(folder, "dunmere");
    talvik::translate_table(talvik::dunmere::strings(), "Dunmere");
  }
  talvik::ModalLoop headless_loop;
  talvik::dunmere::RelayMainWindow main_window(folder, [&] {
    if (app) {
      QApplication::quit();
    } else {
      headless_loop.quit();
    }
  });
  if (!main_window.publish())
    talvik::log::warn("another window is titled \"%s\"", talvik::dunmere::kMainWindowTitle);

  talvik::NamedEvent without_display;
  if (!app) without_display.create(talvik::dunmere::kNoDisplayEvent);
  std::unique_ptr<talvik::dunmere::MessageWindows> windows;
  if (app) {
    windows = std::make_unique<QtBeepWindows>(
        main_window.vmsg_ini(), talvik::dunmere::send_text,
        [&](intptr_t id) { main_window.post(talvik::dunmere::kMsgDropWindow, 0, id); });
  } else {
    windows = std::make_unique<talvik::dunmere::HeadlessWindows>(main_window.kept_messages());
  }
  main_window.set_windows(windows.get());
  // The windows go before the main window: it must not reach them at its exit.
  struct Detach {
    talvik::dunmere::RelayMainWindow& main_window;
    ~Detach() { main_window.set_windows(nullptr); }
  } detach{main_window};
  if (!main_window.start(interactive)) return 0;
  talvik::log::info("running (%s)", app ? "windows" : "no display");
  if (app) {
    app->exec();
  } else {
    headless_loop.run();
  }
  return 0;
}
