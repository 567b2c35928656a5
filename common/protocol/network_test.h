// The network probe every program runs at start-up: a UDP broadcast of the four
// bytes "test" to 255.255.255.255, port 301 (always 301, whatever port the
// settings configure). Nothing answers it; servers drop it because it lacks the
// packet magic. The network is usable only if all four bytes were sent.
#pragma once

#include <cstdint>

namespace talvik::protocol {

inline constexpr uint16_t kNetworkTestPort = 301;
inline constexpr char kNetworkTestDatagram[] = "test";  // sent without the terminator

// Blocking, returns at once: creates, uses and closes its own socket.
bool network_test();

}  // namespace talvik::protocol
