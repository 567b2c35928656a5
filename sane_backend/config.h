// talvik.conf: which sharing servers the backend lists and how it reaches them.
//
//   server = HOSTNAME          a server listed (and asked directly) besides discovery
//   password = SECRET          the share password for every server
//   password HOSTNAME = SECRET the share password for that server only
//   tcp-port = 300  udp-port = 301  discovery-ms = 1000  discovery = on|off
//
// '#' starts a comment; unknown keys and bad values are reported and skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::sane_backend {

inline constexpr uint16_t kDefaultTcpPort = 300;
inline constexpr uint16_t kDefaultUdpPort = 301;
inline constexpr uint32_t kDefaultDiscoveryMs = 1000;
inline constexpr uint32_t kMaxDiscoveryMs = 60000;

struct Config {
  std::vector<std::string> servers;
  std::string password;                          // for servers without their own
  std::map<std::string, std::string> passwords;  // by host name, compared without case
  uint16_t tcp_port = kDefaultTcpPort;
  uint16_t udp_port = kDefaultUdpPort;
  uint32_t discovery_ms = kDefaultDiscoveryMs;
  bool discovery = true;

  const std::string& password_for(std::string_view host) const;
};

// Parses the text of a talvik.conf; each complaint goes to `problems` as
// "LINE: text".
Config parse_config(std::string_view text, std::vector<std::string>* problems = nullptr);

// The folders searched for talvik.conf, as SANE searches its configuration:
// SANE_CONFIG_DIR's colon-separated list (a trailing colon appends the
// default folder), else the default folder.
std::vector<std::string> config_dirs(const char* sane_config_dir, const std::string& default_dir);

}  // namespace talvik::sane_backend
