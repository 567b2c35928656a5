// The discovery responder: answers each acceptable DiscoveryRequest on the
// UDP port with the server's DiscoveryReply, sent to the request's source
// address and port. It answers only while the shared scanner is ready, and
// with sharing off only a request that carries the server's own computer name
// (exact comparison), so that the local utility still finds the local scanner.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/socket.h"

namespace talvik::hallbeck {

struct DiscoverySource {
  std::function<void()> refresh;     // refresh the local scanner with keep = 1
  std::function<bool()> answerable;  // ready and a slot is current
  std::function<bool()> sharing;
  std::function<uint16_t()> tcp_port;  // the port the reply announces
  std::string computer_name;
  uint16_t version = 0;
};

class DiscoveryResponder {
 public:
  explicit DiscoveryResponder(DiscoverySource source) : source_(std::move(source)) {}

  // 1 open, else the socket wrapper's failure code.
  int open(uint16_t port);
  void close() { socket_.close(); }
  uint16_t bound_port() const;

  // The answer to one datagram; empty when nothing is sent.
  std::vector<uint8_t> answer(std::span<const uint8_t> datagram);

 private:
  void on_readable();

  DiscoverySource source_;
  Socket socket_;
  bool last_malformed_ = false;
};

}  // namespace talvik::hallbeck
