// The library object of a process: the hidden dispatch window titled
// "Talvik TCP Scanner Manager" and everything it owns (mode, the local
// scanner manager binding, the remote session, discovery).
//
// Contracts:
// - Created on the thread that loaded the library; that thread's GLib main
//   context is the window's queue. Every method but scanner_call() runs on it.
// - scanner_call() may come from any thread: it is run on the window's thread
//   (a direct send there, else queued on its context) and returns when done.
//   One call is in flight at a time.
// - Messages: 1105 disconnects, 1106 performs the stored scanner call, 1107
//   controls response timer 2; timers 1 and 4 end a discovery collection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/main_loop.h"
#include "common/protocol/payloads.h"
#include "common/protocol/records.h"
#include "common/scanner_manager/command_block.h"
#include "scanner_access/discovery.h"
#include "scanner_access/local_scanner.h"
#include "scanner_access/remote_session.h"
#include "scanner_access/wait_loop.h"

typedef struct _GMainContext GMainContext;

namespace talvik::client {

constexpr const char* kWindowTitle = "Talvik TCP Scanner Manager";
constexpr uint32_t kMessageDisconnect = 1105;
constexpr uint32_t kMessageScannerCall = 1106;
// Function code of the block posted when the progress callback asks to cancel.
constexpr uint16_t kCancelFunctionCode = 64533;

class ClientLibrary : public Window {
 public:
  // `library_file` is the path of this shared object; `instance` its handle
  // as passed to the local scanner manager.
  ClientLibrary(const std::filesystem::path& library_file, void* instance);
  ~ClientLibrary() override;

  void scanner_call(void* instance, void* caller_data, uint8_t* block);
  void chain_info(uint8_t* chain);
  int show_scanner_info(void* owner);
  int show_scsi_probe(void* owner);
  int show_interface_info(void* owner);
  int error_message(char* buffer, int code);

  int network_init();
  void network_terminate();
  void refresh();
  void abort_refresh();
  int scanner_count() const;
  const uint8_t* scanner_info_at(int index);

 protected:
  intptr_t on_message(const Message& message) override;

 private:
  void run_marshalled(uint8_t* block);

  // Mode decision (network_init).
  bool decide_local_use();
  bool start_server();
  void mark_default_local();
  bool load_local_manager();
  void connect_default_scanner();
  void read_chain_settings();

  // Dispatch of message 1106.
  void dispatch(uint8_t* block);
  void dispatch_remote(uint8_t* block);
  bool need_server(uint8_t* block);
  void answer_open(uint8_t* block);
  void start_scan(uint8_t* block);
  void read_lines(uint8_t* block);
  void image_to_file(uint8_t* block);
  void scan_setup(uint8_t* block);
  void forward(uint8_t* block);
  void set_scan_status(uint8_t* block, int result);
  void cancel_from_progress();
  void fail(uint8_t* block, int32_t status, unsigned text_id);

  std::filesystem::path library_folder_;
  std::filesystem::path settings_file_;
  void* instance_;
  std::thread::id owner_thread_;
  GMainContext* context_;

  bool login_mode_ = false;
  uint16_t udp_port_ = 301;
  uint16_t tcp_port_ = 300;
  uint32_t udp_timeout_ms_ = 5000;
  bool local_mode_ = false;
  bool available_ = false;
  bool connect_pending_ = false;
  std::string last_error_;

  // The stored arguments of the call in progress.
  void* call_instance_ = nullptr;
  void* call_data_ = nullptr;
  uint8_t* call_block_ = nullptr;
  uint8_t cancel_block_[scanner_manager::kLargestBlock] = {};

  SessionSettings session_settings_;
  WaitLoop wait_;
  RemoteSession session_;
  Discovery discovery_;
  LocalScanner local_;
  std::optional<protocol::ScannerInfoRecord> local_record_;
  protocol::ScannerInfoRecord current_;
  protocol::ScanSettings setup_;
};

}  // namespace talvik::client
