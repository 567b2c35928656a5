/*
 * Turns a destination typed by the user into a dotted-decimal IPv4 address. A literal address
 * passes through unchanged. A name goes first to the system resolver, and only if that fails to a
 * UDP discovery broadcast, whose matching reply supplies the address it was sent from. The
 * discovery wait is bounded by one deadline shared across all the replies it reads.
 */
#include "message_relay/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>

#include <array>
#include <chrono>

#include "common/log.h"
#include "common/protocol/packet.h"
#include "common/protocol/records.h"
#include "common/socket.h"
#include "common/system.h"

namespace talvik::dunmere {
namespace {

std::optional<std::string> resolve_by_system(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only IPv4 stream results are asked for, and only the first result is used.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  // The cast holds because ai_family was restricted to AF_INET.
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return std::string(text);
}

}  // namespace

std::optional<std::string> find_by_discovery(const std::string& name, const DiscoveryLookup& lookup) {
  // An empty name or a zero port skips the broadcast entirely.
  if (name.empty() || lookup.udp_port == 0) return std::nullopt;
  talvik::Socket udp;
  if (udp.create(talvik::Socket::Kind::Datagram) != talvik::kSocketOk) return std::nullopt;
  udp.enable_broadcast();
  protocol::DiscoveryRecord request;
  // The request carries this computer's own name.
  request.name = talvik::computer_name();
  const auto datagram = protocol::build_discovery_datagram(protocol::kScannerProtocolVersion,
                                                           protocol::Command::DiscoveryRequest, request);
  // A partial send counts as failure, just like an error.
  if (udp.send_to(datagram, "255.255.255.255", lookup.udp_port) != static_cast<long>(datagram.size())) {
    talvik::log::warn("discovery broadcast to port %u failed", lookup.udp_port);
    return std::nullopt;
  }
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so every later poll gets only the time that is left; with
  // window_ms 5000, a non-matching reply at 1200 ms leaves about 3800 ms for the rest.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(lookup.window_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd watch{udp.fd(), POLLIN, 0};
    // A timeout, an interrupt or a poll error all loop back, and the next pass returns nullopt
    // once the deadline has passed.
    if (::poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
    std::array<uint8_t, 512> buffer{};
    talvik::Endpoint from;
    const long got = udp.recv_from(buffer, from);
    // Empty or failed reads are skipped without ending the wait.
    if (got <= 0) continue;
    // Datagrams that are not discovery replies of this protocol version parse to nothing and are
    // ignored.
    auto reply = protocol::parse_discovery_datagram(
        std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)), protocol::Command::DiscoveryReply,
        protocol::kScannerProtocolVersion);
    // The address is the one the answer came from, whatever its record says.
    if (reply && strcasecmp(reply->name.c_str(), name.c_str()) == 0) return from.address;
  }
}

std::optional<std::string> resolve_destination(const std::string& destination,
                                               const DiscoveryLookup& lookup) {
  in_addr parsed{};
  // Only a text that inet_pton accepts as IPv4 skips both lookups.
  if (inet_pton(AF_INET, destination.c_str(), &parsed) == 1) return destination;
  if (auto address = resolve_by_system(destination)) return address;
  if (auto address = find_by_discovery(destination, lookup)) {
    talvik::log::info("\"%s\" is %s (its discovery answer)", destination.c_str(), address->c_str());
    return address;
  }
  talvik::log::warn("\"%s\": neither the resolver nor a discovery answer knows it", destination.c_str());
  return std::nullopt;
}

}  // namespace talvik::dunmere
