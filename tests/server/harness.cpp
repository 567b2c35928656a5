/*
 * Builds a throwaway program folder per test and runs the sharing server on a thread and GLib main
 * context of its own. AppFolder makes a fresh directory, copies in the virtual scanner files,
 * writes the Orvella.ini keys naming it, and deletes it all on destruction. ServerThread builds
 * the server there, returns only once both ports are known, takes work through invoke, and quits
 * and joins the loop when destroyed.
 */
#include "harness.h"

#include <glib.h>
#include <unistd.h>

#include <fstream>

#include "probe_client.h"

namespace talvik::hallbeck::test {

namespace fs = std::filesystem;

AppFolder::AppFolder() {
  // The process id and a per-process counter keep folders of parallel test runs and of successive
  // tests apart.
  static int counter = 0;
  path_ = fs::temp_directory_path() /
          ("hallbeck-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  fs::create_directories(path_ / "scanners");
  fs::create_directories(path_ / "My Images");
  const fs::path source = fs::path(TALVIK_APP_DIR) / "scanners";
  for (const char* file : {"Brovik32.so", "Heliot32.so", "VirtualScanner.ini"}) {
    fs::copy_file(source / file, path_ / "scanners" / file);
  }
  write("Orvella.ini", "SSModel", "ScannerCount", "1");
  write("Orvella.ini", "SSModel", "Model0", std::to_string(kVirtualDeviceId));
  write("Orvella.ini", "ShareScanner", "Share", "1");
}

AppFolder::~AppFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void AppFolder::write(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) const {
  profile::write_string(path_ / file, section, key, value);
}

std::string AppFolder::read(const std::string& file, const std::string& section,
                            const std::string& key) const {
  return profile::read_string(path_ / file, section, key, "<missing>", 1000);
}

void AppFolder::scanner_setting(const std::string& section, const std::string& key,
                                const std::string& value) const {
  profile::write_string(path_ / "scanners" / "VirtualScanner.ini", section, key, value);
}

ServerThread::ServerThread(const AppFolder& folder) : paths_(folder.paths()) {
  std::promise<void> started;
  // Every GLib object is made on this thread after its context is pushed as thread default, so the
  // server's sockets and timers attach to this loop; capturing started by reference holds because
  // the constructor waits on it.
  thread_ = std::thread([this, &started] {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    server_ = std::make_unique<ScannerServer>(paths_, timer_);
    window_ = std::make_unique<ServerWindow>(*server_, paths_, [] {});
    window_->publish();
    // Port 0 lets the system choose free ports; the chosen TCP port is handed to the server before
    // discovery opens.
    server_->open_listening(0);
    tcp_port_ = server_->listening_port();
    server_->set_ports(tcp_port_, 0);
    server_->open_discovery(0);
    udp_port_ = server_->discovery_port();
    started.set_value();
    g_main_loop_run(loop_);
    // The window, built on *server_, goes first, and all teardown runs on this thread.
    window_.reset();
    server_.reset();
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  });
  started.get_future().wait();
}

ServerThread::~ServerThread() {
  // Quitting is posted to the loop's own thread; join then waits for the teardown.
  invoke([this] { g_main_loop_quit(loop_); });
  thread_.join();
}

void ServerThread::invoke(std::function<void()> f) {
  // The callable moves to the heap because it runs later on the server's thread; the destroy
  // callback frees it, and G_SOURCE_REMOVE makes it run once.
  auto* heap = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::vector<std::string> run_probe(uint16_t port, const std::vector<std::string>& commands) {
  ProbeScript script("127.0.0.1", port);
  std::vector<std::string> answers;
  // All commands share one script connection, and the answers keep their order.
  for (const auto& command : commands) answers.push_back(script.run(command));
  return answers;
}

}  // namespace talvik::hallbeck::test
