// Help: the page "Help/Orvella_Help/Orvella.htm" of the program folder,
// opened with the desktop's registered handler for web addresses (the default
// application of x-scheme-handler/http in the freedesktop mimeapps.list files,
// its desktop file's Exec line); xdg-open when none is registered.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvik::orvella {

std::filesystem::path help_page(const std::filesystem::path& program_folder);

// The desktop file id registered as default for x-scheme-handler/http, looked
// up in XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME/applications and
// XDG_DATA_DIRS/applications, in that order.
std::optional<std::string> registered_http_handler();
// The desktop file of an id, from the applications folders of the data dirs.
std::optional<std::filesystem::path> find_desktop_file(const std::string& desktop_id);
// The Exec value of a desktop file's [Desktop Entry] group.
std::optional<std::string> desktop_exec_line(const std::filesystem::path& desktop_file);

// The command of an Exec line for one page: quoting undone, %u/%U given the
// page's file URL, %f/%F its path, the other field codes dropped; without any
// file field code the path is appended. Empty when the line is malformed.
std::vector<std::string> help_command(const std::string& exec_line, const std::filesystem::path& page);

// The whole launch: the registered handler, else xdg-open.
std::vector<std::string> help_command_for(const std::filesystem::path& page);

// A launch that fails within this time counts as "no browser opened the page".
inline constexpr int kHelpFailureWindowMs = 10000;

// Starts the help command. `on_failure` (optional) runs from the thread's
// main context when the program cannot be started, or when it ends with a
// failure within kHelpFailureWindowMs (xdg-open without any browser does).
// A browser that keeps running, or that ends well, counts as success.
void show_help(const std::filesystem::path& program_folder, std::function<void()> on_failure = {});

}  // namespace talvik::orvella
