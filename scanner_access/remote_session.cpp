#include "scanner_access/remote_session.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/dead_peer.h"
#include "common/log.h"
#include "common/profile.h"
#include "common/protocol/limits.h"
#include "common/strings.h"
#include "scanner_access/client_messages.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/scan_request.h"

namespace talvik::client {
namespace {

using protocol::Command;
using protocol::kStateIdle;
using protocol::kStateNotConnected;
using protocol::kStateScanning;

// Defaults of the scan time-outs when a scan starts (larger than the ones the
// chain query reads: a scan's first answer waits for the scanner's warm-up).
constexpr int kScanResponseDefaultMs = 30000;
constexpr int kScanStartDefaultMs = 60000;
constexpr int kPercentDone = 100;
// Receives of at most 4 KiB drained per socket notification: 256 KiB, a
// quarter of a default image block, before the main loop runs its other
// sources again.
constexpr int kReceivesPerNotification = 64;
// Room for several default image blocks. Left to the kernel, the buffer grows
// during a scan and the transfer falls from one steady pace into a slower one
// part-way; a fixed size keeps the first.
constexpr int kReceiveBufferBytes = 4 << 20;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Bytes of one line as the scanning application reckons them from what the
// start of its scan told it (u16 pixels per line, bits per channel, data
// type): its buffer holds that many per line it asks for, whatever width the
// server's ScanStarted or ImageBlock claims.
uint64_t application_line_bytes(const protocol::ScanStarted& started) {
  const bool colour = started.colour == 1;
  const uint64_t channels = colour ? 3 : 1;
  const uint64_t bits = static_cast<uint16_t>(colour ? started.bits_per_pixel / 3 : started.bits_per_pixel);
  const uint64_t pixels = static_cast<uint16_t>(started.pixels_per_line);
  return pixels * ((bits + 7) / 8) * channels;
}

}  // namespace

// The image file being received. It is written under a temporary name and
// renamed when the last byte arrived, so the final name never holds half a file.
struct RemoteSession::FileTransfer {
  std::string path;
  std::string temporary;
  std::unique_ptr<FILE, FileCloser> file;
  FileProgressFn callback = nullptr;
  uint64_t received = 0;
  uint32_t total = 0;
  bool first_chunk = false;
  bool complete = false;
  bool failed = false;
};

RemoteSession::RemoteSession(SessionSettings& settings, Window& window, WaitLoop& wait)
    : settings_(settings),
      window_(window),
      wait_(wait),
      reader_([this](uint16_t command) { return payload_limit(command); }) {}

RemoteSession::~RemoteSession() {
  discard_file();
}

// ---- connection ----

int RemoteSession::connect(const std::string& address, uint16_t port, bool report) {
  if (connected_ && strcasecmp(address.c_str(), address_.c_str()) == 0 && port == port_) {
    if (state_ == kStateScanning) send(Command::EndScan, {});
    state_ = kStateIdle;
    return kSocketOk;
  }
  drop_socket();
  int result = socket_.create(Socket::Kind::Stream);
  if (result != kSocketOk) {
    report_connection_error(result, port);
    socket_.close();
    return result;
  }
  socket_.on_readable([this] { on_readable(); });
  socket_.on_closed([this] { on_closed(); });
  socket_.set_receive_buffer(kReceiveBufferBytes);
  result = socket_.connect(address, port);
  if (result != kSocketOk) {
    log::info("[%s:%u] connect failed (%d)", address.c_str(), port, result);
    if (report) report_connection_error(result, port);
    socket_.close();
    return result;
  }
  // A server cut off without a close ends the wait of a file scan, which
  // has no response time-out before its first chunk.
  enable_dead_peer_detection(socket_.fd());
  state_ = kStateIdle;
  address_ = address;
  port_ = port;
  connected_ = true;
  reader_.clear();
  return kSocketOk;
}

void RemoteSession::drop_socket() {
  if (socket_.valid()) {
    if (connected_) socket_.shutdown_both();
    socket_.close();
  }
  connected_ = false;
  state_ = kStateNotConnected;
  reader_.clear();
}

void RemoteSession::disconnect() {
  if (logged_in_) {
    if (connected_) send_or_report(Command::Release, protocol::encode_release(login_slot_));
    logged_in_ = false;
  }
  if (state_ == kStateScanning && connected_) send(Command::EndScan, {});
  response_timer(false);
  discard_file();
  drop_socket();
  // A request or scan waiting on this connection (message 1105 may arrive
  // inside its wait) gets no answer any more.
  if (wait_.running()) end_wait();
}

bool RemoteSession::send(Command command, protocol::ByteView payload) {
  if (!socket_.valid()) return false;
  const auto packet = protocol::build_packet(settings_.protocol_version, command, payload);
  if (log::tracing()) {
    log::trace("[%s:%u] send %s (%zu bytes)", address_.c_str(), port_,
               protocol::command_name(protocol::code(command)), payload.size());
  }
  return socket_.send_all(packet);
}

bool RemoteSession::send_or_report(Command command, protocol::ByteView payload) {
  if (send(command, payload)) return true;
  show_text_id(kTextSendError);
  return false;
}

void RemoteSession::end_wait() {
  wait_.end();
}

void RemoteSession::response_timer(bool start, bool scan_start) {
  // Sent rather than posted: a stop must take effect before the caller goes on,
  // even when its host does not run the main loop between two calls.
  window_.send(kMessageResponseTimer, start ? 1 : 0, scan_start ? 1 : 0);
}

uint32_t RemoteSession::response_timeout_ms(bool scan_start) const {
  return scan_start ? scan_start_ms_ : scan_response_ms_;
}

// ---- request pattern ----

WaitLoop::Outcome RemoteSession::wait_for_answer() {
  if (!connected_) return WaitLoop::Outcome::Ended;
  WaitLoop::Options options;
  options.progress = state_ == kStateScanning;
  options.file_mode = file_mode_;
  options.callback = progress_;
  options.timeout_option = timeout_option_;
  // Outside a scan the server answers at once; a bounded wait keeps a silent
  // server from holding the caller forever.
  if (state_ != kStateScanning) options.limit_ms = settings_.tcp_timeout_ms;
  return wait_.run(options);
}

bool RemoteSession::request(Command command, protocol::ByteView payload) {
  if (state_ != kStateIdle) return false;
  if (!send_or_report(command, payload)) return false;
  wait_for_answer();
  return true;
}

std::optional<protocol::ScannerIdentity> RemoteSession::identify() {
  identity_.reset();
  request(Command::QueryScanner, protocol::encode_query());
  return identity_;
}

bool RemoteSession::log_in(uint16_t slot, const std::string& password) {
  login_answer_.reset();
  login_refusal_ = 0;
  protocol::Login login{slot, password, settings_.computer_name};
  request(Command::Login, protocol::encode_login(login));
  if (login_answer_.value_or(false)) {
    logged_in_ = true;
    login_slot_ = slot;
    return true;
  }
  return false;
}

std::optional<protocol::UsageRecord> RemoteSession::fetch_usage() {
  usage_.reset();
  request(Command::QueryUsage, protocol::encode_query());
  return usage_;
}

std::optional<protocol::PropertiesRecord> RemoteSession::fetch_properties() {
  properties_.reset();
  request(Command::QueryProperties, protocol::encode_query());
  return properties_;
}

std::optional<bool> RemoteSession::forward9(const protocol::ForwardCall9& call) {
  forward_result_.reset();
  request(Command::ForwardCall9, protocol::encode_forward_call9(call));
  return forward_result_;
}

std::optional<bool> RemoteSession::forward23(const protocol::ForwardCall23& call) {
  forward_result_.reset();
  request(Command::ForwardCall23, protocol::encode_forward_call23(call));
  return forward_result_;
}

std::optional<bool> RemoteSession::forward24(const protocol::ForwardData& data) {
  forward_result_.reset();
  request(Command::ForwardCall24, protocol::encode_forward_call24(data));
  return forward_result_;
}

std::optional<protocol::ForwardResult25> RemoteSession::forward25() {
  forward25_.reset();
  request(Command::ForwardCall25, {});
  return forward25_;
}

// ---- scanning ----

void RemoteSession::set_scan_options(ScanProgressFn progress, int32_t timeout_option) {
  progress_ = progress;
  timeout_option_ = timeout_option;
}

int RemoteSession::open_scan(protocol::ScanSettings settings, protocol::ByteView tone_table) {
  if (state_ != kStateIdle) return kScanWrongState;
  settings.computer_name = settings_.computer_name;
  last_settings_ = settings;
  file_mode_ = settings.file_mode != 0;
  const auto payload = protocol::encode_begin_scan(settings, 0, tone_table);
  if (!payload) return kScanNoMemory;

  const int base_response =
      profile::read_int(settings_.settings_file, "TimeOut", "TCP", kScanResponseDefaultMs);
  const int base_start =
      profile::read_int(settings_.settings_file, "TimeOut", "StartScan", kScanStartDefaultMs);
  const auto timeouts = scan_timeouts(settings, static_cast<uint32_t>(std::max(base_response, 0)),
                                      static_cast<uint32_t>(std::max(base_start, 0)), settings_.default_local,
                                      timeout_option_ != -1);
  scan_response_ms_ = timeouts.response_ms;
  scan_start_ms_ = timeouts.start_ms;

  lines_requested_ = 0;
  started_ = {};
  const Command command = progress_ ? Command::BeginScanWithProgress : Command::BeginScan;
  if (!send(command, *payload)) return kScanSendFailed;
  response_timer(true, true);
  state_ = kStateScanning;
  started_valid_ = false;
  scan_error_.reset();
  if (wait_for_answer() == WaitLoop::Outcome::Cancelled) {
    close_scan();
    return kScanCancelled;
  }
  return started_valid_ ? kScanOk : failed_scan_result();
}

int RemoteSession::fetch_lines(uint16_t count, uint8_t* buffer, uint32_t& lines, uint32_t& more) {
  if (state_ != kStateScanning) return kScanWrongState;
  read_buffer_ = buffer;
  lines_requested_ = count;
  if (!send(Command::ReadLines, protocol::encode_read_lines(count))) {
    read_buffer_ = nullptr;
    return kScanSendFailed;
  }
  delivered_ = false;
  scan_error_.reset();
  const auto outcome = wait_for_answer();
  read_buffer_ = nullptr;
  if (delivered_ && more_ == 0 && state_ == kStateScanning) {
    state_ = kStateIdle;
    response_timer(false);
  }
  if (outcome == WaitLoop::Outcome::Cancelled) {
    close_scan();
    return kScanCancelled;
  }
  if (!delivered_) return failed_scan_result();
  lines = delivered_lines_;
  more = more_;
  return kScanOk;
}

int RemoteSession::fetch_file(const std::string& path, FileProgressFn callback) {
  if (state_ != kStateScanning) return kScanWrongState;
  discard_file();
  file_ = std::make_unique<FileTransfer>();
  file_->path = path;
  file_->temporary = path + ".part";
  file_->callback = callback;
  if (!send(Command::SendImageFile, {})) {
    file_.reset();
    return kScanSendFailed;
  }
  const auto outcome = wait_for_answer();
  if (outcome == WaitLoop::Outcome::Cancelled) {
    close_scan();
    discard_file();
    return kScanCancelled;
  }
  const bool complete = file_ && file_->complete;
  if (!complete) discard_file();
  file_.reset();
  return complete ? kScanOk : kScanNoAnswer;
}

void RemoteSession::close_scan() {
  if (state_ == kStateScanning) {
    send_or_report(Command::EndScan, {});
    state_ = kStateIdle;
  }
  response_timer(false);
  end_wait();
}

void RemoteSession::on_response_timeout() {
  if (state_ != kStateScanning) return;
  // A file is rendered completely before its first chunk: that may take longer.
  if (file_mode_ && !(file_ && file_->first_chunk)) return;
  if (auto text = service_error_text(static_cast<uint16_t>(protocol::ServiceErrorCode::NoResponse),
                                     host_settings_folder())) {
    show_text(*text);
  }
  close_scan();
}

void RemoteSession::discard_file() {
  if (!file_) return;
  const bool had_file = file_->file != nullptr;
  file_->file.reset();
  if (had_file && !file_->complete) ::unlink(file_->temporary.c_str());
  file_->failed = true;
}

// ---- receiving ----

// An orderly close is left to the close notification; a receive error or a
// dropped stream is the receive error the user is told about. One notification
// drains what the socket holds (several receives, each handing over the packets
// it completed), up to a budget that lets the wait's timers and other sources
// run in between.
void RemoteSession::on_readable() {
  for (int receives = 0; receives < kReceivesPerNotification && socket_.valid(); ++receives) {
    const auto result = reader_.read_from(socket_);
    if (result == protocol::ReadResult::Error || result == protocol::ReadResult::NoMemory) {
      show_text_id(kTextReceiveError);
      return;
    }
    if (result != protocol::ReadResult::Received) return;
    if (!handle_packets()) return;
  }
}

// False when the stream was dropped.
bool RemoteSession::handle_packets() {
  // The reader hands each packet over once even when a handler runs a nested
  // loop (a message box) that reads again; a packet's payload is used before
  // any such loop runs, as it lies in the reader's buffer.
  while (auto packet = reader_.next_view()) handle(packet->header, packet->payload);
  if (reader_.fault() == protocol::StreamFault::None) return true;
  log::warn("[%s:%u] dropped a bad stream", address_.c_str(), port_);
  show_text_id(kTextReceiveError);
  return false;
}

void RemoteSession::on_closed() {
  log::info("[%s:%u] connection closed", address_.c_str(), port_);
  connected_ = false;
  state_ = kStateNotConnected;
  response_timer(false);
  end_wait();
}

// An ImageBlock may hold no more than the last ReadLines of this scan asked
// for; one that arrives after its read ended is still cut out whole (and then
// dropped), so a late block never costs the rest of the stream.
uint32_t RemoteSession::payload_limit(uint16_t command) const {
  return protocol::client_payload_limit(command, lines_requested_, started_.bytes_per_line);
}

void RemoteSession::handle(const protocol::PacketHeader& header, protocol::ByteView payload) {
  if (!protocol::version_acceptable(header.version, settings_.protocol_version)) return;
  const int accepting = state_ == kStateScanning ? kStateScanning : kStateIdle;
  if (!protocol::client_accepts(accepting, header.command)) {
    send(Command::Reject, {});
    return;
  }
  switch (static_cast<Command>(header.command)) {
    case Command::ScannerIdentity:
      identity_ = protocol::decode_scanner_identity(payload);
      end_wait();
      break;
    case Command::UsageInfo:
      usage_ = protocol::UsageRecord::from_bytes(payload);
      if (!usage_) usage_ = protocol::UsageRecord::not_available();
      end_wait();
      break;
    case Command::PropertiesInfo:
      properties_ = protocol::PropertiesRecord::from_bytes(payload);
      if (!properties_) properties_ = protocol::PropertiesRecord::not_available();
      end_wait();
      break;
    case Command::ScanStarted:
      // Only the first one of a scan counts: the application sized its
      // buffers from it, so a later one must not change the line width.
      if (auto started = protocol::decode_scan_started(payload); started && !started_valid_) {
        started_ = *started;
        started_valid_ = true;
        if (!file_mode_) response_timer(true);
      }
      end_wait();
      break;
    case Command::ConnectionClosed:
      handle_connection_closed();
      break;
    case Command::ImageBlock:
      handle_image_block(payload);
      break;
    case Command::ScanError:
      handle_scan_error(payload);
      break;
    case Command::Reject:
      handle_reject();
      break;
    case Command::FileChunk:
      handle_file_chunk(payload);
      break;
    case Command::LoginAccepted:
      login_answer_ = true;
      end_wait();
      break;
    case Command::LoginRefused:
      handle_login_refused(payload);
      break;
    case Command::ForwardResult9:
    case Command::ForwardResult23:
    case Command::ForwardResult24:
      forward_result_ = protocol::decode_forward_result(payload);
      end_wait();
      break;
    case Command::ForwardResult25:
      forward25_ = protocol::decode_forward_result25(payload);
      end_wait();
      break;
    case Command::IdleWarning:
      handle_idle_warning(payload);
      break;
    default:
      break;
  }
}

void RemoteSession::handle_image_block(protocol::ByteView payload) {
  if (!read_buffer_) return;  // no read waits for it: never copied
  const auto block = protocol::decode_image_block(payload);
  if (!block) {
    end_wait();
    return;
  }
  const uint32_t lines = std::min(block->header.lines, lines_requested_);
  const uint64_t room = static_cast<uint64_t>(lines_requested_) * application_line_bytes(started_);
  const uint64_t bytes =
      std::min<uint64_t>(static_cast<uint64_t>(lines) * block->header.bytes_per_line, room);
  std::memcpy(read_buffer_, block->data.data(), static_cast<size_t>(bytes));
  delivered_lines_ = lines;
  more_ = block->header.more;
  delivered_ = true;
  response_timer(true);
  end_wait();
}

void RemoteSession::handle_file_chunk(protocol::ByteView payload) {
  const auto chunk = protocol::decode_file_chunk(payload);
  if (!file_ || file_->failed) return;
  FileTransfer& f = *file_;
  const bool consistent = chunk && (!f.first_chunk || chunk->total_length == f.total) &&
                          f.received + chunk->chunk.size() <= chunk->total_length;
  if (!consistent) {
    log::warn("[%s:%u] bad file chunk", address_.c_str(), port_);
    discard_file();
    end_wait();
    return;
  }
  if (!f.first_chunk) {
    f.first_chunk = true;
    f.total = chunk->total_length;
    f.file.reset(std::fopen(f.temporary.c_str(), "wb"));
    if (!f.file) {
      f.failed = true;
      end_wait();
      return;
    }
  }
  if (!chunk->chunk.empty() &&
      std::fwrite(chunk->chunk.data(), 1, chunk->chunk.size(), f.file.get()) != chunk->chunk.size()) {
    discard_file();
    end_wait();
    return;
  }
  f.received += chunk->chunk.size();
  if (f.callback)
    f.callback(f.total ? static_cast<int32_t>(f.received * kPercentDone / f.total) : kPercentDone);
  if (f.received < f.total) return;
  response_timer(false);
  const bool closed = std::fclose(f.file.release()) == 0;
  f.complete = closed && std::rename(f.temporary.c_str(), f.path.c_str()) == 0;
  if (!f.complete) ::unlink(f.temporary.c_str());
  state_ = kStateIdle;
  end_wait();
}

int RemoteSession::failed_scan_result() const {
  using protocol::ServiceErrorCode;
  if (scan_error_ == static_cast<uint16_t>(ServiceErrorCode::ScanStopped)) return kScanStopped;
  if (scan_error_ == static_cast<uint16_t>(ServiceErrorCode::PaperJam)) return kScanPaperJam;
  return kScanNoAnswer;
}

void RemoteSession::handle_scan_error(protocol::ByteView payload) {
  const auto code = protocol::decode_error_code(payload);
  scan_error_ = code;
  if (code) {
    if (auto text = service_error_text(*code, host_settings_folder())) show_text(*text);
  }
  if (file_mode_) discard_file();
  state_ = kStateIdle;
  response_timer(false);
  end_wait();
}

void RemoteSession::handle_reject() {
  if (state_ == kStateScanning) {
    state_ = kStateIdle;
    response_timer(false);
    if (file_mode_) discard_file();
  }
  end_wait();
}

void RemoteSession::handle_login_refused(protocol::ByteView payload) {
  if (const auto code = protocol::decode_error_code(payload)) {
    login_refusal_ = *code;
    if (quiet_refusals_) {
      log::info("login refused (%u)", static_cast<unsigned>(*code));
    } else if (auto text = service_error_text(*code, host_settings_folder())) {
      show_text(*text);
    }
  }
  login_answer_ = false;
  end_wait();
}

void RemoteSession::handle_idle_warning(protocol::ByteView payload) {
  const auto warning = protocol::decode_idle_warning(payload);
  if (!warning) return;
  MessageBox box;
  box.caption = text(kTextCaption);
  box.text = format(text(kTextIdleWarning).c_str(), warning->idle_minutes, warning->minutes_left);
  box.icon = MessageIcon::Exclamation;
  box.buttons = MessageButtons::YesNo;
  // Nobody to ask (headless): keep the scanner; the server's own time limit
  // still ends a connection that is really abandoned.
  box.default_answer = MessageAnswer::Yes;
  const bool keep = show_message(box) == MessageAnswer::Yes;
  if (connected_) send_or_report(Command::IdleAnswer, protocol::encode_idle_answer(keep));
}

void RemoteSession::handle_connection_closed() {
  socket_.shutdown_both();
  logged_in_ = false;
  connected_ = false;
  state_ = kStateNotConnected;
  response_timer(false);
  end_wait();
}

}  // namespace talvik::client
