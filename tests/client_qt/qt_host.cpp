// A Qt scanning application: a QApplication with a main window that loads
// TBrovik32.so and runs the commands given on its command line. Every window
// the library opens meanwhile is described on standard output, saved as a
// PNG (PREFIX + its title) and closed: dialogs with OK, after pressing Probe
// once when they have it; message boxes with their default button.
// With --core the host is a QCoreApplication: no GUI, so no window may open.
//
//   client_qt_host LIBRARY [--core] [--shots PREFIX] COMMAND...
//   commands: init | chain | info OWNER | probe OWNER | maps
//   OWNER: window (the main window) | none | foreign (a pointer to no widget)
// Lines: "window NAME title=T modal=M enabled=E active=A parent=P main_enabled=W",
// "label NAME VISIBLE TEXT", "message title=T text=T icon=I buttons=B default=D",
// "info RESULT main_enabled=W" (the same for probe), "maps plugin=P qt=Q".
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "host_library.h"
#include "window_watcher.h"

namespace {

using namespace talvik::client_qt;

std::string file_name_of(const std::string& title) {
  std::string name;
  for (char c : title)
    name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  return name;
}

std::string parent_name(QWidget* parent, QWidget* main_window) {
  if (!parent) return "none";
  return parent == main_window ? "main" : "other";
}

class GuiHost {
 public:
  GuiHost(std::string shots) : shots_(std::move(shots)) {
    main_window_.setObjectName("main");
    main_window_.setWindowTitle("Scanning application");
    main_window_.resize(320, 200);
    main_window_.show();
    watcher_ =
        std::make_unique<WindowWatcher>([this](QWidget* w) { on_window(w); }, QList<QWidget*>{&main_window_});
  }
  void* owner(const std::string& kind) {
    if (kind == "window") return &main_window_;
    if (kind == "foreign") return &foreign_;
    return nullptr;
  }
  bool main_enabled() const { return main_window_.isEnabled(); }

 private:
  void on_window(QWidget* window) {
    const WindowSnapshot s = snapshot(window);
    out_line("window " + s.object_name + " title=" + s.title + " modal=" + std::to_string(s.modal) +
             " enabled=" + std::to_string(s.enabled) + " active=" + std::to_string(s.active_modal) +
             " parent=" + parent_name(s.parent, &main_window_) +
             " main_enabled=" + std::to_string(main_enabled()));
    if (!shots_.empty()) window->grab().save(QString::fromStdString(shots_ + file_name_of(s.title) + ".png"));
    if (s.message_box) {
      out_line("message title=" + s.title + " text=" + one_line(s.text) + " icon=" + std::to_string(s.icon) +
               " buttons=" + std::to_string(s.buttons) + " default=" + std::to_string(s.default_button));
      auto* box = static_cast<QMessageBox*>(window);
      answer_later(box, s.default_button ? QMessageBox::StandardButton(s.default_button) : QMessageBox::Ok);
      return;
    }
    for (const auto& [name, label] : s.labels)
      out_line("label " + name + " " + std::to_string(label.first) + " " + label.second);
    if (window->findChild<QAbstractButton*>("probeButton")) {
      click_later(window, "probeButton", [window = QPointer<QWidget>(window)] {
        if (window) click_later(window, "okButton");
      });
    } else {
      click_later(window, "okButton");
    }
  }

  std::string shots_;
  QWidget main_window_;
  int foreign_ = 0;
  std::unique_ptr<WindowWatcher> watcher_;
};

int run(const HostLibrary& lib, GuiHost* gui, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& command = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (command == "init") {
      out_line("init " + std::to_string(lib.NetworkInit()));
    } else if (command == "chain") {
      out_line("chain " + std::to_string(lib.first_chain_entry()));
    } else if (command == "info" || command == "probe") {
      const std::string kind = next();
      void* owner = gui ? gui->owner(kind) : nullptr;
      out_line("call " + command + " " + kind);
      const int result = command == "info" ? lib.ShowScannerInfo(owner) : lib.ShowScsiProbe(owner);
      out_line(command + " " + std::to_string(result) +
               " main_enabled=" + std::to_string(gui ? gui->main_enabled() : 1));
    } else if (command == "maps") {
      out_line("maps plugin=" + std::to_string(mapped("TBrovik32Qt.so")) +
               " qt=" + std::to_string(mapped("libQt6Widgets")));
    } else {
      out_line("unknown command " + command);
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool core = false;
  std::string shots;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--core") {
      core = true;
    } else if (arg == "--shots" && i + 1 < argc) {
      shots = argv[++i];
    } else {
      args.push_back(arg);
    }
  }
  if (argc < 2) return 2;
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<GuiHost> gui;
  if (core) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QApplication>(argc, argv);
    gui = std::make_unique<GuiHost>(shots);
  }
  HostLibrary lib;
  if (!lib.load(argv[1])) return 3;
  return run(lib, gui.get(), args);
}
