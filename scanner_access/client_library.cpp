/*
 * Implements the per-process object behind the scanner exports, which decides whether calls go to
 * a local scanner manager or to a remote server. network_init settles local_mode_ and available_,
 * and in remote mode it only sets connect_pending_. The next chain_info then finds the default
 * host through discovery, connects, identifies, optionally logs in, and fills current_, the record
 * the remote exports answer from. scanner_call stores its arguments in members and has the
 * window's thread perform message 1106, either directly or through an idle source on the owner's
 * GLib context while the caller blocks.
 */
#include "scanner_access/client_library.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "common/named_event.h"
#include "common/profile.h"
#include "common/protocol/network_test.h"
#include "common/system.h"
#include "scanner_access/client_messages.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/info_texts.h"
#include "scanner_access/remote_answers.h"

namespace talvik::client {
namespace {

// Only whether these named events exist is read. They mark the data source (login mode), the
// running server, and the running utility.
constexpr const char* kDataSourceEvent = "TalvikPictrelDSOneTimeEvent";
constexpr const char* kServerEvent = "TalvikHallbeckRunFirstEvent";
constexpr const char* kUtilityEvent = "TalvikOrvellaIsRunning";
constexpr const char* kServerProgram = "Hallbeck";
// The server needs a moment to start; it is given ten more seconds in steps.
constexpr auto kServerPollInterval = std::chrono::milliseconds(1000);
// start_server logs this count as seconds, which matches only while the interval stays at 1000 ms.
constexpr int kServerPolls = 10;
constexpr int kDefaultTcpPort = 300;
constexpr int kDefaultUdpPort = 301;
constexpr int kDefaultTcpTimeoutMs = 10000;
constexpr int kDefaultUdpTimeoutMs = 5000;
constexpr int kDefaultStartTimeoutMs = 30000;
// Length limits handed to profile::read_string for the host name and the remote password.
constexpr size_t kHostNameMax = 31;
constexpr size_t kPasswordMax = 19;
// Names the scanner host for this process instead of [Common] DefaultHostName
// (a scanning application's choice for one run; the PC's default stays).
constexpr const char* kHostOverride = "TALVIK_SCANNER_HOST";

// An unset or empty variable both give nullptr, so an empty value means no override.
const char* chosen_host() {
  const char* chosen = std::getenv(kHostOverride);
  return chosen && *chosen ? chosen : nullptr;
}

// The value is narrowed to 16 bits, so an out-of-range setting wraps. For example, 65836 becomes
// 300.
uint16_t read_port(const std::filesystem::path& file, const char* key, int fallback) {
  const int value = profile::read_int(file, "Port", key, fallback);
  return static_cast<uint16_t>(value);
}

// Zero and negative settings both become 0 ms.
uint32_t read_ms(const std::filesystem::path& file, const char* key, int fallback) {
  const int value = profile::read_int(file, "TimeOut", key, fallback);
  return static_cast<uint32_t>(value > 0 ? value : 0);
}

}  // namespace

// session_ and discovery_ get references to session_settings_ and wait_, which the class declares
// before them, so those are built first. settings_file_ lies two folders above the library file;
// for /a/lib/x.so it is /a/Orvella.ini.
ClientLibrary::ClientLibrary(const std::filesystem::path& library_file, void* instance)
    : Window(kWindowTitle),
      library_folder_(library_file.parent_path()),
      settings_file_(library_file.parent_path().parent_path() / "Orvella.ini"),
      instance_(instance),
      owner_thread_(std::this_thread::get_id()),
      context_(g_main_context_ref_thread_default()),
      session_(session_settings_, *this, wait_),
      discovery_(session_settings_, session_, *this, wait_) {
  // A resource text that is not a number parses as 0.
  const long version = std::strtol(text(kTextProtocolVersion).c_str(), nullptr, 10);
  session_settings_.protocol_version = static_cast<uint16_t>(version);
  // Login mode makes connect_default_scanner send the stored RemotePassword after identifying.
  login_mode_ = NamedEvent::exists(kDataSourceEvent);
  // This text stays the error reported until a failing call replaces it.
  last_error_ = text(kTextCannotFindScanner);
  // Creation of the window: computer name and ports.
  session_settings_.computer_name = computer_name();
  session_settings_.settings_file = settings_file_;
  udp_port_ = read_port(settings_file_, "UDP", kDefaultUdpPort);
  tcp_port_ = read_port(settings_file_, "TCP", kDefaultTcpPort);
  // A clash only logs; the object is still built.
  if (!publish()) log::warn("another window is titled \"%s\"", kWindowTitle);
  // A cancel request posts message 1106 with the cancel block's address as lparam. on_message runs
  // cancel_from_progress for a nonzero lparam instead of the stored call.
  wait_.on_cancel_request = [this] {
    post(kMessageScannerCall, 0, reinterpret_cast<intptr_t>(cancel_block_));
  };
}

// Releases the reference taken by g_main_context_ref_thread_default in the constructor, after
// discovery and the session stop.
ClientLibrary::~ClientLibrary() {
  discovery_.clear();
  session_.disconnect();
  g_main_context_unref(context_);
}

// ---- scanner call marshalling ----

void ClientLibrary::scanner_call(void* instance, void* caller_data, uint8_t* block) {
  // The message carries no arguments, so they go through members. A second call made before the
  // first ends would overwrite them.
  call_instance_ = instance;
  call_data_ = caller_data;
  call_block_ = block;
  if (std::this_thread::get_id() == owner_thread_) {
    send(kMessageScannerCall);
  } else {
    run_marshalled(block);
  }
}

// Another thread's call runs on the window's thread, as a sent message would:
// the caller blocks until the window's thread has performed it.
void ClientLibrary::run_marshalled(uint8_t*) {
  // The job lives on this thread's stack. The wait at the end keeps it alive until the idle
  // callback has set done.
  struct Job {
    ClientLibrary* library;
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
  } job{this, {}, {}, false};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->library->send(kMessageScannerCall);
        std::lock_guard lock(j->mutex);
        j->done = true;
        j->done_signal.notify_one();
        // Removing the source makes the callback run once.
        return G_SOURCE_REMOVE;
      },
      &job, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  // Wakes the owner's loop in case it is blocked polling, so it notices the new source.
  g_main_context_wakeup(context_);
  std::unique_lock lock(job.mutex);
  // The predicate covers a notify that arrives before the wait starts, and spurious wakeups.
  job.done_signal.wait(lock, [&] { return job.done; });
}

intptr_t ClientLibrary::on_message(const Message& message) {
  switch (message.id) {
    case kMessageDisconnect:
      network_terminate();
      break;
    case kMessageScannerCall:
      // Only on_cancel_request posts a nonzero lparam.
      if (message.lparam != 0) {
        cancel_from_progress();
      } else {
        dispatch(call_block_);
      }
      break;
    case kMessageResponseTimer:
      kill_timer(kResponseTimer);
      // wparam 1 restarts the response timer, with the timeout chosen by lparam == 1. Any other
      // wparam only stops it.
      if (message.wparam == 1) set_timer(kResponseTimer, session_.response_timeout_ms(message.lparam == 1));
      break;
    case WM_TIMER:
      // Timers fire once: each is killed at its first tick before being handled.
      kill_timer(static_cast<uint32_t>(message.wparam));
      if (message.wparam == kRefreshTimer || message.wparam == kDefaultScannerTimer)
        discovery_.end_collection();
      if (message.wparam == kResponseTimer) session_.on_response_timeout();
      break;
    default:
      break;
  }
  return 0;
}

// ---- local/remote decision ----

int ClientLibrary::network_init() {
  // With a working network: local mode (returning 1 if the manager loads) when no host is forced
  // and decide_local_use agrees; otherwise remote mode, returning 0, with the connection left to
  // chain_info. Without a network the library always goes local, and also probes local_record_ for
  // scanner_count.
  if (protocol::network_test()) {
    // A scanner chosen by name is reached through its server, even this PC's own.
    if (!chosen_host() && decide_local_use()) {
      local_mode_ = true;
      mark_default_local();
      available_ = load_local_manager();
      return available_ ? 1 : 0;
    }
    local_mode_ = false;
    connect_pending_ = true;
    return 0;
  }
  local_mode_ = true;
  mark_default_local();
  if (!load_local_manager()) {
    available_ = false;
    return 0;
  }
  available_ = true;
  local_record_ = local_.probe(instance_, computer_name());
  connect_pending_ = false;
  return 1;
}

// With the server running or started now, local use also needs OrvellaSupportedScanner == 1. For
// example, IsDefaultLocal=1 with OrvellaSupportedScanner=0 and the server up gives false.
bool ClientLibrary::decide_local_use() {
  const bool default_local = profile::read_int(settings_file_, "Common", "IsDefaultLocal", 0) != 0;
  const int supported = profile::read_int(settings_file_, "Common", "OrvellaSupportedScanner", 0);
  const bool server_running = NamedEvent::exists(kServerEvent);
  const bool utility_running = NamedEvent::exists(kUtilityEvent);
  if (server_running || start_server()) return supported == 1 && default_local && !utility_running;
  return default_local && !utility_running;
}

// Blocks the calling thread for up to kServerPolls intervals. Returns true only once the server's
// event exists.
bool ClientLibrary::start_server() {
  const auto program = settings_file_.parent_path() / kServerProgram;
  std::error_code error;
  // Its log goes to a file of its own beside it, never into the standard
  // error of the scanning program that loaded us.
  const auto log = settings_file_.parent_path() / (std::string(kServerProgram) + ".log");
  if (!std::filesystem::exists(program, error) || !start_program(program, log)) return false;
  for (int poll = 0; poll < kServerPolls; ++poll) {
    std::this_thread::sleep_for(kServerPollInterval);
    if (NamedEvent::exists(kServerEvent)) return true;
  }
  log::info("the sharing server did not start within %d s", kServerPolls);
  return false;
}

// Writes and informs only on a change from 0 to 1, so the message appears once.
void ClientLibrary::mark_default_local() {
  if (profile::read_int(settings_file_, "Common", "IsDefaultLocal", 0) != 0) return;
  profile::write_string(settings_file_, "Common", "IsDefaultLocal", "1");
  show_text_id(kTextLocalBecomesDefault);
}

bool ClientLibrary::load_local_manager() {
  return local_.load(library_folder_);
}

// ---- chain table and the default scanner ----

void ClientLibrary::read_chain_settings() {
  session_settings_.tcp_timeout_ms = read_ms(settings_file_, "TCP", kDefaultTcpTimeoutMs);
  udp_timeout_ms_ = read_ms(settings_file_, "UDP", kDefaultUdpTimeoutMs);
  session_settings_.start_timeout_ms = read_ms(settings_file_, "StartScan", kDefaultStartTimeoutMs);
  session_settings_.default_local = profile::read_int(settings_file_, "Common", "IsDefaultLocal", 0) != 0;
}

void ClientLibrary::chain_info(uint8_t* chain) {
  if (!chain) return;
  read_chain_settings();
  // A server that went away (restarted, or cut off) is looked for again, so
  // an application that keeps the library loaded can scan once it is back.
  if (!local_mode_ && available_ && !session_.connected()) connect_pending_ = true;
  // connect_default_scanner sets available_ and clears connect_pending_ only after a full
  // handshake, so a failed attempt is retried on the next call.
  if (connect_pending_) connect_default_scanner();
  if (!available_) {
    fill_chain_absent(chain);
  } else if (local_mode_) {
    local_.chain_info(chain);
  } else {
    fill_chain_remote(chain, current_);
  }
}

void ClientLibrary::connect_default_scanner() {
  const bool default_local = profile::read_int(settings_file_, "Common", "IsDefaultLocal", 0) != 0;
  // Host precedence runs from the environment override, to this computer's name when
  // IsDefaultLocal is set, to DefaultHostName.
  std::string host = profile::read_string(settings_file_, "Common", "DefaultHostName", "", kHostNameMax);
  if (default_local) host = session_settings_.computer_name;
  if (const char* chosen = chosen_host()) host = chosen;
  // The search ends as soon as the default host answers; only it is visited.
  if (discovery_.collect(udp_port_, udp_timeout_ms_, kDefaultScannerTimer, host)) discovery_.visit_all(host);
  uint16_t port = read_port(settings_file_, "TCP", kDefaultTcpPort);
  // A TCP setting of 0 falls back to the port read at construction.
  if (port == 0) port = tcp_port_;

  const protocol::ScannerInfoRecord* found = nullptr;
  // The host must equal a discovered server name exactly.
  for (const auto& record : discovery_.scanners()) {
    if (record.server_name() == host) {
      found = &record;
      break;
    }
  }
  // connect_pending_ stays true here, so the next chain_info searches again.
  if (!found) {
    available_ = false;
    show_text_id(kTextNoDefaultScanner);
    return;
  }
  const std::string address = found->server_address();
  // Each early return leaves available_, connect_pending_ and current_ as they were.
  if (session_.connect(address, port) != kSocketOk) return;
  const auto identity = session_.identify();
  if (!identity || !identity->present()) return;
  auto record = protocol::ScannerInfoRecord::for_server(address, host, port, true);
  record.fill_identity(*identity);
  if (login_mode_) {
    const auto password =
        profile::read_string(settings_file_, "ShareScanner", "RemotePassword", "", kPasswordMax);
    if (!session_.log_in(identity->slot, password)) return;
  }
  const auto usage = session_.fetch_usage();
  if (!usage || !usage->available()) return;
  record.fill_usage(*usage);
  const auto properties = session_.fetch_properties();
  if (!properties || !properties->available()) return;
  record.fill_properties(*properties);
  // current_ is replaced only once every reply has been filled in.
  current_ = record;
  available_ = true;
  connect_pending_ = false;
}

// ---- the other scanner exports ----

int ClientLibrary::show_scanner_info(void* owner) {
  // Returns 0 without a message when no scanner is available, unlike show_scsi_probe.
  if (!available_) return 0;
  if (local_mode_) return local_.show_scanner_info(owner);
  return show_remote_scanner_info(current_, owner);
}

int ClientLibrary::show_scsi_probe(void* owner) {
  if (!available_) {
    show_text_id(kTextNoDefaultScanner);
    return 0;
  }
  if (local_mode_) return local_.show_scsi_probe(owner);
  return show_remote_probe(current_, owner);
}

int ClientLibrary::show_interface_info(void* owner) {
  if (!available_ || !local_mode_) return 0;
  return local_.show_interface_info(owner);
}

// Outside a loaded local manager, the code is ignored. last_error_ is copied with its terminating
// null and 0 is returned.
int ClientLibrary::error_message(char* buffer, int code) {
  if (local_mode_ && local_.loaded()) return local_.error_message(buffer, code);
  if (buffer) std::memcpy(buffer, last_error_.c_str(), last_error_.size() + 1);
  return 0;
}

// ---- discovery exports ----

void ClientLibrary::network_terminate() {
  discovery_.clear();
  session_.disconnect();
}

// Rereads the timeouts on each refresh, then searches with no host so every server found is
// visited.
void ClientLibrary::refresh() {
  if (local_mode_) return;
  session_settings_.tcp_timeout_ms = read_ms(settings_file_, "TCP", kDefaultTcpTimeoutMs);
  udp_timeout_ms_ = read_ms(settings_file_, "UDP", kDefaultUdpTimeoutMs);
  if (discovery_.collect(udp_port_, udp_timeout_ms_, kRefreshTimer)) discovery_.visit_all();
}

void ClientLibrary::abort_refresh() {
  if (!local_mode_) discovery_.abort();
}

int ClientLibrary::scanner_count() const {
  // Local mode lists at most one scanner, and only if network_init probed it.
  if (local_mode_) return local_record_ ? 1 : 0;
  return discovery_.count();
}

const uint8_t* ClientLibrary::scanner_info_at(int index) {
  // Only index 0 exists in local mode.
  if (local_mode_) return index == 0 && local_record_ ? local_record_->bytes().data() : nullptr;
  const auto* record = discovery_.at(index);
  return record ? record->bytes().data() : nullptr;
}

}  // namespace talvik::client
