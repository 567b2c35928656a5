// Hallbeck, the scanner sharing server: start-up, then the main loop until
// the hidden window is closed.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/log.h"
#include "common/named_event.h"
#include "common/profile.h"
#include "common/program_info.h"
#include "common/system.h"
#include "sharing_server/scanner_server.h"
#include "sharing_server/server_strings.h"
#include "sharing_server/server_window.h"

// Without Qt (a build with no GUI, such as the 32-bit one) messages go to the
// log, and the GLib loop is the main loop.
#if TALVIK_WITH_QT
#include <QApplication>

#include "common/qt/qt_message_sink.h"
using GuiApplication = QApplication;
#else
struct GuiApplication {
  int exec() { return 0; }
};
#endif

namespace {

using namespace talvik;
using namespace talvik::hallbeck;

constexpr char kRunFirstEvent[] = "TalvikHallbeckRunFirstEvent";
constexpr int kStartFailed = 1;

bool display_available() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
         std::getenv("QT_QPA_PLATFORM") != nullptr;
}

// SIGTERM asks like the end of the session; SIGINT like closing the window.
void route_signals(Window& window) {
  g_unix_signal_add(
      SIGTERM,
      [](gpointer w) -> gboolean {
        static_cast<Window*>(w)->post(WM_QUERYENDSESSION);
        return G_SOURCE_CONTINUE;
      },
      &window);
  g_unix_signal_add(
      SIGINT,
      [](gpointer w) -> gboolean {
        static_cast<Window*>(w)->post(WM_CLOSE);
        return G_SOURCE_CONTINUE;
      },
      &window);
}

bool help_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

void print_help() {
  std::error_code ignored;
  const auto settings =
      std::filesystem::weakly_canonical(executable_path().parent_path() / "Orvella.ini", ignored);
  std::printf(
      "Usage: Hallbeck [--help | --version]\n"
      "The scanner sharing server: shares this PC's scanner (scanners/Brovik32.so beside the\n"
      "program) with the scanning PCs of the LAN. It has no options and no window of its own:\n"
      "without a display it runs in the background and logs to standard error.\n"
      "\n"
      "Settings: %s ([ShareScanner] Share, Password and\n"
      "          KeepPasswordSecret (1: the usage answer holds no password), [SSModel], [Port]),\n"
      "          Control.ini and Kernel.ini beside it.\n"
      "Ports:    TCP 300 (scans) and UDP 301 (discovery broadcasts), or [Port] TCP and UDP;\n"
      "          ports below 1024 need root or the capability cap_net_bind_service.\n"
      "Its log says why it does not serve (a missing scanner manager, an unlisted model...).\n"
      "SIGTERM and SIGINT end it; the scanner is released first.\n",
      settings.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (version_asked(argc, argv)) {
    print_version("Hallbeck");
    return 0;
  }
  if (help_asked(argc, argv)) {
    print_help();
    return 0;
  }
  log::set_program("Hallbeck");
  std::unique_ptr<GuiApplication> app;
#if TALVIK_WITH_QT
  if (display_available()) {
    app = std::make_unique<QApplication>(argc, argv);
    install_qt_message_sink();
  }
#else
  (void)argc, (void)argv, (void)display_available;
#endif
  const ServerPaths paths = ServerPaths::of_program();
  TitledIdleTimer idle_timer;
  ScannerServer server(paths, idle_timer);

  NamedEvent run_first;
  if (!run_first.create(kRunFirstEvent)) return kStartFailed;
  // POSIX sockets need no start-up, so the sockets message never shows.
  strings().load_resources(paths.resource_library());
  profile::write_string(paths.control_ini(), "ScannerUser", "nBrovikUser", "5");

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [&] {
#if TALVIK_WITH_QT
    if (app) QCoreApplication::quit();
#endif
    g_main_loop_quit(loop);
  };
  int result = kStartFailed;
  {
    ServerWindow window(server, paths, quit);
    route_signals(window);
    if (window.create_network()) {
      log::info("running as %s", server.computer_name().c_str());
      if (app) {
        app->exec();
      } else {
        g_main_loop_run(loop);
      }
      result = 0;
    }
  }
  g_main_loop_unref(loop);
  // The scanner manager is released (the window's end closed it): Control.ini
  // no longer names the server as its user.
  profile::write_string(paths.control_ini(), "ScannerUser", "nBrovikUser", "0");
  log::info("ended");
  return result;
}
