// A blocking client of the scanner service for tests: plain POSIX sockets and
// the protocol codecs, usable from any thread. ProbeScript runs the text
// commands of svc_probe and answers each with one parseable line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/protocol/packet.h"
#include "common/protocol/stream_reader.h"

namespace talvik::hallbeck::test {

class ProbeClient {
 public:
  ProbeClient();
  ~ProbeClient();
  ProbeClient(const ProbeClient&) = delete;
  ProbeClient& operator=(const ProbeClient&) = delete;

  bool connect(const std::string& address, uint16_t port);
  void close();
  bool connected() const { return fd_ >= 0; }
  bool send(protocol::Command command, std::span<const uint8_t> payload = {});
  bool send_bytes(std::span<const uint8_t> bytes);
  // The next packet; nullopt after `timeout_ms` or when the connection closed.
  std::optional<protocol::Packet> receive(int timeout_ms);
  bool peer_closed() const { return closed_; }
  // Stops reading the socket (the server's sends then stall). Before the
  // connection, it also keeps the advertised window small from the start.
  void set_receive_buffer(int bytes);

 private:
  int fd_ = -1;
  bool closed_ = false;
  int receive_buffer_ = 0;
  protocol::PacketStreamReader reader_;
};

// Interprets one command line ("identify", "login 0 PASS NAME", ...) against
// a client; returns the answer line.
class ProbeScript {
 public:
  ProbeScript(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}
  std::string run(const std::string& line);
  ProbeClient& client() { return client_; }

 private:
  std::string identify();
  std::string usage();
  std::string properties();
  std::string login(const std::vector<std::string>& words);
  std::string begin(const std::vector<std::string>& words);
  std::string read(uint32_t lines);
  std::string image(const std::vector<uint32_t>& counts, const std::string& out);
  std::string file(const std::string& out, int timeout_ms);
  std::string expect(int timeout_ms);
  std::string forward(const std::vector<std::string>& words);
  std::string udp(const std::vector<std::string>& words);
  std::optional<protocol::Packet> answer();

  std::string address_;
  uint16_t port_;
  ProbeClient client_;
  uint32_t bytes_per_line_ = 0;
  uint32_t lines_total_ = 0;
};

// Describes an unsolicited or unexpected packet: "packet Reject", ...
std::string describe(const protocol::Packet& packet);
std::vector<std::string> split(const std::string& line);

}  // namespace talvik::hallbeck::test
