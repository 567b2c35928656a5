// The choice of the server's ports at start-up: open the discovery socket on
// U and the listening socket on T; on failure tell the user why and ask for a
// new TCP port (the port dialog) until both open or the user cancels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace talvik::hallbeck {

// The port dialog's check: empty when `text` is a port, else the message that
// keeps the dialog open.
std::string validate_port(const std::string& text);
// The UDP port that goes with a TCP port entered in the dialog.
constexpr uint16_t udp_port_for(uint16_t tcp) {
  return tcp < 65534 ? static_cast<uint16_t>(tcp + 1) : tcp - 1;
}

struct PortOpeners {
  std::function<int(uint16_t)> open_discovery;  // 1 open, 0 failed
  std::function<int(uint16_t)> open_listening;  // 1, -1 in use, -5 no buffers, 0 other
  std::function<void()> close_both;
};

struct Ports {
  uint16_t tcp;
  uint16_t udp;
};

// nullopt when the user cancelled the port dialog.
std::optional<Ports> run_port_loop(Ports first, const PortOpeners& openers);

}  // namespace talvik::hallbeck
