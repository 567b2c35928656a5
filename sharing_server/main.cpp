// Hallbeck, the scanner sharing server: start-up, then the main loop until
// the hidden window is closed.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "common/named_event.h"
#include "common/profile.h"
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

}  // namespace

int main(int argc, char** argv) {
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
  return result;
}
