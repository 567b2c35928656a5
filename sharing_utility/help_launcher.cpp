/*
 * Builds and starts the command that opens the help page. Each mimeapps.list is searched in XDG
 * order for the default http handler, and the handler's desktop file supplies an Exec line. That
 * line is split, and its field codes are expanded with the page, with xdg-open as the fallback at
 * any failed step. show_help spawns the command in its own session and watches the child. It
 * reports failure only when the child cannot start or ends badly within kHelpFailureWindowMs.
 */
#include "sharing_utility/help_launcher.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/log.h"

namespace talvik::orvella {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchemeHandler = "x-scheme-handler/http";
constexpr const char* kFallbackOpener = "xdg-open";

// An unset variable and an empty one both give the fallback.
std::string environment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Empty entries are skipped, so "/a::/b" gives /a and /b.
std::vector<fs::path> split_dirs(const std::string& list) {
  std::vector<fs::path> dirs;
  std::stringstream stream(list);
  for (std::string dir; std::getline(stream, dir, ':');) {
    if (!dir.empty()) dirs.emplace_back(dir);
  }
  return dirs;
}

std::string home() {
  return environment("HOME", "/");
}

fs::path config_home() {
  return environment("XDG_CONFIG_HOME", home() + "/.config");
}

fs::path data_home() {
  return environment("XDG_DATA_HOME", home() + "/.local/share");
}

std::vector<fs::path> config_dirs() {
  return split_dirs(environment("XDG_CONFIG_DIRS", "/etc/xdg"));
}

std::vector<fs::path> data_dirs() {
  return split_dirs(environment("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
}

// Only spaces, tabs and carriage returns are trimmed, and a blank line becomes empty.
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of `key` in `group` of a desktop-entry style file.
std::optional<std::string> group_value(const fs::path& file, const std::string& group,
                                       const std::string& key) {
  // An unreadable file yields no lines and so gives nullopt. The first matching key wins, and a
  // localized key such as Exec[de] does not match.
  std::ifstream in(file);
  std::string current;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t equals = line.find('=');
    if (current == group && equals != std::string::npos && trim(line.substr(0, equals)) == key) {
      return trim(line.substr(equals + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string> handler_in(const fs::path& mimeapps) {
  const auto value = group_value(mimeapps, "Default Applications", kSchemeHandler);
  if (!value) return std::nullopt;
  std::stringstream ids(*value);
  // The value is a semicolon list in order of preference, and the first id whose desktop file
  // exists wins. Given a.desktop;b.desktop; with only b installed, b is used.
  for (std::string id; std::getline(ids, id, ';');) {
    if (!trim(id).empty() && find_desktop_file(trim(id))) return trim(id);
  }
  return std::nullopt;
}

// Splits an Exec value into arguments: double quotes group, a backslash in
// quotes escapes the next character.
std::optional<std::vector<std::string>> split_exec(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Outside quotes, a backslash is an ordinary character.
    if (quoted) {
      if (c == '\\' && i + 1 < line.size()) {
        word += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      // A quote starts a word even when nothing follows it, so "" gives an empty argument.
      quoted = in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  // An unclosed quote makes the whole line malformed.
  if (quoted) return std::nullopt;
  if (in_word) words.push_back(word);
  return words;
}

// Every byte except ASCII letters, digits and -._~/ is percent-encoded in upper-case hex, so a
// space becomes %20.
std::string file_url(const fs::path& page) {
  static constexpr const char* kUnreserved = "-._~/";
  std::string url = "file://";
  for (unsigned char c : page.string()) {
    if (std::isalnum(c) ||
        std::string_view(kUnreserved).find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      static constexpr const char* kHex = "0123456789ABCDEF";
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Expands the field codes of one word; sets `used_file` when the page went in.
std::optional<std::string> expand(const std::string& word, const fs::path& page, bool& used_file) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    // A % that is the last character of the word is kept literally.
    if (word[i] != '%' || i + 1 == word.size()) {
      out += word[i];
      continue;
    }
    const char code = word[++i];
    if (code == '%') {
      out += '%';
    } else if (code == 'u' || code == 'U') {
      out += file_url(page);
      used_file = true;
    } else if (code == 'f' || code == 'F') {
      out += page.string();
      used_file = true;
    }
    // %i, %c, %k and the deprecated codes carry nothing a help page needs.
  }
  if (out.empty() && !word.empty()) return std::nullopt;  // a lone field code that expanded to nothing
  return out;
}

}  // namespace

fs::path help_page(const fs::path& program_folder) {
  return program_folder / "Help" / "Orvella_Help" / "Orvella.htm";
}

// The user's data folder comes first, then each system data folder in order; the id is joined as a
// file name under applications.
std::optional<fs::path> find_desktop_file(const std::string& desktop_id) {
  std::vector<fs::path> roots{data_home()};
  for (const fs::path& dir : data_dirs()) roots.push_back(dir);
  for (const fs::path& root : roots) {
    const fs::path candidate = root / "applications" / desktop_id;
    if (fs::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> registered_http_handler() {
  std::vector<fs::path> lists{config_home() / "mimeapps.list"};
  for (const fs::path& dir : config_dirs()) lists.push_back(dir / "mimeapps.list");
  lists.push_back(data_home() / "applications" / "mimeapps.list");
  for (const fs::path& dir : data_dirs()) lists.push_back(dir / "applications" / "mimeapps.list");
  // The first list that names an installed handler decides, and later lists are not read.
  for (const fs::path& list : lists) {
    if (auto id = handler_in(list)) return id;
  }
  return std::nullopt;
}

std::optional<std::string> desktop_exec_line(const fs::path& desktop_file) {
  return group_value(desktop_file, "Desktop Entry", "Exec");
}

std::vector<std::string> help_command(const std::string& exec_line, const fs::path& page) {
  const auto words = split_exec(exec_line);
  if (!words || words->empty()) return {};
  std::vector<std::string> command;
  bool used_file = false;
  for (const std::string& word : *words) {
    if (auto expanded = expand(word, page, used_file)) command.push_back(*expanded);
  }
  // Every word was a dropped field code, so there is nothing to run.
  if (command.empty()) return {};
  if (!used_file) command.push_back(page.string());
  return command;
}

std::vector<std::string> help_command_for(const fs::path& page) {
  if (auto id = registered_http_handler()) {
    if (auto file = find_desktop_file(*id)) {
      if (auto exec = desktop_exec_line(*file)) {
        auto command = help_command(*exec, page);
        if (!command.empty()) return command;
      }
    }
  }
  // Any missing step (no handler, no desktop file, no Exec, or an unusable Exec) falls back to
  // xdg-open with the plain path of the page.
  return {kFallbackOpener, page.string()};
}

namespace {

struct HelpLaunch {
  std::function<void()> on_failure;
  // Set when the watch data is created, just after a successful spawn, and help_ended measures the
  // failure window from here.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

void help_ended(GPid pid, gint status, gpointer data) {
  auto* launch = static_cast<HelpLaunch*>(data);
  // Ending by a signal or with a nonzero exit status counts as failure, but it is reported only
  // inside kHelpFailureWindowMs.
  const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  const bool soon =
      std::chrono::steady_clock::now() - launch->started < std::chrono::milliseconds(kHelpFailureWindowMs);
  if (failed && soon) {
    if (WIFEXITED(status)) {
      talvik::log::warn("the help viewer ended with exit status %d", WEXITSTATUS(status));
    } else {
      talvik::log::warn("the help viewer was ended by signal %d", WTERMSIG(status));
    }
    if (launch->on_failure) launch->on_failure();
  }
  // GLib does not reap this child, so its pid is released here, along with the HelpLaunch that
  // this watch owns.
  g_spawn_close_pid(pid);
  delete launch;
}

// The viewer leaves our session, so closing the utility's terminal does not end it.
void leave_session(gpointer) {
  ::setsid();
}

}  // namespace

void show_help(const fs::path& program_folder, std::function<void()> on_failure) {
  const std::vector<std::string> command = help_command_for(help_page(program_folder));
  std::vector<char*> argv;
  // argv points into the strings of command, which outlive the spawn call; GLib needs the closing
  // null entry.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // Not reaped by GLib: the child watch below learns the viewer's exit status.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, leave_session, nullptr, &pid, &error)) {
    talvik::log::warn("cannot start the help viewer %s: %s", command.front().c_str(),
                      error != nullptr ? error->message : "");
    g_clear_error(&error);
    // On a failed spawn, on_failure runs at once, before show_help returns.
    if (on_failure) on_failure();
    return;
  }
  // The HelpLaunch is deleted in help_ended once the child ends.
  g_child_watch_add(pid, help_ended, new HelpLaunch{std::move(on_failure)});
}

}  // namespace talvik::orvella
