// An in-memory stand-in for the socket wrapper (common/socket.h), linked
// instead of common/socket.cpp into fuzzers that drive a program's receiving
// side: the program listens, accepts and receives exactly as it would on a
// real socket, while the harness plays the peers. Nothing touches the network.
//
// Notifications follow the real wrapper: on_readable fires while data (or, on
// a listening socket, a connection) is pending and the handler keeps reading;
// a peer's close makes recv() return 0 and fires on_closed once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

class MemoryNetwork {
 public:
  // A connection from `address`:`port` to the socket listening on
  // `listening_port`, accepted through its handler. Returns the id of the
  // peer's end, or -1 when nothing listens there.
  static int connect(uint16_t listening_port, const std::string& address, uint16_t port);
  // Bytes from the peer: queued, then the receiver is notified until it has
  // read them all (or stops reading).
  static void deliver(int peer, std::span<const uint8_t> bytes);
  // The peer closes its end.
  static void close_peer(int peer);
  // Connections to `address`:`port` succeed from now on (until reset); the
  // harness plays that server through the end connection_to() names.
  static void serve(const std::string& address, uint16_t port);
  // The program's end of its latest connection to `address`:`port`, or -1.
  static int connection_to(const std::string& address, uint16_t port);

  // Whether the receiving end of the connection still exists.
  static bool open(int peer);
  // Everything the program sent on the connection since the last call.
  static std::vector<uint8_t> take_sent(int peer);
  // Forgets every socket (between fuzz inputs).
  static void reset();
};

}  // namespace fuzz
