// Discovery of shared scanners: a DiscoveryRequest broadcast, a collection
// window for the replies (timer 1 for Refresh, timer 4 for the search of the
// default scanner), then a visit of the servers that answered (QueryScanner,
// QueryUsage, QueryProperties): for Refresh all of them side by side
// (server_visits.h), listed in arrival order; for the default scanner its
// host alone, over the RemoteSession that the scan then uses.
// The search of the default scanner ends its window as soon as the default
// host has answered and visits only that host, so a scan starts at once; the
// window stays the upper bound when it does not answer. Refresh keeps the
// whole window: the utility must list everyone.
//
// Contracts:
// - The scanner list holds owned records until the next collection or clear().
// - at() copies the record into one result buffer owned here and returns its
//   address: valid until the next at() call, clear() or the library's unload.
// - abort() may be called from any handler while collect() waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "common/protocol/records.h"
#include "common/socket.h"
#include "scanner_access/remote_session.h"
#include "scanner_access/wait_loop.h"

namespace talvik::client {

constexpr uint32_t kRefreshTimer = 1;
constexpr uint32_t kDefaultScannerTimer = 4;

class Discovery {
 public:
  Discovery(SessionSettings& settings, RemoteSession& session, Window& window, WaitLoop& wait);

  // Broadcast and collection until `timer_id` expires after `window_ms`,
  // abort(), or (when `until_name` is not empty) a reply from a server of
  // that computer name; returns false when aborted.
  bool collect(uint16_t udp_port, uint32_t window_ms, uint32_t timer_id, std::string until_name = {});
  // Stage 2: visits every server found (or, with `name`, only the servers of
  // that computer name, until one answers), then closes the session. A
  // failed connection is reported as the session reports one.
  void visit_all(const std::string& name = {});
  void abort();
  // Timer 1 or 4 expired: the collection window is over.
  void end_collection();
  // Frees both lists and the UDP socket.
  void clear();

  int count() const { return static_cast<int>(scanners_.size()); }
  const protocol::ScannerInfoRecord* at(int index);
  const std::vector<protocol::ScannerInfoRecord>& scanners() const { return scanners_; }

 private:
  void broadcast(uint16_t udp_port);
  void on_datagram();
  std::optional<protocol::ScannerInfoRecord> visit(const protocol::DiscoveryRecord& server);
  void await_connection(const protocol::DiscoveryRecord& server);

  SessionSettings& settings_;
  RemoteSession& session_;
  Window& window_;
  WaitLoop& wait_;
  Socket udp_;
  uint32_t timer_id_ = 0;
  std::string until_name_;
  std::chrono::steady_clock::time_point window_end_;
  bool collecting_ = false;
  bool reply_seen_ = false;
  bool aborted_ = false;
  std::vector<protocol::DiscoveryRecord> found_;
  std::vector<protocol::ScannerInfoRecord> scanners_;
  protocol::ScannerInfoRecord result_;
};

}  // namespace talvik::client
