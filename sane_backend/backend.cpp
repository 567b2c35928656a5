// The SANE entry points of libsane-talvik.so.1. Each is exported twice: as
// sane_talvik_* for SANE's dll backend, and as sane_* for a front end that
// links the backend directly. No exception leaves them.
#include <sane/sane.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/protocol/payloads.h"
#include "sane_backend/config.h"
#include "sane_backend/device.h"
#include "sane_backend/log.h"
#include "sane_backend/wire.h"

// Where `cmake --install` put talvik.conf; searched after SANE's own folder.
#ifndef TALVIK_SANE_CONFIG_DIR
#define TALVIK_SANE_CONFIG_DIR "/etc/sane.d"
#endif

namespace talvik::sane_backend {
namespace {

using protocol::Command;

// Each connect and each request made while listing one server waits at most this long, so a silent
// server delays a listing by a bounded time per step.
constexpr int kVisitTimeoutMs = 2000;
// The build number reported in the version code of sane_init; the minor version is 0.
constexpr SANE_Int kBuild = 0;

// One listed scanner, with the storage of its SANE_Device strings.
struct Listed {
  // The SANE_Device below points into this entry's own strings. That is why every entry lives
  // behind a unique_ptr: the strings keep their addresses while `listed` grows.
  ServerAddress server;
  std::string model;
  std::string type;
  SANE_Device device{};
};

// All state of the backend, touched only under `mutex`. `list` is the null-terminated array handed
// out by get_devices and points into `listed`, so the two are rebuilt together. `open` holds every
// handle open returned and close has not yet taken, so close can ignore unknown handles and exit
// can delete the rest.
struct Backend {
  std::mutex mutex;
  bool initialised = false;
  Config config;
  std::vector<std::unique_ptr<Listed>> listed;
  std::vector<const SANE_Device*> list;
  std::set<Device*> open;
};

Backend& backend() {
  static Backend* b = new Backend;  // never destroyed: a late call after exit finds it intact
  return *b;
}

// Searches the folders of config_dirs in order and uses the first talvik.conf that opens, ignoring
// any later one. The install folder is added last, and only when the default SANE folder is among
// those searched and differs from it. With SANE_CONFIG_DIR unset the order is /etc/sane.d, then
// the install folder. With "/opt/x" only /opt/x is searched. With "/opt/x:" the order is /opt/x,
// /etc/sane.d, then the install folder.
Config read_config() {
  const std::string sane_dir = "/etc/sane.d";
  auto dirs = config_dirs(std::getenv("SANE_CONFIG_DIR"), sane_dir);
  if (std::find(dirs.begin(), dirs.end(), sane_dir) != dirs.end() && sane_dir != TALVIK_SANE_CONFIG_DIR)
    dirs.emplace_back(TALVIK_SANE_CONFIG_DIR);
  for (const auto& dir : dirs) {
    const std::string path = dir + "/talvik.conf";
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> problems;
    // A file with complaints still gives its configuration: each bad line is logged and skipped.
    Config config = parse_config(text.str(), &problems);
    for (const auto& p : problems) debug(1, "%s:%s", path.c_str(), p.c_str());
    debug(2, "configuration from %s", path.c_str());
    return config;
  }
  debug(2, "no talvik.conf: discovery on the default ports");
  return Config{};
}

// The server's scanner: its model and what kind of scanner SANE calls it.
std::unique_ptr<Listed> visit(const ServerAddress& server) {
  // Returns nullptr when the server cannot be reached, does not answer the identity query in time,
  // or shares no scanner. A properties query that fails or says nothing leaves the plain flatbed
  // type.
  Connection wire;
  if (!wire.open(server.address, server.port, kVisitTimeoutMs)) return nullptr;
  const auto identity = wire.request(Command::QueryScanner, protocol::encode_query(),
                                     Command::ScannerIdentity, {}, kVisitTimeoutMs);
  if (!identity) return nullptr;
  const auto scanner = protocol::decode_scanner_identity(identity->payload);
  if (!scanner.present()) {
    debug(2, "%s shares no scanner at the moment", server.name.c_str());
    return nullptr;
  }
  auto entry = std::make_unique<Listed>();
  entry->server = server;
  entry->model = scanner.model_name.empty() ? "shared scanner" : scanner.model_name;
  entry->type = "flatbed scanner";
  const auto properties = wire.request(Command::QueryProperties, protocol::encode_query(),
                                       Command::PropertiesInfo, {}, kVisitTimeoutMs);
  const auto record = properties ? protocol::PropertiesRecord::from_bytes(properties->payload) : std::nullopt;
  if (record && record->available() && record->has_feeder())
    entry->type = "flatbed scanner with document feeder";
  return entry;
}

// Servers that answer, by discovery and by name from the configuration:
// the search ends as soon as the server `wanted` answered, or, without
// discovery, once every named server has.
std::vector<ServerAddress> find_servers(const Config& config, const std::vector<std::string>& names,
                                        const std::string& wanted = {}) {
  // With discovery off, no broadcast is sent and the search stops once every named server has
  // answered. A non-empty `wanted` stops it early, as soon as that name answers.
  Search search;
  search.udp_port = config.udp_port;
  search.broadcast = config.discovery;
  search.direct = names;
  search.window_ms = config.discovery_ms;
  search.until_direct = !config.discovery;
  search.until_name = wanted;
  Found found = discover(search);
  // A named server whose UDP answer did not come may still serve on TCP.
  for (const auto& name : found.unanswered) found.servers.push_back({name, name, config.tcp_port});
  return std::move(found.servers);
}

// Rebuilds both lists from scratch, so any array an earlier get_devices returned no longer points
// to valid entries. Servers that answer the search but share no scanner are left out. The null
// pointer at the end terminates the array, as SANE requires.
void refresh_list(Backend& b) {
  b.listed.clear();
  b.list.clear();
  for (const auto& server : find_servers(b.config, b.config.servers)) {
    auto entry = visit(server);
    if (!entry) continue;
    entry->device.name = entry->server.name.c_str();
    entry->device.vendor = "Talvik";
    entry->device.model = entry->model.c_str();
    entry->device.type = entry->type.c_str();
    b.list.push_back(&entry->device);
    b.listed.push_back(std::move(entry));
  }
  b.list.push_back(nullptr);
}

// Where the device of this name is served: the last list first, then a
// search that asks for it by name. An empty name is the first server found.
std::optional<ServerAddress> locate(Backend& b, const std::string& name) {
  // First looks for a case-insensitive match among the servers of the last listing; an empty name
  // takes the first listed server.
  for (const auto& entry : b.listed) {
    if (name.empty() || strcasecmp(entry->server.name.c_str(), name.c_str()) == 0) return entry->server;
  }
  // Nothing was listed yet: a fresh listing supplies the first server, or none when no server
  // shares a scanner.
  if (name.empty()) {
    refresh_list(b);
    if (b.listed.empty()) return std::nullopt;
    return b.listed.front()->server;
  }
  // A server's computer name, which only the servers know; then a name
  // that resolves (the configured servers were asked the first time).
  auto match = [&](const std::vector<ServerAddress>& servers) -> std::optional<ServerAddress> {
    for (const auto& server : servers) {
      if (strcasecmp(server.name.c_str(), name.c_str()) == 0) return server;
    }
    return std::nullopt;
  };
  if (auto server = match(find_servers(b.config, b.config.servers, name))) return server;
  // The second search asks for the name alone with discovery off, so a host that is not in the
  // configuration but resolves can still be opened.
  Config alone = b.config;
  alone.discovery = false;
  return match(find_servers(alone, {name}, name));
}

template <typename F>
SANE_Status guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return SANE_STATUS_NO_MEM;
  } catch (...) {
    return SANE_STATUS_IO_ERROR;
  }
}

// A handle is the Device pointer that sane_talvik_open returned.
Device* device_of(SANE_Handle handle) {
  return static_cast<Device*>(handle);
}

}  // namespace
}  // namespace talvik::sane_backend

using namespace talvik::sane_backend;

// Entry points keep C linkage and stay visible from the shared library.
#define TALVIK_EXPORT extern "C" __attribute__((visibility("default")))
// Both names of one entry point.
#define TALVIK_ALIAS(name) __attribute__((alias("sane_talvik_" #name)))

// The version code is filled in before the configuration is read, and the authorisation callback
// is not used. Calling init again rereads talvik.conf.
TALVIK_EXPORT SANE_Status sane_talvik_init(SANE_Int* version_code, SANE_Auth_Callback) {
  init_debug();
  if (version_code) *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, kBuild);
  return guarded([] {
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    b.config = read_config();
    b.initialised = true;
    return SANE_STATUS_GOOD;
  });
}

// Deletes every device still open, whose destructors stop their worker threads, and empties the
// device list. Handles from before exit are no longer valid.
TALVIK_EXPORT void sane_talvik_exit() {
  guarded([] {
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    for (Device* d : b.open) delete d;
    b.open.clear();
    b.listed.clear();
    b.list.clear();
    b.initialised = false;
    return SANE_STATUS_GOOD;
  });
}

// Each call with local_only false searches the network again. The returned array stays valid until
// the list is rebuilt or exit clears it.
TALVIK_EXPORT SANE_Status sane_talvik_get_devices(const SANE_Device*** device_list, SANE_Bool local_only) {
  if (device_list == nullptr) return SANE_STATUS_INVAL;
  return guarded([&] {
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    // Every scanner of this backend is on another PC.
    static const SANE_Device* const kNone[] = {nullptr};
    if (local_only) {
      *device_list = const_cast<const SANE_Device**>(kNone);
      return SANE_STATUS_GOOD;
    }
    refresh_list(b);
    *device_list = b.list.data();
    return SANE_STATUS_GOOD;
  });
}

// A null or empty name opens the first server found. The handle goes into `open` only after
// Device::open succeeds, and the share password is the one talvik.conf gives for that server name.
TALVIK_EXPORT SANE_Status sane_talvik_open(SANE_String_Const name, SANE_Handle* handle) {
  if (handle == nullptr) return SANE_STATUS_INVAL;
  *handle = nullptr;
  return guarded([&] {
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    const std::string wanted = name ? name : "";
    const auto server = locate(b, wanted);
    if (!server) {
      debug(1, "no sharing server %s answers", wanted.c_str());
      return SANE_STATUS_INVAL;
    }
    const auto result =
        Device::open(server->name, server->address, server->port, b.config.password_for(server->name));
    if (result.status != SANE_STATUS_GOOD) return result.status;
    b.open.insert(result.device);
    *handle = result.device;
    return SANE_STATUS_GOOD;
  });
}

TALVIK_EXPORT void sane_talvik_close(SANE_Handle handle) {
  guarded([&] {
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    Device* d = device_of(handle);
    // Only a handle in `open` is deleted, so an unknown or already closed handle is ignored.
    if (b.open.erase(d) == 1) delete d;
    return SANE_STATUS_GOOD;
  });
}

TALVIK_EXPORT const SANE_Option_Descriptor* sane_talvik_get_option_descriptor(SANE_Handle handle,
                                                                              SANE_Int option) {
  // Reads the device's option table directly, without the backend lock or the exception guard.
  if (handle == nullptr) return nullptr;
  return device_of(handle)->descriptor(option);
}

TALVIK_EXPORT SANE_Status sane_talvik_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                                     void* value, SANE_Int* info) {
  // This call and the ones below pass straight to the device without taking the backend lock, so
  // calls on one handle do not wait for the backend's other work.
  if (handle == nullptr) return SANE_STATUS_INVAL;
  return guarded([&] { return device_of(handle)->control(option, action, value, info); });
}

TALVIK_EXPORT SANE_Status sane_talvik_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
  if (handle == nullptr) return SANE_STATUS_INVAL;
  return guarded([&] { return device_of(handle)->parameters(params); });
}

TALVIK_EXPORT SANE_Status sane_talvik_start(SANE_Handle handle) {
  if (handle == nullptr) return SANE_STATUS_INVAL;
  return guarded([&] { return device_of(handle)->start(); });
}

TALVIK_EXPORT SANE_Status sane_talvik_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length,
                                           SANE_Int* length) {
  if (handle == nullptr) return SANE_STATUS_INVAL;
  return guarded([&] { return device_of(handle)->read(data, max_length, length); });
}

// May run in a signal handler: only a flag and a write(2).
TALVIK_EXPORT void sane_talvik_cancel(SANE_Handle handle) {
  if (handle != nullptr) device_of(handle)->cancel();
}

TALVIK_EXPORT SANE_Status sane_talvik_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
  if (handle == nullptr) return SANE_STATUS_INVAL;
  return guarded([&] { return device_of(handle)->set_io_mode(non_blocking); });
}

TALVIK_EXPORT SANE_Status sane_talvik_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
  if (handle == nullptr) return SANE_STATUS_INVAL;
  return guarded([&] { return device_of(handle)->select_fd(fd); });
}

TALVIK_EXPORT SANE_String_Const sane_talvik_strstatus(SANE_Status status) {
  return status_text(status);
}

// Each sane_* name is an alias of the sane_talvik_* function of the same suffix, so both names
// share one definition and one address.
TALVIK_EXPORT SANE_Status sane_init(SANE_Int*, SANE_Auth_Callback) TALVIK_ALIAS(init);
TALVIK_EXPORT void sane_exit() TALVIK_ALIAS(exit);
TALVIK_EXPORT SANE_Status sane_get_devices(const SANE_Device***, SANE_Bool) TALVIK_ALIAS(get_devices);
TALVIK_EXPORT SANE_Status sane_open(SANE_String_Const, SANE_Handle*) TALVIK_ALIAS(open);
TALVIK_EXPORT void sane_close(SANE_Handle) TALVIK_ALIAS(close);
TALVIK_EXPORT const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle, SANE_Int)
    TALVIK_ALIAS(get_option_descriptor);
TALVIK_EXPORT SANE_Status sane_control_option(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*)
    TALVIK_ALIAS(control_option);
TALVIK_EXPORT SANE_Status sane_get_parameters(SANE_Handle, SANE_Parameters*) TALVIK_ALIAS(get_parameters);
TALVIK_EXPORT SANE_Status sane_start(SANE_Handle) TALVIK_ALIAS(start);
TALVIK_EXPORT SANE_Status sane_read(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) TALVIK_ALIAS(read);
TALVIK_EXPORT void sane_cancel(SANE_Handle) TALVIK_ALIAS(cancel);
TALVIK_EXPORT SANE_Status sane_set_io_mode(SANE_Handle, SANE_Bool) TALVIK_ALIAS(set_io_mode);
TALVIK_EXPORT SANE_Status sane_get_select_fd(SANE_Handle, SANE_Int*) TALVIK_ALIAS(get_select_fd);
TALVIK_EXPORT SANE_String_Const sane_strstatus(SANE_Status) TALVIK_ALIAS(strstatus);
