/*
 * Answers discovery datagrams on one UDP socket. open binds the socket and routes its readable
 * events to on_readable. on_readable receives one datagram, passes it to answer and sends any
 * non-empty reply back to the sender's address and port. answer parses the request, refreshes the
 * scanner source, and builds the reply from the source's TCP port and computer name. It leaves
 * last_malformed_ set for on_readable to read right after it returns, so on_readable can choose
 * between a warning and a trace.
 */
#include "sharing_server/discovery_responder.h"

#include <algorithm>
#include <array>

#include "common/log.h"
#include "common/protocol/records.h"

namespace talvik::hallbeck {

namespace {
// Larger than a request, so that an oversized datagram is seen as such
// instead of being cut to the expected size.
constexpr size_t kReceiveRoom = 512;
}  // namespace

int DiscoveryResponder::open(uint16_t port) {
  // Closing first lets open be called again on a responder that is already open. A failed create
  // closes again, so a half-made socket does not stay behind.
  socket_.close();
  const int result = socket_.create(Socket::Kind::Datagram, port);
  if (result != kSocketOk) {
    socket_.close();
    return result;
  }
  socket_.on_readable([this] { on_readable(); });
  return kSocketOk;
}

uint16_t DiscoveryResponder::bound_port() const {
  const auto local = socket_.local();
  // 0 when local() gives nothing.
  return local ? local->port : 0;
}

std::vector<uint8_t> DiscoveryResponder::answer(std::span<const uint8_t> datagram) {
  using namespace protocol;
  const auto request = parse_discovery_datagram(datagram, Command::DiscoveryRequest, source_.version);
  if (!request) {
    last_malformed_ = true;
    return {};
  }
  // Reset on every parsed request, so the flag always describes the latest datagram only.
  last_malformed_ = false;
  source_.refresh();
  if (!source_.answerable()) return {};
  if (!source_.sharing() && request->name != source_.computer_name) return {};
  DiscoveryRecord reply;
  reply.port = source_.tcp_port();
  reply.name = source_.computer_name;
  return build_discovery_datagram(source_.version, Command::DiscoveryReply, reply);
}

void DiscoveryResponder::on_readable() {
  std::array<uint8_t, kReceiveRoom> buffer;
  Endpoint from;
  const long received = socket_.recv_from(buffer, from);
  // A receive error drops the datagram without a log line.
  if (received < 0) return;
  const auto reply = answer(std::span(buffer).first(static_cast<size_t>(received)));
  // The network probe of every starting program is expected noise.
  const bool probe = received == 4 && std::equal(buffer.begin(), buffer.begin() + 4, "test");
  // Only datagrams that failed to parse, other than the probe, are warned about. A parsed request
  // left unanswered (scanner not answerable, or a name mismatch with sharing off) goes to the
  // trace below.
  if (reply.empty() && last_malformed_ && !probe) {
    log::warn("[%s:%u] rejected discovery datagram of %ld bytes", from.address.c_str(), from.port, received);
    return;
  }
  if (reply.empty()) {
    log::trace("[%s:%u] discovery datagram of %ld bytes not answered", from.address.c_str(), from.port,
               received);
    return;
  }
  socket_.send_to(reply, from.address, from.port);
  log::trace("[%s:%u] discovery answered", from.address.c_str(), from.port);
}

}  // namespace talvik::hallbeck
