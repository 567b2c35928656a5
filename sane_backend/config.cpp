/*
 * Turns the text of talvik.conf into a Config, one "key = value" line at a time, and works out the
 * list of folders in which the backend looks for that file. parse_config keeps going after a bad
 * line, so a file with errors still yields every good setting. password_for then picks a server's
 * share password from what was parsed.
 */
#include "sane_backend/config.h"

#include <strings.h>

#include <charconv>

namespace talvik::sane_backend {
namespace {

// Strips spaces, tabs and carriage returns at both ends, so the lines of a file with CRLF endings
// parse too; an all-blank text gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

template <typename T>
bool parse_number(std::string_view text, T min, T max, T& out) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  out = static_cast<T>(value);
  return true;
}

bool same(std::string_view a, std::string_view b) {
  // Equal length first, then a case-insensitive comparison of exactly that many bytes.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const std::string& Config::password_for(std::string_view host) const {
  // Returns the first host-specific password whose name matches case-insensitively, else the
  // common one.
  for (const auto& [name, secret] : passwords) {
    if (same(name, host)) return secret;
  }
  return password;
}

Config parse_config(std::string_view text, std::vector<std::string>* problems) {
  Config config;
  // Counts every line from 1, blank and comment lines included, so a complaint names the line a
  // user sees in an editor.
  int number = 0;
  auto complain = [&](const std::string& what) {
    if (problems) problems->push_back(std::to_string(number) + ": " + what);
  };
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line needs no newline.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    // A password may hold '#': only a line that starts with it is a comment
    // there; elsewhere '#' starts a comment anywhere.
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      complain("no '=' in \"" + std::string(line) + "\"");
      continue;
    }
    std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    const bool is_password = key.substr(0, 8) == "password";
    // Only non-password values lose a trailing comment: "tcp-port = 400 # x" gives "400", while
    // "password = a#b" keeps "a#b".
    if (!is_password) value = trim(value.substr(0, value.find('#')));
    if (key == "server") {
      if (value.empty() || value.find_first_of(" \t") != std::string_view::npos) {
        complain("server wants one host name");
      } else {
        // Each server line adds one entry and repeats are kept, while the other keys keep the last
        // value given.
        config.servers.emplace_back(value);
      }
    } else if (key == "password") {
      config.password = value;
    } else if (is_password && (key[8] == ' ' || key[8] == '\t')) {
      const std::string_view host = trim(key.substr(8));
      if (host.find_first_of(" \t") != std::string_view::npos) {
        complain("\"password HOST = SECRET\" wants one host name");
      } else {
        config.passwords[std::string(host)] = value;
      }
    } else if (key == "tcp-port") {
      if (!parse_number<uint16_t>(value, 1, 65535, config.tcp_port)) complain("tcp-port is 1 to 65535");
    } else if (key == "udp-port") {
      if (!parse_number<uint16_t>(value, 1, 65535, config.udp_port)) complain("udp-port is 1 to 65535");
    } else if (key == "discovery-ms") {
      if (!parse_number<uint32_t>(value, 0, kMaxDiscoveryMs, config.discovery_ms))
        complain("discovery-ms is 0 to " + std::to_string(kMaxDiscoveryMs));
    } else if (key == "discovery") {
      if (value == "on" || value == "yes" || value == "1") {
        config.discovery = true;
      } else if (value == "off" || value == "no" || value == "0") {
        config.discovery = false;
      } else {
        complain("discovery is on or off");
      }
    } else {
      complain("unknown key \"" + std::string(key) + "\"");
    }
  }
  return config;
}

// Empty parts are skipped, so "/a::/b" gives /a and /b. A trailing colon appends `default_dir`, so
// "/a:" gives /a and then the default. An unset or empty variable gives the default alone.
std::vector<std::string> config_dirs(const char* sane_config_dir, const std::string& default_dir) {
  std::vector<std::string> dirs;
  if (sane_config_dir == nullptr || *sane_config_dir == '\0') return {default_dir};
  std::string_view list(sane_config_dir);
  while (true) {
    const auto colon = list.find(':');
    const auto part = list.substr(0, colon);
    if (!part.empty()) dirs.emplace_back(part);
    if (colon == std::string_view::npos) break;
    list = list.substr(colon + 1);
  }
  if (std::string_view(sane_config_dir).back() == ':') dirs.push_back(default_dir);
  return dirs;
}

}  // namespace talvik::sane_backend
