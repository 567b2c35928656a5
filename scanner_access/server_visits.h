// The visits of Refresh: every server that answered discovery is asked, on a
// connection of its own, for its identity, usage and properties
// (QueryScanner, QueryUsage, QueryProperties), several servers side by side.
// A LAN with tens of shared scanners is listed in about the time of its
// slowest server, and one that answers discovery but never accepts a
// connection costs at most the connect time-out once, not once per server.
//
// Contracts:
// - visit_servers() runs the visits on a worker thread and waits for them on
//   the caller's main context, so the caller's windows stay responsive; the
//   caller's thread must not re-enter the library meanwhile (the wait loop's
//   rule).
// - The results keep the order of `servers`; a server whose visit failed has
//   no record, and `connect_result` says why when its connection failed.
// - At most kConcurrentVisits connections are open at once, one per server
//   address and port (entries of the same server are asked in turn on it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/records.h"

namespace talvik::client {

constexpr size_t kConcurrentVisits = 16;

struct VisitSettings {
  uint16_t protocol_version = 0;
  std::string computer_name;  // this PC's, to mark the record of a server on it
  uint32_t connect_timeout_ms = 10000;
  uint32_t response_timeout_ms = 10000;  // for each of the three answers
};

struct VisitResult {
  std::optional<protocol::ScannerInfoRecord> record;
  int connect_result = 1;  // kSocketOk, or the socket result of a failed connection
};

std::vector<VisitResult> visit_servers(const std::vector<protocol::DiscoveryRecord>& servers,
                                       const VisitSettings& settings);

}  // namespace talvik::client
