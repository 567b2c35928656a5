// ScannerServer: sockets, connections, the scanner's owner bookkeeping.
// The request handlers are in scanner_server_requests.cpp.
#include "sharing_server/scanner_server.h"

#include <chrono>

#include "common/dead_peer.h"
#include "common/log.h"
#include "common/profile.h"
#include "common/protocol/commands.h"
#include "common/system.h"

namespace talvik::hallbeck {

namespace {
constexpr int kListenBacklog = 5;
// Both password reads cut the value to this many characters, so reread_sharing and stored_password
// agree on the same stored value.
constexpr size_t kPasswordChars = 19;
}  // namespace

// Any nonzero value keeps the password secret, not only 1.
bool password_secret(const std::filesystem::path& orvella_ini) {
  return profile::read_int(orvella_ini, "ShareScanner", "KeepPasswordSecret", 1) != 0;
}

// scanner_ is built from paths_, and its two hooks report busy_ and call release_scanner. This
// relies on paths_ being declared before scanner_ and idle_, so it is already moved in when they
// are built.
ScannerServer::ScannerServer(ServerPaths paths, IdleTimer& idle_timer)
    : paths_(std::move(paths)),
      scanner_(paths_, SharedScanner::Hooks{[this] { return busy_; }, [this] { release_scanner(); }}),
      idle_(*this, idle_timer) {
  const auto ini = paths_.orvella_ini();
  // Only the low 16 bits of a stored port are kept: 65836 would become 300.
  udp_port_ = static_cast<uint16_t>(profile::read_int(ini, "Port", "UDP", kDefaultUdpPort));
  tcp_port_ = static_cast<uint16_t>(profile::read_int(ini, "Port", "TCP", kDefaultTcpPort));
  computer_name_ = talvik::computer_name();
  // A server that was killed left its image file (maybe half-written) and its
  // remote user behind: no one may take either for current.
  std::error_code ignored;
  std::filesystem::remove(paths_.temp_image(), ignored);
  release_scanner();
  scanner_.refresh(false);
}

ScannerServer::~ScannerServer() {
  close_all_network();
}

void ScannerServer::reread_sharing() {
  const auto ini = paths_.orvella_ini();
  const std::string password = profile::read_string(ini, "ShareScanner", "Password", "", kPasswordChars);
  // Only the low 16 bits of Share count, so 65536 reads as off.
  share_ = static_cast<uint16_t>(profile::read_int(ini, "ShareScanner", "Share", 0)) != 0 ? 1 : 0;
  // The password is kept only while sharing, and the current slot's usage record is given the same
  // value (empty when sharing is off).
  password_ = share_ ? password : std::string();
  if (auto* record = current_usage()) record->set_password(password_);
  // logged_share_ starts at -1, so a first call with Share=0 warns, while a first call with
  // Share=1 logs nothing. After that, only a change between two calls is logged.
  if (share_ == 0 && logged_share_ != 0) {
    log::warn(
        "not serving other PCs: sharing is off ([ShareScanner] Share=0 in %s); only this PC is answered. "
        "Set Share=1 there (or share the scanner with Orvella's \"Sharing...\")",
        ini.string().c_str());
  } else if (share_ != 0 && logged_share_ == 0) {
    log::info("sharing is on");
  }
  logged_share_ = share_;
}

// Read afresh from the ini on each call, whatever Share says, so a login checks the value stored
// at that moment.
std::string ScannerServer::stored_password() const {
  return profile::read_string(paths_.orvella_ini(), "ShareScanner", "Password", "", kPasswordChars);
}

void ScannerServer::set_ports(uint16_t tcp, uint16_t udp) {
  tcp_port_ = tcp;
  udp_port_ = udp;
}

int ScannerServer::open_listening(uint16_t port) {
  // Any earlier listener is closed first, so the port loop can call this again with another port.
  listener_.close();
  const int created = listener_.create(Socket::Kind::Stream, port);
  if (created != kSocketOk) {
    listener_.close();
    // Only the address-in-use and no-buffers codes pass through to the caller; every other
    // creation failure is reported as kSocketFailed.
    return created == kSocketAddressInUse || created == kSocketNoBuffers ? created : kSocketFailed;
  }
  if (listener_.listen(kListenBacklog) != kSocketOk) {
    listener_.close();
    return kSocketFailed;
  }
  // The accept handler is set only once listen succeeded.
  listener_.on_readable([this] { on_accept(); });
  return kSocketOk;
}

uint16_t ScannerServer::listening_port() const {
  const auto local = listener_.local();
  // 0 when the listener has no local address, e.g. after a failed open.
  return local ? local->port : 0;
}

int ScannerServer::open_discovery(uint16_t port) {
  discovery_.reset();
  // The responder gets callbacks, so each discovery answer sees the scanner state, sharing and TCP
  // port as they are when it answers.
  DiscoverySource source{
      [this] { scanner_.refresh(true); },
      [this] { return scanner_.ready() && scanner_.current_slot() >= 0; },
      [this] { return sharing(); },
      [this] { return tcp_port_; },
      computer_name_,
      version_,
  };
  discovery_ = std::make_unique<DiscoveryResponder>(std::move(source));
  const int result = discovery_->open(port);
  // On failure discovery_ stays null, so discovery_port() reports 0. The result is 1 or 0, unlike
  // open_listening's codes.
  if (result != kSocketOk) discovery_.reset();
  return result == kSocketOk ? 1 : 0;
}

void ScannerServer::close_sockets() {
  // Connections and the scanner are left as they are.
  discovery_.reset();
  listener_.close();
}

void ScannerServer::close_all_network() {
  discovery_.reset();
  listener_.close();
  // File transfers go before the farewells, so no more chunks are queued behind ConnectionClosed.
  transfers_.clear();
  // ConnectionClosed goes out after what each queue still holds; all the
  // connections together wait at most one send time-out for it.
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : connections_) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    c->send(protocol::Command::ConnectionClosed);
    // Each connection gets what is left of the shared budget: with a 5000 ms time-out and 3200 ms
    // already spent on earlier connections, this one waits at most 1800 ms, and 0 once the budget
    // is gone.
    c->flush(static_cast<int>(std::max<int64_t>(ClientConnection::send_timeout_ms() - spent, 0)));
    log::info("%s connection closed by the server", c->tag());
    // The idle monitor forgets each connection before connections_.clear() destroys it, so it
    // keeps no pointer to a freed connection.
    idle_.forget(c.get());
  }
  connections_.clear();
  closing_.clear();
  idle_.stop();
  // The scan is ended when either the server or the scanner still counts one as running.
  if (busy_ || scanner_.scan_active()) scanner_.end_scan();
  busy_ = false;
  free_block();
  if (scanner_in_use()) release_scanner();
  scanner_.unload();
}

void ScannerServer::on_accept() {
  Socket accepted;
  if (listener_.accept(accepted) != kSocketOk) return;
  // A client cut off without a close must not keep the scanner busy or held.
  enable_dead_peer_detection(accepted.fd());
  auto connection = std::make_unique<ClientConnection>(std::move(accepted), version_);
  ClientConnection* c = connection.get();
  // The callbacks capture the raw pointer. The object stays alive in connections_, then in
  // closing_, until destroy_connection removes it.
  c->socket().on_readable([this, c] { on_data(c); });
  c->socket().on_closed([this, c] { on_closed(c); });
  c->set_output_hooks([this, c] { on_output_room(c); }, [this, c] { on_output_failed(c); },
                      [this, c] { on_output_empty(c); });
  connections_.push_back(std::move(connection));
  log::info("%s connected (%zu connection(s))", c->tag(), connections_.size());
}

bool ScannerServer::accepting(const ClientConnection* c) const {
  // A connection being sent a file reads no further requests until its transfer is dropped.
  return !c->closed() && !c->output_full() && transfer_of(c) == nullptr;
}

void ScannerServer::on_data(ClientConnection* c) {
  scanner_.refresh(false);
  // Back-pressure: nothing more is read from a peer that does not take its
  // answers; its queue's room reads on (and rearms the notification).
  if (!accepting(c)) return;
  const auto result = c->reader().read_from(c->socket());
  // A partial packet stays in the reader until the rest arrives.
  if (result != protocol::ReadResult::Received) return;
  serve_held(c);
}

void ScannerServer::serve_held(ClientConnection* c) {
  // The loop stops as soon as the connection stops accepting (queue full, or a file transfer
  // started). The packets left in the reader are served from on_output_room.
  while (accepting(c)) {
    auto packet = c->reader().next();
    if (!packet) break;
    // A packet of an unacceptable version is dropped without any answer.
    if (!protocol::version_acceptable(packet->header.version, version_)) {
      log::warn("%s skipped %s of version %u", c->tag(), protocol::command_name(packet->command()),
                packet->header.version);
      continue;
    }
    if (!protocol::server_accepts(c->state(), packet->command())) {
      log::warn("%s %s not accepted in state %d", c->tag(), protocol::command_name(packet->command()),
                c->state());
      c->send(protocol::Command::Reject);
    } else {
      serve(c, *packet);
    }
    // A broken connection is closed at once, which skips the fault report below.
    if (c->broken()) return close_broken(c);
  }
  if (c->reader().fault() != protocol::StreamFault::None) {
    log::warn(
        "%s rejected input: %s; buffered bytes dropped", c->tag(),
        c->reader().fault() == protocol::StreamFault::BadMagic ? "no packet magic" : "oversized packet");
  }
}

void ScannerServer::on_output_room(ClientConnection* c) {
  pump_file(c);
  if (c->broken()) return close_broken(c);
  if (!accepting(c)) return;
  // The requests held back while the queue was full, then the socket again.
  serve_held(c);
  // Readable notifications ignored during back-pressure are not repeated, so the socket is read
  // here.
  if (accepting(c)) on_data(c);
}

void ScannerServer::on_output_failed(ClientConnection* c) {
  log::warn("%s the peer takes no data (send time-out or error); closing the connection", c->tag());
  close_broken(c);
}

void ScannerServer::close_broken(ClientConnection* c) {
  // Shutting both directions, then on_closed, gives a broken connection the same cleanup as one
  // the peer closed.
  c->socket().shutdown_both();
  on_closed(c);
}

void ScannerServer::on_closed(ClientConnection* c) {
  auto it =
      std::find_if(connections_.begin(), connections_.end(), [c](const auto& p) { return p.get() == c; });
  // A second close of the same connection finds it already moved to closing_ and does nothing.
  if (it == connections_.end()) return;
  c->mark_closed();
  if (transfer_of(c) != nullptr) {
    log::info("%s file transfer dropped with the connection", c->tag());
    drop_file_transfer(c);
  }
  if (pending_ahead_.c == c) pending_ahead_ = {};
  // A connection that closes mid-scan ends the scan and frees the scanner. A connection that held
  // it idle releases it as well.
  if (c->state() == protocol::kStateScanning) {
    scanner_.end_scan();
    c->set_state(protocol::kStateIdle);
    busy_ = false;
    free_block();
    release_scanner();
    log::info("%s scan ended by the disconnection", c->tag());
  }
  if (idle_.holder() == c) {
    idle_.stop();
    release_scanner();
  }
  idle_.forget(c);
  log::info("%s disconnected", c->tag());
  closing_.splice(closing_.end(), connections_, it);
  // Without a window, the connection stays in closing_ until close_all_network clears the list.
  if (window_ != nullptr) window_->post(kMsgDestroyConnection, 0, reinterpret_cast<intptr_t>(c));
}

size_t ScannerServer::queued_output_bytes() const {
  size_t bytes = 0;
  for (const auto& c : connections_) bytes += c->output_queued();
  return bytes;
}

void ScannerServer::destroy_connection(intptr_t connection) {
  closing_.remove_if(
      [connection](const auto& p) { return reinterpret_cast<intptr_t>(p.get()) == connection; });
}

void ScannerServer::close_broken_connections() {
  // The pointers are collected first because close_broken splices each connection out of
  // connections_ while the loop would still be walking it.
  std::vector<ClientConnection*> broken;
  for (auto& c : connections_) {
    if (c->broken()) broken.push_back(c.get());
  }
  for (auto* c : broken) close_broken(c);
}

void ScannerServer::local_scanner_request(bool load) {
  if (load) {
    scanner_.refresh(false);
    return;
  }
  scanner_.unload();
}

protocol::UsageRecord* ScannerServer::current_usage() {
  const int slot = scanner_.current_slot();
  // null while no slot is selected (negative) or the slot lies outside the seven records.
  if (slot < 0 || slot >= static_cast<int>(kSlots)) return nullptr;
  return &usage_[static_cast<size_t>(slot)];
}

bool ScannerServer::scanner_in_use() const {
  const int slot = scanner_.current_slot();
  return slot >= 0 && slot < static_cast<int>(kSlots) && usage_[static_cast<size_t>(slot)].in_use() != 0;
}

void ScannerServer::release_scanner() {
  // Only the current slot's record is cleared. The control ini is reset even when no slot is
  // selected.
  if (auto* record = current_usage()) {
    if (record->in_use()) log::info("scanner released by %s", record->user_name().c_str());
    record->set_user_address("");
    record->set_user_name("");
    record->set_in_use(0);
  }
  const auto ini = paths_.control_ini();
  profile::write_string(ini, "ScannerUser", "bRemoteUser", "0");
  profile::write_string(ini, "ScannerUser", "sRemoteUserName", "");
}

void ScannerServer::record_remote_user(const std::string& name) {
  const auto ini = paths_.control_ini();
  // A user named like this computer is recorded as local: "0" and an empty name.
  const bool remote = name != computer_name_;
  profile::write_string(ini, "ScannerUser", "bRemoteUser", remote ? "1" : "0");
  profile::write_string(ini, "ScannerUser", "sRemoteUserName", remote ? name : "");
}

IdleSettings ScannerServer::idle_settings() const {
  const auto ini = paths_.orvella_ini();
  IdleSettings settings;
  // Read on each call, with the defaults when a key is missing.
  settings.idle_minutes =
      profile::read_int(ini, "MonitorIdleLocker", "IdleTime", IdleSettings::kDefaultIdleMinutes);
  settings.confirm_minutes =
      profile::read_int(ini, "MonitorIdleLocker", "ConfirmTime", IdleSettings::kDefaultConfirmMinutes);
  return settings;
}

}  // namespace talvik::hallbeck
