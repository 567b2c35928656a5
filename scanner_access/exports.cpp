/*
 * Exports the library's C entry points and ties them to a single ClientLibrary for each machine.
 * The load hook installs the message sink, the translation, the resource texts and the trust
 * folder, in that order. It then claims a named event and creates the library only if this process
 * was first. Every export runs inside guarded, so no C++ exception crosses the C boundary. While
 * g_library is null, each export answers as if no scanner were present. The unload hook destroys
 * the library before releasing the event.
 */
#include "scanner_access/exports.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/local_trust.h"
#include "common/log.h"
#include "common/named_event.h"
#include "common/scanner_manager/command_block.h"
#include "scanner_access/client_library.h"
#include "scanner_access/client_messages.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/qt/qt_plugin_loader.h"
#include "scanner_access/remote_answers.h"

using talvik::client::ClientLibrary;

namespace {

// The process that first creates an event of this name gets the live library. Any later copy finds
// the event and stays inert.
constexpr const char* kLibraryEvent = "TalvikTCPScannerManagerIsRunning";

// Owned from load to unload; both stay null in an inert library.
talvik::NamedEvent* g_library_event = nullptr;
ClientLibrary* g_library = nullptr;

// Runs body and returns its value. If body throws, the error is logged and fallback returned. R is
// deduced from fallback: guarded(0, ...) yields int, so the body's result must convert to that
// type.
template <typename F, typename R>
R guarded(R fallback, F body) {
  try {
    return body();
  } catch (const std::exception& error) {
    talvik::log::warn("TBrovik32: %s", error.what());
  } catch (...) {
    talvik::log::warn("TBrovik32: unexpected failure");
  }
  return fallback;
}

// Runs when the library is loaded, before any export can be called.
__attribute__((constructor)) void on_load() {
  guarded(0, [] {
    talvik::log::set_program("TBrovik32");
    Dl_info info{};
    // Looking up the library's own function yields its file path. If dli_fname is null, the path
    // is empty, and the folders derived below become relative.
    dladdr(reinterpret_cast<void*>(&on_load), &info);
    const std::filesystem::path library_file = info.dli_fname ? info.dli_fname : "";
    talvik::client::install_client_message_sink(library_file.parent_path() / talvik::client::kQtPluginName);
    // Translations come from the application folder, the parent of the library's folder. Resources
    // are loaded after them, so resource texts override both translated and English texts.
    talvik::client::load_translation(library_file.parent_path().parent_path());
    talvik::client::texts().load_resources(library_file.parent_path() / "TBrovik32Res.so");
    // Loaded by any program of any user: trust follows the library's own folder.
    talvik::local_trust::set_settings_folder(library_file.parent_path().parent_path());
    auto event = std::make_unique<talvik::NamedEvent>();
    // Failure means another process already holds the event. When that holder runs under a
    // different effective user, the log names that user.
    if (!event->create(kLibraryEvent)) {
      const auto holder = talvik::NamedEvent::holder(kLibraryEvent);
      if (holder && *holder != ::geteuid()) {
        talvik::log::info("%s holds the library on this PC: this copy stays inert",
                          talvik::local_trust::user_name(*holder).c_str());
      } else {
        talvik::log::info("another process holds the library: this copy stays inert");
      }
      // The unique_ptr releases the unclaimed event, and g_library stays null.
      return 0;
    }
    g_library_event = event.release();
    g_library = new ClientLibrary(library_file, info.dli_fbase);
    return 0;
  });
}

__attribute__((destructor)) void on_unload() {
  guarded(0, [] {
    // The library is deleted before the event, so the machine-wide claim lasts until teardown has
    // finished.
    delete g_library;
    g_library = nullptr;
    delete g_library_event;
    g_library_event = nullptr;
    return 0;
  });
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t ScannerCall(void* instance, void* caller_data,
                                                           uint8_t* block) {
  return guarded(0, [&] {
    if (g_library) {
      g_library->scanner_call(instance, caller_data, block);
    } else if (block) {
      // An inert copy still answers a non-null block, with a failed status.
      talvik::scanner_manager::BlockView(block).set_status(talvik::scanner_manager::kStatusFailed);
    }
    return 0;
  });
}

__attribute__((visibility("default"))) void GetScsiChainInfo(uint8_t* chain) {
  guarded(0, [&] {
    if (g_library) {
      g_library->chain_info(chain);
    } else if (chain) {
      talvik::client::fill_chain_absent(chain);
    }
    return 0;
  });
}

__attribute__((visibility("default"))) int ShowScannerInfo(void* owner) {
  return guarded(0, [&] { return g_library ? g_library->show_scanner_info(owner) : 0; });
}

__attribute__((visibility("default"))) int ShowScsiProbe(void* owner) {
  return guarded(0, [&] {
    if (g_library) return g_library->show_scsi_probe(owner);
    // Without a live library, the probe shows the "run Orvella to set the default scanner" message
    // and returns 0.
    talvik::client::show_text_id(talvik::client::kTextNoDefaultScanner);
    return 0;
  });
}

__attribute__((visibility("default"))) int ShowInterfaceInfo(void* owner) {
  return guarded(0, [&] { return g_library ? g_library->show_interface_info(owner) : 0; });
}

__attribute__((visibility("default"))) int GetErrorMsg(char* buffer, int code) {
  return guarded(0, [&] {
    if (g_library) return g_library->error_message(buffer, code);
    const std::string text = talvik::client::text(talvik::client::kTextCannotFindScanner);
    // The copy includes the terminating null, so the caller's buffer must hold the whole text plus
    // one byte.
    if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
  });
}

__attribute__((visibility("default"))) void AutoPaperDetect(int, int, int) {}

__attribute__((visibility("default"))) int vCheckPaperSensor() {
  return 0;
}

__attribute__((visibility("default"))) int NetworkInit() {
  return guarded(0, [] { return g_library ? g_library->network_init() : 0; });
}

__attribute__((visibility("default"))) void NetworkTerminate() {
  guarded(0, [] {
    if (g_library) g_library->network_terminate();
    return 0;
  });
}

__attribute__((visibility("default"))) int Refresh() {
  return guarded(0, [] {
    if (g_library) g_library->refresh();
    return 0;
  });
}

__attribute__((visibility("default"))) int AbortRefresh() {
  return guarded(0, [] {
    if (g_library) g_library->abort_refresh();
    return 0;
  });
}

__attribute__((visibility("default"))) int GetScannerCount() {
  return guarded(0, [] { return g_library ? g_library->scanner_count() : 0; });
}

// nullptr is returned both in an inert library and when the body throws.
__attribute__((visibility("default"))) const uint8_t* GetScannerInfoAt(int index) {
  return guarded(static_cast<const uint8_t*>(nullptr),
                 [&]() -> const uint8_t* { return g_library ? g_library->scanner_info_at(index) : nullptr; });
}

}  // extern "C"
