// The receiving side of the relay protocol: the listening socket on the
// message port and one connection per sending relay. Each connection's bytes
// are cut into packets; RelayIdentity enters the sender's name in the
// PeerNameTable, RelayText is handed on with the sender's address and name,
// other commands are ignored. Versions are not looked at.
//
// Contracts: the hooks run from the main context. on_text may open windows;
// on_closed must not destroy the connection itself: it posts, and the owner
// calls drop() later (a socket cannot be destroyed from its own callback).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/socket.h"
#include "message_relay/message_windows.h"
#include "message_relay/peer_names.h"

namespace talvik::dunmere {

class RelayListener {
 public:
  struct Hooks {
    std::function<void(const ReceivedText&)> on_text;
    std::function<void(intptr_t connection_id)> on_closed;
  };

  RelayListener(PeerNameTable& peers, Hooks hooks);
  ~RelayListener();

  // Section Connection of this file gets "address=port" for each accepted
  // connection (the Record setting).
  void record_connections_in(std::filesystem::path orvella_ini) { record_file_ = std::move(orvella_ini); }

  // Binds the message port on all addresses and listens (backlog 5): 1, or
  // -1 port in use, -5 no buffer space, 0 any other failure.
  int listen(uint16_t port);
  std::optional<uint16_t> port() const;
  void close();

  // Destroys a connection whose close was reported through on_closed.
  void drop(intptr_t connection_id);
  size_t connection_count() const { return connections_.size(); }

 private:
  struct Connection;
  void accept_pending();
  void read_from(intptr_t connection_id);
  void handle_packets(Connection& connection);
  void finish(Connection& connection);

  PeerNameTable& peers_;
  Hooks hooks_;
  std::optional<std::filesystem::path> record_file_;
  talvik::Socket listening_;
  intptr_t next_id_ = 1;
  std::map<intptr_t, std::unique_ptr<Connection>> connections_;
};

}  // namespace talvik::dunmere
