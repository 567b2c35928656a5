// The TCP session with a sharing server: connection, the request/answer
// pattern with its wait, scans with line or file transfer, the response
// timer, the idle warning and the release of the scanner.
//
// Contracts:
// - Everything runs on the thread of the dispatch window. Answers arrive
//   through socket notifications while an operation waits in the WaitLoop; the
//   answer handlers only store values, show their texts and end the wait.
// - The caller's buffers (lines, result data) are written only while the
//   operation that was given them runs: a late answer is never copied.
// - A wait ends when the connection closes (no answer). Requests outside a
//   scan wait at most the TCP time-out; scans are bounded by the response timer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "common/protocol/commands.h"
#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"
#include "common/protocol/stream_reader.h"
#include "common/scanner_manager/exports.h"
#include "common/socket.h"
#include "scanner_access/wait_loop.h"

namespace talvik::client {

// Values the session takes from the library, read when they are needed.
struct SessionSettings {
  uint16_t protocol_version = protocol::kScannerProtocolVersion;
  std::string computer_name;
  uint32_t tcp_timeout_ms = 10000;  // also the bound of a request outside a scan
  uint32_t start_timeout_ms = 30000;
  bool default_local = false;           // "IsDefaultLocal" as GetScsiChainInfo last read it
  std::filesystem::path settings_file;  // Orvella.ini of the application folder
};

// Message 1107 of the dispatch window: wParam 1 starts response timer 2
// (lParam 1 = scan start time-out), 0 stops it.
constexpr uint32_t kMessageResponseTimer = 1107;
constexpr uint32_t kResponseTimer = 2;

class RemoteSession {
 public:
  // Results of the scan operations, mapped to a status by the dispatch.
  enum ScanResult : int {
    kScanOk = 1,
    kScanWrongState = -1,
    kScanNoMemory = -2,
    kScanSendFailed = -3,
    kScanCancelled = -4,
    kScanNoAnswer = -5,
    // The server's scanner ended the scan itself (for one, an empty
    // document feeder) or reported a paper jam: the caller gets the
    // scanner's own status, as a local scan would.
    kScanStopped = -6,
    kScanPaperJam = -7,
  };

  RemoteSession(SessionSettings& settings, Window& window, WaitLoop& wait);
  ~RemoteSession();
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  // Connects, or reuses the connection to the same address (any case) and port.
  // Returns the socket wrapper's code (1 success).
  // `report` false: a failure is only logged, the user is not told.
  int connect(const std::string& address, uint16_t port, bool report = true);
  // Release of a logged-in slot, end of a running scan, close.
  void disconnect();
  bool connected() const { return connected_; }
  int state() const { return state_; }
  bool logged_in() const { return logged_in_; }

  std::optional<protocol::ScannerIdentity> identify();
  bool log_in(uint16_t slot, const std::string& password);
  // The error code of the last refused login (0: none).
  uint16_t login_refusal() const { return login_refusal_; }
  // Refusals are then only logged: the caller tells the user itself.
  void set_quiet_refusals(bool quiet) { quiet_refusals_ = quiet; }
  std::optional<protocol::UsageRecord> fetch_usage();
  std::optional<protocol::PropertiesRecord> fetch_properties();
  std::optional<bool> forward9(const protocol::ForwardCall9& call);
  std::optional<bool> forward23(const protocol::ForwardCall23& call);
  std::optional<bool> forward24(const protocol::ForwardData& data);
  std::optional<protocol::ForwardResult25> forward25();

  // Scan options of the dispatch: the function-29 callback and the scan
  // time-out option of function code 23 (-1 = unset).
  void set_scan_options(ScanProgressFn progress, int32_t timeout_option);
  ScanProgressFn progress() const { return progress_; }
  int32_t timeout_option() const { return timeout_option_; }

  int open_scan(protocol::ScanSettings settings, protocol::ByteView tone_table);
  const protocol::ScanStarted& scan_started() const { return started_; }
  int fetch_lines(uint16_t count, uint8_t* buffer, uint32_t& lines, uint32_t& more);
  int fetch_file(const std::string& path, FileProgressFn callback);
  void close_scan();

  // The dispatch window's side of the response timer.
  uint32_t response_timeout_ms(bool scan_start) const;
  void on_response_timeout();

 private:
  struct FileTransfer;

  bool send(protocol::Command command, protocol::ByteView payload);
  bool send_or_report(protocol::Command command, protocol::ByteView payload);
  bool request(protocol::Command command, protocol::ByteView payload);
  WaitLoop::Outcome wait_for_answer();
  void response_timer(bool start, bool scan_start = false);
  void drop_socket();
  void end_wait();

  void on_readable();
  void on_closed();
  uint32_t payload_limit(uint16_t command) const;
  bool handle_packets();
  void handle(const protocol::PacketHeader& header, protocol::ByteView payload);
  void handle_image_block(protocol::ByteView payload);
  void handle_file_chunk(protocol::ByteView payload);
  int failed_scan_result() const;
  void handle_scan_error(protocol::ByteView payload);
  void handle_reject();
  void handle_login_refused(protocol::ByteView payload);
  void handle_idle_warning(protocol::ByteView payload);
  void handle_connection_closed();
  void discard_file();

  SessionSettings& settings_;
  Window& window_;
  WaitLoop& wait_;

  Socket socket_;
  bool connected_ = false;
  int state_ = protocol::kStateNotConnected;
  std::string address_;
  uint16_t port_ = 0;
  bool logged_in_ = false;
  uint16_t login_slot_ = 0;

  protocol::PacketStreamReader reader_;

  std::optional<protocol::ScannerIdentity> identity_;
  std::optional<protocol::UsageRecord> usage_;
  std::optional<protocol::PropertiesRecord> properties_;
  std::optional<bool> login_answer_;
  uint16_t login_refusal_ = 0;
  bool quiet_refusals_ = false;
  std::optional<bool> forward_result_;
  std::optional<protocol::ForwardResult25> forward25_;

  ScanProgressFn progress_ = nullptr;
  int32_t timeout_option_ = -1;
  protocol::ScanSettings last_settings_;
  bool file_mode_ = false;
  uint32_t scan_response_ms_ = 30000;
  uint32_t scan_start_ms_ = 60000;
  protocol::ScanStarted started_;
  bool started_valid_ = false;
  std::optional<uint16_t> scan_error_;  // code of the last ScanError
  uint8_t* read_buffer_ = nullptr;
  uint32_t lines_requested_ = 0;
  bool delivered_ = false;
  uint32_t delivered_lines_ = 0;
  uint32_t more_ = 0;
  std::unique_ptr<FileTransfer> file_;
};

}  // namespace talvik::client
