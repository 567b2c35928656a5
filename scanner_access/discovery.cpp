#include "scanner_access/discovery.h"

#include <array>
#include <utility>

#include "common/log.h"
#include "common/protocol/packet.h"
#include "scanner_access/client_messages.h"
#include "scanner_access/server_visits.h"

namespace talvik::client {
namespace {

constexpr const char* kBroadcastAddress = "255.255.255.255";
// Larger than a reply, so that an oversized datagram is seen whole and dropped.
constexpr size_t kDatagramBuffer = 512;
// Pause between quiet connection attempts to the default host.
constexpr int kRetryPauseMs = 100;
// The socket wrapper's own bound of a connection attempt.
constexpr uint32_t kConnectTimeoutMs = 10000;

}  // namespace

Discovery::Discovery(SessionSettings& settings, RemoteSession& session, Window& window, WaitLoop& wait)
    : settings_(settings), session_(session), window_(window), wait_(wait) {}

bool Discovery::collect(uint16_t udp_port, uint32_t window_ms, uint32_t timer_id, std::string until_name) {
  aborted_ = false;
  until_name_ = std::move(until_name);
  collecting_ = true;
  found_.clear();
  scanners_.clear();
  reply_seen_ = false;
  broadcast(udp_port);
  // Stage 2 runs after every collection that was not aborted, replies or not.
  reply_seen_ = true;
  timer_id_ = timer_id;
  window_end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_ms);
  window_.set_timer(timer_id, window_ms);
  wait_.run({});
  return !aborted_;
}

void Discovery::broadcast(uint16_t udp_port) {
  udp_.close();
  const int created = udp_.create(Socket::Kind::Datagram);
  if (created != kSocketOk) {
    report_connection_error(kSocketFailed, udp_port);
    udp_.close();
    return;
  }
  udp_.on_readable([this] { on_datagram(); });
  protocol::DiscoveryRecord request;
  request.name = settings_.computer_name;
  const auto datagram = protocol::build_discovery_datagram(settings_.protocol_version,
                                                           protocol::Command::DiscoveryRequest, request);
  udp_.enable_broadcast();
  if (udp_.send_to(datagram, kBroadcastAddress, udp_port) != static_cast<long>(datagram.size())) {
    log::warn("discovery broadcast to port %u failed", udp_port);
  }
}

void Discovery::on_datagram() {
  std::array<uint8_t, kDatagramBuffer> buffer{};
  Endpoint from;
  const long got = udp_.recv_from(buffer, from);
  if (got < 0 || !collecting_) return;
  auto reply =
      protocol::parse_discovery_datagram(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)),
                                         protocol::Command::DiscoveryReply, settings_.protocol_version);
  if (!reply) {
    log::info("[%s:%u] dropped a datagram of %ld bytes", from.address.c_str(), from.port, got);
    return;
  }
  reply_seen_ = true;
  // Whatever the server wrote there, the address is the one it sent from.
  reply->address = from.address;
  found_.push_back(*reply);
  // The host searched for has answered: end the window now, through the
  // window's timer (not from inside this socket's own handler).
  if (!until_name_.empty() && reply->name == until_name_) window_.set_timer(timer_id_, 0);
}

void Discovery::end_collection() {
  window_.kill_timer(timer_id_);
  collecting_ = false;
  udp_.close();
  wait_.end();
}

void Discovery::abort() {
  if (!collecting_) return;
  aborted_ = true;
  end_collection();
}

void Discovery::visit_all(const std::string& name) {
  if (!reply_seen_) return;
  std::vector<protocol::DiscoveryRecord> servers;
  servers.swap(found_);
  if (name.empty()) {
    // Refresh: every server side by side, each on a connection of its own.
    VisitSettings visit{settings_.protocol_version, settings_.computer_name, kConnectTimeoutMs,
                        settings_.tcp_timeout_ms};
    const auto results = visit_servers(servers, visit);
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i].connect_result != kSocketOk)
        report_connection_error(results[i].connect_result, servers[i].port);
      if (results[i].record) scanners_.push_back(*results[i].record);
    }
  } else {
    for (const auto& server : servers) {
      if (server.name != name) continue;
      await_connection(server);
      auto record = visit(server);
      if (!record) continue;
      scanners_.push_back(*record);
      break;
    }
  }
  session_.disconnect();
}

// Right after a cable comes back the first connection can fail at once (the
// neighbour entry is still marked unreachable). The whole window used to
// give it time; until the window would have ended, try again quietly. The
// visit then reports a failure that remains.
void Discovery::await_connection(const protocol::DiscoveryRecord& server) {
  const auto pause = std::chrono::milliseconds(kRetryPauseMs);
  while (session_.connect(server.address, server.port, false) != kSocketOk &&
         std::chrono::steady_clock::now() + pause < window_end_) {
    run_until([] { return false; }, kRetryPauseMs);
  }
}

std::optional<protocol::ScannerInfoRecord> Discovery::visit(const protocol::DiscoveryRecord& server) {
  if (session_.connect(server.address, server.port) != kSocketOk) return std::nullopt;
  // The same computer only when the names match byte for byte.
  const bool local = server.name == settings_.computer_name;
  auto record = protocol::ScannerInfoRecord::for_server(server.address, server.name, server.port, local);
  const auto identity = session_.identify();
  if (!identity || !identity->present()) return std::nullopt;
  record.fill_identity(*identity);
  const auto usage = session_.fetch_usage();
  if (!usage || !usage->available()) return std::nullopt;
  record.fill_usage(*usage);
  const auto properties = session_.fetch_properties();
  if (!properties || !properties->available()) return std::nullopt;
  record.fill_properties(*properties);
  return record;
}

void Discovery::clear() {
  if (collecting_) abort();
  found_.clear();
  scanners_.clear();
  udp_.close();
}

const protocol::ScannerInfoRecord* Discovery::at(int index) {
  if (index < 0 || index >= count()) return nullptr;
  result_ = scanners_[static_cast<size_t>(index)];
  return &result_;
}

}  // namespace talvik::client
