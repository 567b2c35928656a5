// A computer name to an address: the system's resolver first, then the
// discovery answers of the sharing servers (each answer carries its computer
// name, and the address is the one it came from), for LANs without a name
// service where the servers still answer discovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvik::dunmere {

struct DiscoveryLookup {
  uint16_t udp_port = 301;  // [Port] UDP
  int window_ms = 5000;     // [TimeOut] UDP: the upper bound; an answer of the name ends it
};

// The address of the sharing server that answers discovery as `name`
// (compared without regard to case); nullopt when none does within the window.
std::optional<std::string> find_by_discovery(const std::string& name, const DiscoveryLookup& lookup);

// A dotted-decimal address as it is; a name through the resolver, then
// through discovery. nullopt when neither knows it.
std::optional<std::string> resolve_destination(const std::string& destination, const DiscoveryLookup& lookup);

}  // namespace talvik::dunmere
