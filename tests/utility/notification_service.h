// A private session bus and a desktop notification server on it, for the
// tests of "Notify me when free": dbus-daemon listens on a socket file in a
// folder of the test (a file, so PCs of the simulated LAN reach it too), and
// a GDBus service owning org.freedesktop.Notifications records every Notify
// call. The service runs on a thread of its own with its own main context.
#pragma once

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvik::orvella::testing {

// True when a file named dbus-daemon exists in one of three fixed folders. Only existence is
// checked, not whether the file can run.
inline bool have_dbus_daemon() {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (std::filesystem::exists(std::filesystem::path(folder) / "dbus-daemon")) return true;
  }
  return false;
}

// dbus-daemon with the session configuration, on DIR/bus, until destroyed.
class PrivateSessionBus {
 public:
  // The forked child runs dbus-daemon with --nofork, so pid_ is the daemon itself and the
  // destructor can signal and reap it directly. If fork fails, pid_ holds -1 and the destructor
  // does nothing.
  explicit PrivateSessionBus(const std::filesystem::path& dir)
      : socket_(dir / "bus"), address_("unix:path=" + socket_.string()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string listen = "--address=" + address_;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
               static_cast<char*>(nullptr));
      // The child reaches this only if exec failed. _exit skips the atexit handlers and stdio
      // flushing that the forked copy of the test process would otherwise repeat.
      _exit(127);
    }
  }
  ~PrivateSessionBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Copying is disabled: two copies would both kill and wait on the same pid.
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }
  // Waits until the bus accepts a connection.
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    // Polls every 20 ms until limit. The socket file existing is not enough; a real connection
    // must succeed, and it is closed and released at once.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(socket_)) {
        GDBusConnection* bus = connect(address_);
        if (bus != nullptr) {
          g_dbus_connection_close_sync(bus, nullptr, nullptr);
          g_object_unref(bus);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static GDBusConnection* connect(const std::string& address) {
    // These flags make the client authenticate and perform the bus handshake, so the connection
    // gets a unique name and can own names. Errors are discarded; the result is null on failure
    // and the caller owns the reference.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  }

 private:
  std::filesystem::path socket_;
  std::string address_;
  pid_t pid_ = -1;
};

// One recorded Notify call. when is the steady-clock time of its arrival, so tests can measure
// delays.
struct NotifyCall {
  std::string app_name;
  std::string summary;
  std::string body;
  std::chrono::steady_clock::time_point when;
};

class NotificationServer {
 public:
  explicit NotificationServer(const std::string& bus_address)
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // The thread starts only after the context and loop exist, because run uses both.
    thread_ = std::thread([this, bus_address] { run(bus_address); });
  }
  ~NotificationServer() {
    // The quit is scheduled on the server's context, so it runs on the server thread. The join
    // waits for run to finish with both objects before they are released.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Waits until the service owns its name on the bus.
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // owned_ is set by on_name on the server thread, so it is read under the mutex and polled
    // every 10 ms.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        if (owned_) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<NotifyCall> calls() {
    // Returns a copy taken under the lock, so callers can read while the server thread keeps
    // appending.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // The introspection data for the standard notification interface. Notify takes app name,
  // replaces id, icon, summary, body, actions, hints and timeout, and returns an id.
  // GetServerInformation returns four strings.
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // Runs on the server thread. Any method other than GetServerInformation is handled as Notify,
    // the only other method declared.
    auto* self = static_cast<NotificationServer*>(data);
    if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "talvik", "1", "1.2"));
      return;
    }
    const gchar* app = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    // &s borrows strings from parameters, valid only during this call, so they are copied into
    // std::string below. nullptr skips the actions, hints and timeout.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr,
                  nullptr, nullptr);
    guint32 id = 0;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back({app, summary, body, std::chrono::steady_clock::now()});
      // The returned id is the call count, so the first Notify gets 1 and the second gets 2;
      // replaces is not used.
      id = static_cast<guint32>(self->calls_.size());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  static void on_name(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    std::lock_guard lock(self->mutex_);
    // Called when the name is acquired; wait_ready polls this flag.
    self->owned_ = true;
  }

  void run(const std::string& bus_address) {
    // Making context_ the thread default means the callbacks for the object and name registered
    // below are dispatched by this thread's loop.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = PrivateSessionBus::connect(bus_address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    guint owner = 0;
    // If the bus connection or the XML parse fails, the loop never runs and wait_ready times out.
    if (bus != nullptr && node != nullptr) {
      // Static storage keeps the table alive as long as the registration needs it. Only method
      // calls are handled; there are no property handlers.
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           on_name, nullptr, this, nullptr);
      // Blocks until the destructor's quit runs on this context.
      g_main_loop_run(loop_);
    }
    // Cleanup runs in reverse order of setup, and each step is skipped if its setup failed.
    if (owner != 0) g_bus_unown_name(owner);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  // Guards owned_ and calls_, which the server thread writes and test threads read.
  std::mutex mutex_;
  bool owned_ = false;
  std::vector<NotifyCall> calls_;
};

}  // namespace talvik::orvella::testing
