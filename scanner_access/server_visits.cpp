/*
 * Asks every discovered server for its identity, usage and properties, with one Visit per distinct
 * address and port running on a worker thread. Each Visit is a state machine with its own socket
 * and its own deadline. It connects without blocking, then for each of its entries sends three
 * questions in turn, and it moves on only when the matching answer arrives. run_visits keeps at
 * most kConcurrentVisits visits active and drives them all with poll, dispatching readiness or
 * expiry to each. Visits write straight into the caller's results vector, indexed by entry. The
 * calling thread pumps its own main loop until the worker sets a done flag.
 */
#include "scanner_access/server_visits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/main_loop.h"
#include "common/protocol/limits.h"
#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"
#include "common/protocol/stream_reader.h"
#include "common/socket.h"

namespace talvik::client {
namespace {

using Clock = std::chrono::steady_clock;
using protocol::Command;

// The visit of one server address and port: connect, then the three
// questions one after the other for each of its entries (a server that
// answered discovery twice is asked twice, on the one connection).
class Visit {
 public:
  // Waiting means not yet started and Done means finished or given up with the socket closed.
  // run_visits counts every other step as running.
  enum class Step { Waiting, Connecting, Identity, Usage, Properties, Done };

  // entries must not be empty, because front() picks server_. servers, settings and results are
  // held by reference and are owned by visit_servers, which outlives every Visit.
  Visit(const std::vector<protocol::DiscoveryRecord>& servers, std::vector<size_t> entries,
        const VisitSettings& settings, std::vector<VisitResult>& results)
      : servers_(servers),
        entries_(std::move(entries)),
        settings_(settings),
        results_(results),
        server_(servers[entries_.front()]),
        reader_([](uint16_t command) { return protocol::client_payload_limit(command, 0, 0); }) {}
  Visit(const Visit&) = delete;
  Visit& operator=(const Visit&) = delete;
  ~Visit() { close_socket(); }

  Step step() const { return step_; }
  int fd() const { return fd_; }
  // A non-blocking connect completes when the socket becomes writable. After that, only readable
  // data matters.
  short events() const { return step_ == Step::Connecting ? POLLOUT : POLLIN; }
  Clock::time_point deadline() const { return deadline_; }

  // A socket that cannot be created, or an address that is not dotted IPv4 (reported as EINVAL),
  // ends the visit at once through connect_failed. close_socket tolerates fd_ being -1.
  void start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_.port);
    if (fd_ < 0 || ::inet_pton(AF_INET, server_.address.c_str(), &to.sin_addr) != 1) {
      return connect_failed(fd_ < 0 ? errno : EINVAL);
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    step_ = Step::Connecting;
    deadline_ = Clock::now() + std::chrono::milliseconds(settings_.connect_timeout_ms);
    // The deadline is set before connect. An immediate success asks the first question at once,
    // and EINPROGRESS leaves the visit in Connecting for poll to report.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return connected();
    if (errno != EINPROGRESS) connect_failed(errno);
  }

  void on_ready(short revents) {
    if (step_ == Step::Connecting) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0 || (revents & (POLLERR | POLLHUP)))
        return connect_failed(error != 0 ? error : ECONNREFUSED);
      return connected();
    }
    receive();
  }

  // A missed answer ends the whole visit. Entries of the group that were not yet asked get no
  // record, and their connect_result keeps its default.
  void timed_out() {
    if (step_ == Step::Connecting) return connect_failed(ETIMEDOUT);
    log::info("[%s:%u] no answer within %u ms", server_.address.c_str(), server_.port,
              settings_.response_timeout_ms);
    finish();
  }

 private:
  void connect_failed(int error) {
    // A failed connection must never read as success, so an errno that maps to kSocketOk is turned
    // into kSocketFailed. Every entry sharing this address and port gets the same result.
    int result = socket_result_from_errno(error);
    if (result == kSocketOk) result = kSocketFailed;
    log::info("[%s:%u] connect failed (%d)", server_.address.c_str(), server_.port, result);
    for (size_t entry : entries_) results_[entry].connect_result = result;
    finish();
  }

  void connected() { begin_entry(); }

  void begin_entry() {
    const auto& server = servers_[entries_[current_]];
    // Exact comparison of the server name with this PC's name decides the local marker.
    const bool local = server.name == settings_.computer_name;
    // record_ is rebuilt for each entry, so fields filled for the previous entry do not leak into
    // this one.
    record_ = protocol::ScannerInfoRecord::for_server(server.address, server.name, server.port, local);
    ask(Step::Identity, Command::QueryScanner);
  }

  // This entry is done (listed or not): the next one on the same connection.
  void next_entry() {
    if (++current_ < entries_.size()) return begin_entry();
    finish();
  }

  // Each question restarts the response deadline, so the time-out applies per answer, not per
  // visit. All three questions carry the same encoded query payload. A failed or partial send ends
  // the visit.
  void ask(Step next, Command command) {
    step_ = next;
    deadline_ = Clock::now() + std::chrono::milliseconds(settings_.response_timeout_ms);
    const auto packet = protocol::build_packet(settings_.protocol_version, command, protocol::encode_query());
    // A question of a few bytes on a fresh connection always fits its buffer.
    if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
      finish();
  }

  // Adapts the socket for the stream reader, giving it recv and a would-block test on errno.
  struct Fd {
    int fd;
    long recv(std::span<uint8_t> buffer) { return ::recv(fd, buffer.data(), buffer.size(), 0); }
    bool would_block() const { return errno == EAGAIN || errno == EWOULDBLOCK; }
  };

  void receive() {
    Fd source{fd_};
    const auto result = reader_.read_from(source);
    // Nothing leaves the visit waiting for the next poll. Any result other than Received ends it.
    if (result == protocol::ReadResult::Nothing) return;
    if (result != protocol::ReadResult::Received) return finish();
    // Drains every complete packet already buffered. The loop stops as soon as an answer finishes
    // the visit, because finish closes the socket. Packets with an unacceptable version are
    // skipped.
    while (step_ != Step::Done) {
      auto packet = reader_.next_view();
      if (!packet) break;
      if (!protocol::version_acceptable(packet->header.version, settings_.protocol_version)) continue;
      answer(static_cast<Command>(packet->command()), packet->payload);
    }
    // A stream fault ends the visit only after the packets decoded before it have been handled.
    if (reader_.fault() != protocol::StreamFault::None) finish();
  }

  // An answer that does not match the current step is ignored and the deadline keeps running. An
  // absent identity, or usage or properties that are unreadable or unavailable, skips to the next
  // entry without a record. The record is stored only after all three answers have arrived.
  void answer(Command command, protocol::ByteView payload) {
    if (step_ == Step::Identity && command == Command::ScannerIdentity) {
      const auto identity = protocol::decode_scanner_identity(payload);
      if (!identity.present()) return next_entry();
      record_.fill_identity(identity);
      ask(Step::Usage, Command::QueryUsage);
    } else if (step_ == Step::Usage && command == Command::UsageInfo) {
      const auto usage = protocol::UsageRecord::from_bytes(payload);
      if (!usage || !usage->available()) return next_entry();
      record_.fill_usage(*usage);
      ask(Step::Properties, Command::QueryProperties);
    } else if (step_ == Step::Properties && command == Command::PropertiesInfo) {
      const auto properties = protocol::PropertiesRecord::from_bytes(payload);
      if (!properties || !properties->available()) return next_entry();
      record_.fill_properties(*properties);
      results_[entries_[current_]].record = record_;
      next_entry();
    }
  }

  void finish() {
    step_ = Step::Done;
    close_socket();
  }

  void close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const std::vector<protocol::DiscoveryRecord>& servers_;
  const std::vector<size_t> entries_;  // indices into servers_, all of one address and port
  const VisitSettings& settings_;
  std::vector<VisitResult>& results_;
  const protocol::DiscoveryRecord& server_;  // the address and port
  size_t current_ = 0;
  protocol::PacketStreamReader reader_;
  protocol::ScannerInfoRecord record_;
  Step step_ = Step::Waiting;
  int fd_ = -1;
  Clock::time_point deadline_{};
};

// Each round counts the active visits, starts waiting ones up to the limit, polls the active
// sockets until the earliest deadline, then hands each one its events or its expiry. owners[i]
// pairs with polled[i]. The loop ends when nothing is active and nothing is left to start.
void run_visits(std::vector<std::unique_ptr<Visit>>& visits) {
  size_t next = 0;
  std::vector<pollfd> polled;
  std::vector<Visit*> owners;
  for (;;) {
    size_t running = 0;
    for (const auto& v : visits)
      running += v->step() != Visit::Step::Waiting && v->step() != Visit::Step::Done;
    while (running < kConcurrentVisits && next < visits.size()) {
      visits[next++]->start();
      ++running;
    }
    polled.clear();
    owners.clear();
    auto first_deadline = Clock::time_point::max();
    for (const auto& v : visits) {
      if (v->step() == Visit::Step::Waiting || v->step() == Visit::Step::Done) continue;
      polled.push_back({v->fd(), v->events(), 0});
      owners.push_back(v.get());
      first_deadline = std::min(first_deadline, v->deadline());
    }
    if (polled.empty()) {
      if (next >= visits.size()) return;
      // Visits whose start failed became Done at once, so looping again starts the next batch.
      continue;  // every started visit failed at once: start the next ones
    }
    // Rounding up avoids waking just before the deadline: 2.3 ms left gives a 3 ms wait. A
    // deadline already passed gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first_deadline - Clock::now()).count();
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready < 0 && errno != EINTR) return;
    const auto now = Clock::now();
    for (size_t i = 0; i < polled.size(); ++i) {
      // Readiness takes precedence over the deadline in the same round, so an answer that arrives
      // at expiry is still read.
      if (polled[i].revents != 0) {
        owners[i]->on_ready(polled[i].revents);
      } else if (owners[i]->deadline() <= now) {
        owners[i]->timed_out();
      }
    }
  }
}

}  // namespace

// results has one slot per input entry and starts with no record and connect_result 1. Grouping
// compares addresses case-insensitively plus the port. For example, entries 0 and 2 at the same
// address and port form one group {0, 2}, entry 1 forms {1}, and the visits follow that order.
std::vector<VisitResult> visit_servers(const std::vector<protocol::DiscoveryRecord>& servers,
                                       const VisitSettings& settings) {
  std::vector<VisitResult> results(servers.size());
  if (servers.empty()) return results;
  // One visit per address and port, in the order of their first entry.
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < servers.size(); ++i) {
    auto same = std::find_if(groups.begin(), groups.end(), [&](const std::vector<size_t>& g) {
      const auto& first = servers[g.front()];
      return strcasecmp(first.address.c_str(), servers[i].address.c_str()) == 0 &&
             first.port == servers[i].port;
    });
    if (same == groups.end()) {
      groups.push_back({i});
    } else {
      same->push_back(i);
    }
  }
  std::vector<std::unique_ptr<Visit>> visits;
  visits.reserve(groups.size());
  for (auto& group : groups)
    visits.push_back(std::make_unique<Visit>(servers, std::move(group), settings, results));
  // The worker sets done after run_visits returns. join then makes the worker's writes to results
  // complete before they are returned.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    run_visits(visits);
    done = true;
  });
  // The caller's windows keep running meanwhile; run_until looks at `done`
  // at least every 10 ms.
  while (!done) run_until([&] { return done.load(); }, 1000);
  worker.join();
  return results;
}

}  // namespace talvik::client
