// Holds something the relay looks for until killed:
//   relay_holder event NAME   a named event (a running utility, for example)
//   relay_holder port N       a TCP port, listening (another program on the message port)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/named_event.h"
#include "common/socket.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string what = argv[1];
  talvik::NamedEvent event;
  talvik::Socket socket;
  if (what == "event") {
    if (!event.create(argv[2])) return 1;
  } else if (what == "port") {
    if (socket.create(talvik::Socket::Kind::Stream, static_cast<uint16_t>(std::atoi(argv[2]))) != 1 ||
        socket.listen() != 1) {
      return 1;
    }
  } else {
    return 2;
  }
  std::printf("holding %s %s\n", argv[1], argv[2]);
  std::fflush(stdout);
  for (;;) pause();
}
