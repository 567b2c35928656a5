// ScannerServer: the server object of Hallbeck. It owns the listening and
// discovery sockets, the accepted connections, the usage and properties
// records of the seven slots, and the rules that give the one local scanner
// to one user at a time (ready, busy, holder), and serves every request of the
// scanner service.
//
// Threading: everything runs on the thread's main context. A connection that
// closes is taken out of the list at once and destroyed later, when the
// window handles the posted message 1108 (destroy_connection), because the
// close runs inside that connection's own socket notification.
//
// Sends never block: each connection queues its output (client_connection.h).
// A connection whose queue is full, or that is being sent a file, is served
// no further request until its queue has room again; a connection whose queue
// stalls for the send time-out is closed like one the peer closed.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "common/protocol/payloads.h"
#include "common/socket.h"
#include "sharing_server/block_buffer.h"
#include "sharing_server/client_connection.h"
#include "sharing_server/discovery_responder.h"
#include "sharing_server/idle_monitor.h"
#include "sharing_server/server_paths.h"
#include "sharing_server/shared_scanner.h"

namespace talvik::hallbeck {

inline constexpr uint32_t kMsgDestroyConnection = WM_USER + 84;  // 1108
inline constexpr size_t kSlots = 7;
// One ImageBlock carries at most this much image data, whatever ReadLines asks
// for (fewer lines then; the block says how many).
inline constexpr uint32_t kMaxImageBlockBytes = 64u << 20;
// The first block of a line scan is read while the client asks for it.
inline constexpr uint32_t kFirstBlockBytes = 1u << 20;
inline constexpr uint16_t kDefaultTcpPort = 300;
inline constexpr uint16_t kDefaultUdpPort = 301;
// The usage answer's state of a free scanner whose share has a password, sent
// in place of the password itself.
inline constexpr uint16_t kUsageStateProtected = 2;

// [ShareScanner] KeepPasswordSecret of `orvella_ini`: 1 (also when the key is
// missing) keeps the share password out of the usage answer; 0 sends it, for
// utilities that check a typed password against it.
bool password_secret(const std::filesystem::path& orvella_ini);

class ScannerServer : public IdleHost {
 public:
  // Reads the ports and the computer name, and refreshes the local scanner
  // (keep 0) so it is loaded and opened before the window exists.
  ScannerServer(ServerPaths paths, IdleTimer& idle_timer);
  ~ScannerServer() override;

  // The window that receives message 1108 (and owns the idle timer).
  void set_window(Window* window) { window_ = window; }
  void set_version(uint16_t version) { version_ = version; }
  uint16_t version() const { return version_; }
  // Re-reads [ShareScanner] "Share" and "Password" (start-up, message 1104).
  void reread_sharing();

  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return udp_port_; }
  void set_ports(uint16_t tcp, uint16_t udp);
  // 1 listening, -1 port in use, -5 no buffer space, 0 other failure. Port 0
  // binds any free port (tests); listening_port() tells which.
  int open_listening(uint16_t port);
  int open_discovery(uint16_t port);
  uint16_t listening_port() const;
  uint16_t discovery_port() const { return discovery_ ? discovery_->bound_port() : 0; }
  // Both server sockets, before the port loop tries other ports.
  void close_sockets();
  void close_all_network();

  size_t connection_count() const { return connections_.size(); }
  // Bytes waiting in the connections' output queues.
  size_t queued_output_bytes() const;
  void destroy_connection(intptr_t connection);
  void close_broken_connections();
  // Message 1103: true refreshes (keep 0), false releases the scanner manager.
  void local_scanner_request(bool load);

  void release_scanner() override;
  IdleSettings idle_settings() const override;
  bool sharing() const override { return share_ != 0; }
  bool scan_running() const override { return busy_; }
  bool scanner_in_use() const override;

  SharedScanner& scanner() { return scanner_; }
  IdleMonitor& idle() { return idle_; }
  const std::string& computer_name() const { return computer_name_; }
  const std::string& password() const { return password_; }
  bool ready() const { return scanner_.ready(); }
  const protocol::UsageRecord& usage(size_t slot) const { return usage_[slot]; }

 private:
  void on_accept();
  void on_data(ClientConnection* c);
  void on_closed(ClientConnection* c);
  // Serves the requests already received while the connection takes them.
  void serve_held(ClientConnection* c);
  bool accepting(const ClientConnection* c) const;
  void on_output_room(ClientConnection* c);
  void on_output_failed(ClientConnection* c);
  void on_output_empty(ClientConnection* c);
  void close_broken(ClientConnection* c);
  void serve(ClientConnection* c, protocol::Packet& packet);
  void finish_scan(ClientConnection* c);
  void restart_or_release(ClientConnection* c);
  void record_remote_user(const std::string& name);
  std::string stored_password() const;
  protocol::UsageRecord* current_usage();

  void query_scanner(ClientConnection* c);
  void query_usage(ClientConnection* c);
  void query_properties(ClientConnection* c);
  void login(ClientConnection* c, const protocol::Packet& packet);
  bool take_over(ClientConnection* c, protocol::UsageRecord& record, const std::string& name);
  void release(ClientConnection* c, const protocol::Packet& packet);
  void begin_scan(ClientConnection* c, protocol::Packet& packet);
  bool claim_for_scan(ClientConnection* c, const std::string& name);
  void read_lines(ClientConnection* c, const protocol::Packet& packet);
  SharedScanner::ReadResult take_lines(uint32_t count, uint8_t* lines, uint32_t line_bytes);
  void read_ahead(uint32_t count);
  uint8_t* reserve_block(size_t size);
  void recycle_block(BlockBuffer&& sent);
  protocol::ServiceErrorCode read_failure() const;
  void free_block();
  void send_image_file(ClientConnection* c);
  struct FileTransfer;
  FileTransfer* transfer_of(const ClientConnection* c) const;
  void pump_file(ClientConnection* c);
  void drop_file_transfer(const ClientConnection* c);
  void end_scan(ClientConnection* c);
  void reject(ClientConnection* c);
  void idle_answer(ClientConnection* c, const protocol::Packet& packet);
  void forward_call(ClientConnection* c, const protocol::Packet& packet);
  void refuse_input(ClientConnection* c, const protocol::Packet& packet, const char* why);

  ServerPaths paths_;
  Window* window_ = nullptr;
  uint16_t version_ = protocol::kScannerProtocolVersion;
  uint16_t tcp_port_ = kDefaultTcpPort;
  uint16_t udp_port_ = kDefaultUdpPort;
  std::string computer_name_;
  uint16_t share_ = 0;
  int logged_share_ = -1;  // the sharing state last logged
  std::string password_;

  Socket listener_;
  std::unique_ptr<DiscoveryResponder> discovery_;
  std::list<std::unique_ptr<ClientConnection>> connections_;
  std::list<std::unique_ptr<ClientConnection>> closing_;  // destroyed on message 1108

  SharedScanner scanner_;
  IdleMonitor idle_;
  std::array<protocol::UsageRecord, kSlots> usage_{};
  std::array<protocol::PropertiesRecord, kSlots> properties_{};
  protocol::ScanSettings scan_settings_;  // of the accepted BeginScan
  std::vector<uint8_t> scan_request_;     // the accepted BeginScan payload: its tone table stays valid
  BlockBuffer block_;                     // one ImageBlock or FileChunk packet, built in place
  // An ImageBlock leaves with its buffer, which its connection's queue holds
  // until the last byte is out; it then comes back here for the next block.
  // Lines are read ahead only once the block before them is out, so a scan
  // keeps one block, two while a slow client is sent one and asks for more.
  BlockBuffer spare_;
  uint32_t blocks_out_ = 0;  // ImageBlock buffers held by output queues
  struct PendingAhead {
    ClientConnection* c = nullptr;
    uint32_t count = 0;
  };
  PendingAhead pending_ahead_;  // read ahead when c's queue is empty

  // The files of SendImageFile requests going out chunk by chunk, as fast as
  // their connections' queues drain. The scan itself ended once the file was
  // complete; the open stream keeps the (already deleted) file's bytes.
  struct FileTransfer {
    ClientConnection* c = nullptr;
    std::ifstream in;
    uint32_t total = 0;
    uint32_t sent = 0;
    bool cancel = false;          // a Reject came first: one chunk only
    std::vector<uint8_t> packet;  // one FileChunk, built in place
  };
  std::list<std::unique_ptr<FileTransfer>> transfers_;

  // Lines read from the scanner while the client takes in the block before
  // them, so that the scanner and the network work at the same time. They
  // wait in block_, where the next ImageBlock's lines go.
  struct ReadAhead {
    uint32_t asked = 0;  // the count the read asked the scanner for
    uint32_t lines = 0;
    uint32_t more = 0;
    std::optional<protocol::ServiceErrorCode> failure;  // the read failed: the next ReadLines gets it
  };
  ReadAhead ahead_;
  bool cancel_ = false;
  bool busy_ = false;
};

}  // namespace talvik::hallbeck
