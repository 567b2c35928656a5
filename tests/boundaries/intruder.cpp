// An outsider on a PC of the boundary tests:
//   intruder hold KIND/NAME...  listens on each name's abstract socket before
//                               the programs start ("event/...", "window/...");
//                               prints "holding", then "received KIND/NAME" for
//                               every request that reaches it
//   intruder post TITLE ID      posts to a window; prints delivered, refused or
//                               "no window". It trusts the owner and group of
//                               the folder it runs in, so its request does
//                               reach the window's process, which decides.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/local_trust.h"
#include "common/unix_name.h"
#include "common/window_link.h"

namespace {

int hold(const std::vector<std::string>& names) {
  std::vector<talvik::UniqueFd> sockets;
  std::vector<pollfd> watched;
  for (const std::string& name : names) {
    const size_t slash = name.find('/');
    if (slash == std::string::npos) return 2;
    talvik::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const talvik::UnixName address = talvik::abstract_name(name.substr(0, slash), name.substr(slash + 1));
    if (!fd || ::bind(fd.get(), address.get(), address.length) != 0 || ::listen(fd.get(), 16) != 0) return 1;
    watched.push_back({fd.get(), POLLIN, 0});
    sockets.push_back(std::move(fd));
  }
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    for (size_t i = 0; i < watched.size(); ++i) {
      if (!(watched[i].revents & POLLIN)) continue;
      talvik::UniqueFd peer(::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
      char byte;
      // A test of the name connects and leaves; a request carries bytes.
      if (peer && ::recv(peer.get(), &byte, 1, 0) > 0) {
        std::printf("received %s\n", names[i].c_str());
        std::fflush(stdout);
      }
    }
  }
}

int post(const std::string& title, uint32_t id) {
  talvik::local_trust::set_settings_folder(std::filesystem::current_path());
  switch (talvik::post_message(title, id)) {
    case talvik::Delivery::delivered:
      std::printf("delivered\n");
      return 0;
    case talvik::Delivery::refused:
      std::printf("refused\n");
      return 1;
    default:
      std::printf("no window\n");
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "hold") return hold({args.begin() + 1, args.end()});
  if (args.size() == 3 && args[0] == "post") return post(args[1], static_cast<uint32_t>(std::stoul(args[2])));
  std::fprintf(stderr, "usage: intruder hold KIND/NAME... | intruder post TITLE ID\n");
  return 2;
}
