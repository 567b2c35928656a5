// svc_probe ADDR PORT [COMMAND...]: a scriptable client of the scanner
// service. Each argument (or, without any, each line of standard input) is one
// command; each answer is printed on one line, prefixed by the command's
// number ("3: login accepted").
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "common/window_link.h"
#include "probe_client.h"

int main(int argc, char** argv) {
  // svc_probe post MSG WPARAM: posts a message to the server's window.
  if (argc == 4 && std::string(argv[1]) == "post") {
    const bool ok = talvik::post_to_window("Talvik Orvella Server",
                                           static_cast<uint32_t>(std::stoul(argv[2])), std::stoul(argv[3]));
    std::cout << (ok ? "posted" : "no window") << std::endl;
    return ok ? 0 : 1;
  }
  // svc_probe hold-tcp PORT: keeps a TCP port taken until killed.
  // As servers do, it binds over connections in TIME_WAIT, not over a listener.
  if (argc == 3 && std::string(argv[1]) == "hold-tcp") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(std::stoul(argv[2])));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0) return 1;
    std::cout << "holding" << std::endl;
    for (;;) ::pause();
  }
  // svc_probe hold-udp PORT: the same for a UDP port.
  if (argc == 3 && std::string(argv[1]) == "hold-udp") {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(std::stoul(argv[2])));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return 1;
    std::cout << "holding" << std::endl;
    for (;;) ::pause();
  }
  if (argc < 3) {
    std::cerr << "usage: svc_probe ADDR PORT [COMMAND...]\n";
    return 2;
  }
  talvik::hallbeck::test::ProbeScript script(argv[1], static_cast<uint16_t>(std::stoul(argv[2])));
  int number = 0;
  auto run = [&](const std::string& line) { std::cout << ++number << ": " << script.run(line) << std::endl; };
  if (argc > 3) {
    for (int i = 3; i < argc; ++i) run(argv[i]);
  } else {
    for (std::string line; std::getline(std::cin, line);) run(line);
  }
  std::cout << "done" << std::endl;
  return 0;
}
