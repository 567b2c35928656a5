// Runs the system's network probe once in a PC of the simulated LAN and says
// what it found: "network present" (exit 0) or "no network" (exit 1).
#include <cstdio>

#include "common/protocol/network_test.h"

int main() {
  bool present = talvik::protocol::network_test();
  std::puts(present ? "network present" : "no network");
  return present ? 0 : 1;
}
