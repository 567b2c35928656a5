// The library's side of its Qt face (qt_plugin_abi.h). Nothing here links Qt:
// the process is asked whether it already runs a Qt GUI, and only then is
// TBrovik32Qt.so loaded, once, and kept until the library unloads.
//
// Contracts:
// - host_runs_qt_gui() only looks at what the process has loaded; it loads
//   nothing and is cheap enough to ask before every message.
// - The show functions return nullopt when the host runs no Qt GUI, when the
//   plugin is missing or stale, or when the call is not on the GUI thread:
//   nothing was shown and the caller shows the text its own way.
// - A missing or stale plugin is reported once and not tried again.
#pragma once

#include <filesystem>
#include <optional>

#include "common/user_messages.h"
#include "scanner_access/info_texts.h"

namespace talvik::client {

constexpr const char* kQtPluginName = "TBrovik32Qt.so";

// Where the plugin lies: beside the library. Set at load, before any message.
void set_qt_plugin_file(const std::filesystem::path& file);

// True when the process holds a Qt application object and has Qt Widgets
// loaded (whether that object is a QApplication the plugin decides).
bool host_runs_qt_gui();

std::optional<MessageAnswer> show_qt_message(const MessageBox& box);
// Dialog results: 1 closed with OK, 2 closed otherwise.
std::optional<int> show_qt_scanner_info(void* owner, const ScannerInfoTexts& texts);
// `on_probe` runs when the Probe button is pressed.
std::optional<int> show_qt_scanner_probe(void* owner, const ScannerInfoTexts& texts, void (*on_probe)());

}  // namespace talvik::client
