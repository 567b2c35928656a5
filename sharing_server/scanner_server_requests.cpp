// The requests of the scanner service, served for one connection at a time.
#include <cstring>
#include <fstream>

#include "common/log.h"
#include "common/profile.h"
#include "common/protocol/commands.h"
#include "common/protocol/payloads.h"
#include "sharing_server/file_chunks.h"
#include "sharing_server/scanner_server.h"

namespace talvik::hallbeck {

using protocol::Command;
using protocol::ServiceErrorCode;

namespace {

constexpr size_t kMaxNameChars = 31;
constexpr size_t kImagePacketHead = protocol::kImageBlockPacketHead;
constexpr size_t kChunkPacketHead = protocol::kHeaderSize + protocol::kFileChunkHeaderSize;

void send_error(ClientConnection* c, Command command, ServiceErrorCode code) {
  c->send(command, protocol::encode_error_code(code));
}

}  // namespace

void ScannerServer::serve(ClientConnection* c, protocol::Packet& packet) {
  log::trace("%s %s, %zu bytes", c->tag(), protocol::command_name(packet.command()), packet.payload.size());
  switch (static_cast<Command>(packet.command())) {
    case Command::QueryScanner:
      return query_scanner(c);
    case Command::QueryUsage:
      return query_usage(c);
    case Command::QueryProperties:
      return query_properties(c);
    case Command::Login:
      return login(c, packet);
    case Command::Release:
      return release(c, packet);
    case Command::BeginScan:
    case Command::BeginScanWithProgress:
      return begin_scan(c, packet);
    case Command::ReadLines:
      return read_lines(c, packet);
    case Command::SendImageFile:
      return send_image_file(c);
    case Command::EndScan:
      return end_scan(c);
    case Command::Reject:
      return reject(c);
    case Command::IdleAnswer:
      return idle_answer(c, packet);
    case Command::ForwardCall9:
    case Command::ForwardCall23:
    case Command::ForwardCall24:
    case Command::ForwardCall25:
      return forward_call(c, packet);
    default:
      return;
  }
}

void ScannerServer::refuse_input(ClientConnection* c, const protocol::Packet& packet, const char* why) {
  log::warn("%s rejected %s of %zu bytes: %s", c->tag(), protocol::command_name(packet.command()),
            packet.payload.size(), why);
}

void ScannerServer::restart_or_release(ClientConnection* c) {
  if (idle_.holder() == c) {
    idle_.restart(c);
  } else {
    release_scanner();
  }
}

void ScannerServer::finish_scan(ClientConnection* c) {
  c->set_state(protocol::kStateIdle);
  busy_ = false;
  free_block();
  restart_or_release(c);
}

void ScannerServer::query_scanner(ClientConnection* c) {
  const auto not_ready = protocol::encode_scanner_identity({});
  if (!ready()) return void(c->send(Command::ScannerIdentity, not_ready));
  if (!busy_) {
    scanner_.enumerate();
    if (scanner_.open_slot() != 1) return void(c->send(Command::ScannerIdentity, not_ready));
  }
  for (int slot = 0; slot < static_cast<int>(kSlots); ++slot) {
    const ChainEntry entry = scanner_.chain_entry(slot);
    if (entry.identifier <= 0) continue;
    protocol::ScannerIdentity identity;
    identity.slot = static_cast<uint16_t>(slot);
    identity.device_id = static_cast<uint16_t>(entry.identifier);
    identity.model_name = std::string(entry.model, strnlen(entry.model, sizeof entry.model));
    identity.firmware_version = entry.firmware;
    identity.device_code = scanner_manager::device_code(entry.identifier);
    identity.status = 0;
    return void(c->send(Command::ScannerIdentity, protocol::encode_scanner_identity(identity)));
  }
  c->send(Command::ScannerIdentity);
}

void ScannerServer::query_usage(ClientConnection* c) {
  const auto not_available = protocol::UsageRecord::not_available();
  if (!ready() || (!busy_ && scanner_.open_slot() != 1) || current_usage() == nullptr) {
    return void(c->send(Command::UsageInfo, not_available.bytes()));
  }
  auto& record = *current_usage();
  record.set_slot_index(static_cast<uint16_t>(scanner_.current_slot()));
  record.set_feature_a((scanner_.open_flags() & 0x80) ? 1 : 0);
  record.set_feature_b((scanner_.open_flags() & 0x20) ? 1 : 0);
  const auto ini = paths_.orvella_ini();
  const bool shared = static_cast<uint16_t>(profile::read_int(ini, "ShareScanner", "Share", 0)) != 0;
  const std::string password = shared ? stored_password() : std::string();
  record.set_password(password);
  if (!password_secret(ini)) return void(c->send(Command::UsageInfo, record.bytes()));
  // Anyone on the LAN may ask: the answer only says that a password is
  // needed (state 2 while the scanner is free); a login checks it.
  protocol::UsageRecord answer = record;
  answer.set_password("");
  if (!password.empty() && answer.in_use() == 0) answer.set_in_use(kUsageStateProtected);
  c->send(Command::UsageInfo, answer.bytes());
}

void ScannerServer::query_properties(ClientConnection* c) {
  const auto not_available = protocol::PropertiesRecord::not_available();
  if (!ready() || (!busy_ && scanner_.full_open(scanner_.current_slot()) != 1)) {
    return void(c->send(Command::PropertiesInfo, not_available.bytes()));
  }
  auto& record = properties_[static_cast<size_t>(scanner_.current_slot())];
  scanner_.fill_properties(record);
  c->send(Command::PropertiesInfo, record.bytes());
}

void ScannerServer::login(ClientConnection* c, const protocol::Packet& packet) {
  const auto request = protocol::decode_login(packet.payload);
  if (!request) return refuse_input(c, packet, "not a login");
  const std::string& name = request->computer_name;
  auto refuse = [&](ServiceErrorCode code) {
    log::info("%s login of %s refused (%u)", c->tag(), name.c_str(), static_cast<unsigned>(code));
    send_error(c, Command::LoginRefused, code);
  };
  if (!ready()) return refuse(ServiceErrorCode::ScannerNotFound);
  if (busy_) return refuse(ServiceErrorCode::ScannerBusy);
  const std::string stored = stored_password();
  // The own PC needs no password, but only a connection that really comes
  // from it counts as the own PC: anyone can send the server's name.
  const bool own_pc = name == computer_name_ && c->from_own_pc();
  if (!own_pc && !stored.empty() && stored != request->password) {
    return refuse(ServiceErrorCode::WrongPassword);
  }
  if (request->slot != scanner_.current_slot() && !scanner_.select(request->slot)) {
    return refuse(ServiceErrorCode::ScannerNotFound);
  }
  auto& record = usage_[static_cast<size_t>(scanner_.current_slot())];
  if (!record.in_use()) {
    if (!c->send(Command::LoginAccepted)) return;
    record.set_user_address(c->address());
    record.set_user_name(name.substr(0, kMaxNameChars));
    record.set_in_use(1);
  } else if (!take_over(c, record, name)) {
    return refuse(ServiceErrorCode::UsedByAnotherUser);
  } else if (!c->send(Command::LoginAccepted)) {
    idle_.stop();
    release_scanner();
    return;
  }
  idle_.restart(c);
  record_remote_user(name);
  log::info("%s login of %s accepted", c->tag(), name.c_str());
}

bool ScannerServer::take_over(ClientConnection* c, protocol::UsageRecord& record, const std::string& name) {
  // The holder itself, or the same PC on a new connection: the same name from
  // the same address (a name alone is only a claim, and the usage answer
  // shows it to everyone).
  const bool same_pc = name == record.user_name() && c->address() == record.user_address();
  if (idle_.holder() != c && !same_pc) return false;
  record.set_user_address(c->address());
  return true;
}

void ScannerServer::release(ClientConnection* c, const protocol::Packet& packet) {
  const auto slot = protocol::decode_release(packet.payload);
  if (!slot) return refuse_input(c, packet, "not a release");
  if (*slot >= kSlots) return;
  if (usage_[*slot].in_use() && idle_.holder() == c) {
    idle_.stop();
    release_scanner();
  }
}

bool ScannerServer::claim_for_scan(ClientConnection* c, const std::string& name) {
  auto& record = *current_usage();
  if (record.in_use()) {
    if (idle_.holder() != c) return false;
    idle_.restart(c);
    busy_ = true;
    return true;
  }
  busy_ = true;
  record.set_user_address(c->address());
  record.set_user_name(name.substr(0, kMaxNameChars));
  record.set_password(password_);
  record.set_in_use(1);
  return true;
}

void ScannerServer::begin_scan(ClientConnection* c, protocol::Packet& packet) {
  const Command reply = Command::ScanError;
  if (!ready() || current_usage() == nullptr) return send_error(c, reply, ServiceErrorCode::ScannerNotFound);
  if (busy_) return send_error(c, reply, ServiceErrorCode::ScannerBusy);
  const auto view = protocol::decode_begin_scan(packet.payload);
  if (!view || packet.payload.size() < begin_scan_required_size(view->settings)) {
    refuse_input(c, packet, "tone table shorter than its settings declare");
    return send_error(c, reply, ServiceErrorCode::ScanFailure);
  }
  const std::string name = view->settings.computer_name;
  if (!claim_for_scan(c, name)) {
    log::info("%s scan of %s refused: scanner used by %s", c->tag(), name.c_str(),
              current_usage()->user_name().c_str());
    return send_error(c, reply, ServiceErrorCode::UsedByAnotherUser);
  }
  record_remote_user(name);
  scan_settings_ = view->settings;
  // The tone table the scanner reads is the one kept in scan_request_.
  scan_request_ = std::move(packet.payload);
  const bool progress = packet.is(Command::BeginScanWithProgress);
  if (!scanner_.start_scan(*protocol::decode_begin_scan(scan_request_), progress)) {
    const auto code = scanner_.paper_jam() ? ServiceErrorCode::PaperJam
                      : scanner_.stopped() ? ServiceErrorCode::ScanStopped
                                           : ServiceErrorCode::ScanFailure;
    log::info("%s scan did not start (%u): %s", c->tag(), static_cast<unsigned>(code),
              scanner_.failure_text().c_str());
    send_error(c, reply, code);
    busy_ = false;
    return restart_or_release(c);
  }
  c->set_state(protocol::kStateScanning);
  const auto started = scanner_.image_geometry();
  log::info("%s scan started for %s: %u x %u pixels, %u bytes per line", c->tag(), name.c_str(),
            started.pixels_per_line, started.lines, started.bytes_per_line);
  if (!c->send(Command::ScanStarted, protocol::encode_scan_started(started))) {
    scanner_.end_scan();
    return finish_scan(c);
  }
  // The client asks for its first block as soon as ScanStarted is in; the
  // scanner reads it meanwhile, as many lines as a scanning program most
  // likely asks for (those of about 1 MiB, what the scan command asks).
  if (scan_settings_.file_mode == 0)
    read_ahead(std::max<uint32_t>(kFirstBlockBytes / std::max<uint32_t>(started.bytes_per_line, 1), 1));
}

void ScannerServer::read_lines(ClientConnection* c, const protocol::Packet& packet) {
  const auto wanted = protocol::decode_read_lines(packet.payload);
  if (!wanted) return refuse_input(c, packet, "not a line count");
  pending_ahead_ = {};
  if (!ready()) {
    send_error(c, Command::ScanError, ServiceErrorCode::ScannerNotFound);
    return finish_scan(c);
  }
  if (ahead_.failure && ahead_.lines == 0) {
    log::info("%s scan failed while reading lines: %s", c->tag(), scanner_.failure_text().c_str());
    send_error(c, Command::ScanError, *ahead_.failure);
    return finish_scan(c);
  }
  const uint32_t line_bytes = std::max<uint32_t>(scanner_.bytes_per_line(), 1);
  const uint32_t cap = std::max<uint32_t>(kMaxImageBlockBytes / line_bytes, 1);
  const uint32_t count = std::min({*wanted, ahead_.lines + scanner_.lines_left(), cap});
  const size_t room = static_cast<size_t>(std::max(count, ahead_.lines)) * line_bytes;
  uint8_t* packet_bytes = reserve_block(kImagePacketHead + room);
  if (packet_bytes == nullptr) {
    send_error(c, Command::ScanError, ServiceErrorCode::ServerOutOfMemory);
    return finish_scan(c);
  }
  uint8_t* lines = packet_bytes + kImagePacketHead;
  const auto read = take_lines(count, lines, line_bytes);
  if (!read.ok) {
    log::info("%s scan failed while reading lines: %s", c->tag(), scanner_.failure_text().c_str());
    send_error(c, Command::ScanError, read_failure());
    return finish_scan(c);
  }
  const uint32_t data = read.lines * scanner_.bytes_per_line();
  std::span<uint8_t> out(packet_bytes, kImagePacketHead + data);
  protocol::encode_image_block_head(out.first<kImagePacketHead>(), version_,
                                    {read.lines, scanner_.bytes_per_line(), read.more});
  // The packet leaves with its buffer: the connection's queue holds it until
  // its last byte is out, so nothing may be read into it meanwhile.
  auto sending = std::make_shared<BlockBuffer>(std::move(block_));
  // Lines read ahead beyond this block go first into the next one.
  if (ahead_.lines > read.lines) {
    ahead_.lines -= read.lines;
    const size_t rest = static_cast<size_t>(ahead_.lines) * line_bytes;
    if (uint8_t* next = reserve_block(kImagePacketHead + rest)) {
      std::memcpy(next + kImagePacketHead, lines + data, rest);
    } else {
      ahead_.lines = 0;
      ahead_.failure = ServiceErrorCode::ServerOutOfMemory;
    }
  } else {
    ahead_.lines = 0;
  }
  ++blocks_out_;
  const bool sent = c->send_borrowed(out, [this, sending] { recycle_block(std::move(*sending)); });
  if (ahead_.lines == 0 && !ahead_.failure && scanner_.image_complete()) {
    log::info("%s scan ended: all lines sent", c->tag());
    return finish_scan(c);
  }
  if (!sent) {
    scanner_.end_scan();
    return finish_scan(c);
  }
  if (ahead_.lines == 0 && !ahead_.failure && read.more != 0) {
    // The next block is read once this one is out, as a blocking send would
    // have had it: while the client takes it in, not before it gets it all.
    if (c->output_queued() == 0) {
      read_ahead(count);
    } else {
      pending_ahead_ = {c, count};
    }
  }
}

void ScannerServer::on_output_empty(ClientConnection* c) {
  if (pending_ahead_.c != c) return;
  const uint32_t count = pending_ahead_.count;
  pending_ahead_ = {};
  if (busy_ && c->state() == protocol::kStateScanning && ahead_.lines == 0 && !ahead_.failure) {
    read_ahead(count);
  }
}

ServiceErrorCode ScannerServer::read_failure() const {
  return scanner_.stopped() ? ServiceErrorCode::ScanStopped : ServiceErrorCode::ScanFailure;
}

// The next `count` lines into `lines`: those read ahead first, then the
// scanner's. A block is what one read of the scanner would have given: a read
// ahead that came back short is sent as it is, and when topping it up fails
// the lines in hand still go out and the failure answers the next request.
SharedScanner::ReadResult ScannerServer::take_lines(uint32_t count, uint8_t* lines, uint32_t line_bytes) {
  const uint32_t held = ahead_.lines;
  if (held == 0) return scanner_.read_lines(count, lines);
  if (count < held) return {true, count, 1};
  if (count == held || held < ahead_.asked) return {true, held, ahead_.more};
  auto rest = scanner_.read_lines(count - held, lines + static_cast<size_t>(held) * line_bytes);
  if (!rest.ok) {
    ahead_.failure = read_failure();
    return {true, held, 1};
  }
  return {true, held + rest.lines, rest.more};
}

// The block just sent is out, so the next one, which the client most likely
// asks for with the same count, is read while the client takes it in. Not
// while an earlier block is still queued somewhere: a scan keeps at most two
// blocks.
void ScannerServer::read_ahead(uint32_t count) {
  if (blocks_out_ > 0) return;
  const uint32_t lines = std::min(count, scanner_.lines_left());
  if (lines == 0) return;
  const size_t line_bytes = std::max<uint32_t>(scanner_.bytes_per_line(), 1);
  uint8_t* into = reserve_block(kImagePacketHead + lines * line_bytes);
  if (into == nullptr) return;  // the next ReadLines reads (and reports) it
  const auto read = scanner_.read_lines(lines, into + kImagePacketHead);
  if (!read.ok) {
    ahead_.failure = read_failure();
    return;
  }
  ahead_.asked = lines;
  ahead_.lines = read.lines;
  ahead_.more = read.more;
}

uint8_t* ScannerServer::reserve_block(size_t size) {
  if (block_.capacity() == 0 && spare_.capacity() != 0) block_ = std::move(spare_);
  return block_.reserve(size);
}

// A block's last byte went out (or its connection dropped it): its mapping
// serves the scan again, if one runs and has no spare yet.
void ScannerServer::recycle_block(BlockBuffer&& sent) {
  --blocks_out_;
  if (busy_ && spare_.capacity() == 0) spare_ = std::move(sent);
}

// The scan is over: the packet buffers and the lines read ahead go. A block
// still queued keeps its own buffer until it is out.
void ScannerServer::free_block() {
  ahead_ = {};
  pending_ahead_ = {};
  block_.release();
  spare_.release();
}

void ScannerServer::send_image_file(ClientConnection* c) {
  if (!ready()) return send_error(c, Command::ScanError, ServiceErrorCode::ScannerNotFound);
  c->set_state(protocol::kStateScanning);
  const auto file = paths_.temp_image();
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  auto end_and_finish = [&] {
    cancel_ = false;
    scanner_.end_scan();
    finish_scan(c);
    std::filesystem::remove(file, ignored);
  };
  if (!scanner_.scan_to_file(file)) {
    log::info("%s scan to file failed: %s", c->tag(), scanner_.failure_text().c_str());
    send_error(c, Command::ScanError, ServiceErrorCode::ScanFailure);
    return end_and_finish();
  }
  auto transfer = std::make_unique<FileTransfer>();
  transfer->c = c;
  transfer->in.open(file, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (!transfer->in || error) {
    send_error(c, Command::ScanError, ServiceErrorCode::ServerOutOfDiskSpace);
    return end_and_finish();
  }
  transfer->total = static_cast<uint32_t>(size);
  transfer->cancel = cancel_;
  transfer->packet.resize(kChunkPacketHead + protocol::kMaxFileChunk);
  // The scanner is done with this scan: it is free for the next user while
  // the file goes out, and the open stream keeps the file's bytes, so the
  // next file scan cannot write into them.
  log::info("%s scan ended: image file of %u bytes ready", c->tag(), transfer->total);
  end_and_finish();
  transfers_.push_back(std::move(transfer));
  pump_file(c);
}

ScannerServer::FileTransfer* ScannerServer::transfer_of(const ClientConnection* c) const {
  for (const auto& t : transfers_) {
    if (t->c == c) return t.get();
  }
  return nullptr;
}

// As many chunks as the connection's queue takes; its room calls again.
void ScannerServer::pump_file(ClientConnection* c) {
  FileTransfer* t = transfer_of(c);
  if (t == nullptr) return;
  const auto result = hallbeck::send_file_chunks(
      t->in, t->total, t->packet.data(), version_,
      [c](std::span<const uint8_t> bytes) { return c->send_raw(bytes); }, t->cancel,
      [c] { return c->output_full(); });
  t->sent += result.sent;
  if (!result.done && !result.broken) return;
  log::info("%s file sent: %u of %u bytes%s", c->tag(), t->sent, t->total,
            result.broken ? " (connection broken)" : "");
  drop_file_transfer(c);
}

void ScannerServer::drop_file_transfer(const ClientConnection* c) {
  transfers_.remove_if([c](const auto& t) { return t->c == c; });
}

void ScannerServer::end_scan(ClientConnection* c) {
  // Even without a ready scanner the connection leaves its scan, so the
  // server is not left busy for good.
  if (ready()) scanner_.end_scan();
  log::info("%s scan ended by the client", c->tag());
  finish_scan(c);
}

void ScannerServer::reject(ClientConnection* c) {
  if (c->state() != protocol::kStateScanning) return;
  cancel_ = true;
  if (scan_settings_.file_mode != 0) return;
  scanner_.end_scan();
  cancel_ = false;
  c->set_state(protocol::kStateIdle);
  busy_ = false;
  free_block();
  if (idle_.holder() != c) release_scanner();
  log::info("%s scan cancelled by the client", c->tag());
}

void ScannerServer::idle_answer(ClientConnection* c, const protocol::Packet& packet) {
  const auto keep = protocol::decode_idle_answer(packet.payload);
  if (!keep) return refuse_input(c, packet, "not an idle answer");
  idle_.answer(c, *keep);
}

void ScannerServer::forward_call(ClientConnection* c, const protocol::Packet& packet) {
  const auto& p = packet.payload;
  switch (static_cast<Command>(packet.command())) {
    case Command::ForwardCall9: {
      const auto call = protocol::decode_forward_call9(p);
      if (!call) return refuse_input(c, packet, "bad forwarded call");
      const bool ok = ready() && !busy_ && scanner_.device_setting(call->first, call->second);
      return void(c->send(Command::ForwardResult9, protocol::encode_forward_result(ok)));
    }
    case Command::ForwardCall23: {
      const auto call = protocol::decode_forward_call23(p);
      if (!call) return refuse_input(c, packet, "bad forwarded call");
      const bool ok =
          ready() && !busy_ && scanner_.scan_timeout_option(call->first, call->second, call->third);
      return void(c->send(Command::ForwardResult23, protocol::encode_forward_result(ok)));
    }
    case Command::ForwardCall24: {
      if (p.size() != protocol::kForwardCall24Size) return refuse_input(c, packet, "bad forwarded call");
      const bool ok = ready() && scanner_.store_caller_data(p);
      return void(c->send(Command::ForwardResult24, protocol::encode_forward_result(ok)));
    }
    case Command::ForwardCall25: {
      protocol::ForwardResult25 result;
      if (ready()) {
        if (const auto data = scanner_.fetch_caller_data()) {
          result.succeeded = true;
          result.data = *data;
        }
      }
      return void(c->send(Command::ForwardResult25, protocol::encode_forward_result25(result)));
    }
    default:
      return;
  }
}

}  // namespace talvik::hallbeck
