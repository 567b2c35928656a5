/*
 * Decides whether the host process runs a Qt GUI and, if so, loads the Qt plugin once and forwards
 * messages and dialogs to it. Detection only inspects libraries the process already holds and the
 * application's self pointer. A single Plugin, guarded by its mutex, holds the file set at load,
 * the module and the three bound entries. A failed load or a version mismatch sets given_up, so
 * the plugin is not tried again. Each show function returns nullopt when there is no usable plugin
 * or when the plugin answers kTalvikQtUnavailable.
 */
#include "scanner_access/qt/qt_plugin_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "common/log.h"
#include "common/system.h"
#include "scanner_access/qt/qt_plugin_abi.h"

namespace talvik::client {
namespace {

// The plugin is built against Qt 6; a host on another major version of Qt
// has none of these loaded and is treated as a host without Qt.
constexpr const char* kQtCoreLibrary = "libQt6Core.so.6";
constexpr const char* kQtWidgetsLibrary = "libQt6Widgets.so.6";
// QCoreApplication::self, the pointer that QCoreApplication::instance() returns.
constexpr const char* kApplicationSelf = "_ZN16QCoreApplication4selfE";

// A library the process already holds, looked up without loading it.
class HeldLibrary {
 public:
  // RTLD_NOLOAD yields a handle only when the library is already in the process, and it loads
  // nothing. The handle still holds a reference, which the destructor releases.
  explicit HeldLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD)) {}
  ~HeldLibrary() {
    if (handle_) ::dlclose(handle_);
  }
  HeldLibrary(const HeldLibrary&) = delete;
  HeldLibrary& operator=(const HeldLibrary&) = delete;
  explicit operator bool() const { return handle_ != nullptr; }
  void* symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

 private:
  void* handle_;
};

struct Plugin {
  std::mutex mutex;
  std::filesystem::path file;
  Module module;
  bool given_up = false;
  TalvikQtShowMessageFn show_message = nullptr;
  TalvikQtShowScannerInfoFn show_scanner_info = nullptr;
  TalvikQtShowScannerProbeFn show_scanner_probe = nullptr;
};

// Lives until the library unloads, and unloads the plugin then.
Plugin& plugin() {
  static Plugin instance;
  return instance;
}

bool bind_entries(Plugin& p) {
  const auto version = p.module.function<TalvikQtAbiVersionFn>(TALVIK_QT_ABI_VERSION_NAME);
  // The version is checked before any other entry is bound, so none of the functions of a plugin
  // of another version is ever called.
  if (!version || version() != TALVIK_QT_ABI_VERSION) return false;
  p.show_message = p.module.function<TalvikQtShowMessageFn>(TALVIK_QT_SHOW_MESSAGE_NAME);
  p.show_scanner_info = p.module.function<TalvikQtShowScannerInfoFn>(TALVIK_QT_SHOW_SCANNER_INFO_NAME);
  p.show_scanner_probe = p.module.function<TalvikQtShowScannerProbeFn>(TALVIK_QT_SHOW_SCANNER_PROBE_NAME);
  return p.show_message && p.show_scanner_info && p.show_scanner_probe;
}

// The plugin's entry points, loaded at the first use in a Qt GUI host.
const Plugin* usable_plugin() {
  // Asked before the lock on every call, so a host that runs no Qt application object gets null
  // without touching the plugin.
  if (!host_runs_qt_gui()) return nullptr;
  Plugin& p = plugin();
  std::lock_guard lock(p.mutex);
  if (p.module.loaded()) return &p;
  // An unset file does not set given_up, so a plugin file set later can still be loaded.
  if (p.given_up || p.file.empty()) return nullptr;
  if (!p.module.load(p.file)) {
    log::warn("no Qt dialogs: %s", ::dlerror());
  } else if (!bind_entries(p)) {
    log::warn("no Qt dialogs: %s does not fit this library", p.file.c_str());
    p.module.unload();
  } else {
    return &p;
  }
  p.given_up = true;
  return nullptr;
}

std::optional<int> shown(int result) {
  if (result == kTalvikQtUnavailable) return std::nullopt;
  return result;
}

}  // namespace

void set_qt_plugin_file(const std::filesystem::path& file) {
  Plugin& p = plugin();
  std::lock_guard lock(p.mutex);
  p.file = file;
}

bool host_runs_qt_gui() {
  const HeldLibrary core(kQtCoreLibrary);
  if (!core) return false;
  // The symbol is the address of the static pointer itself, and dereferencing it gives the
  // application object; it is null while no application object exists.
  auto* const* self = static_cast<void* const*>(core.symbol(kApplicationSelf));
  if (!self || !*self) return false;
  return static_cast<bool>(HeldLibrary(kQtWidgetsLibrary));
}

std::optional<MessageAnswer> show_qt_message(const MessageBox& box) {
  const Plugin* p = usable_plugin();
  if (!p) return std::nullopt;
  const auto result =
      shown(p->show_message(box.caption.c_str(), box.text.c_str(), static_cast<int>(box.icon),
                            static_cast<int>(box.buttons), static_cast<int>(box.default_answer)));
  if (!result) return std::nullopt;
  return static_cast<MessageAnswer>(*result);
}

std::optional<int> show_qt_scanner_info(void* owner, const ScannerInfoTexts& texts) {
  const Plugin* p = usable_plugin();
  if (!p) return std::nullopt;
  // The pointers borrow from texts, which outlives the synchronous call.
  const TalvikQtScannerInfo info{texts.model.c_str(), texts.scanner_id.c_str(), texts.firmware.c_str(),
                                 texts.equipment.c_str(), texts.driver.c_str()};
  return shown(p->show_scanner_info(owner, &info));
}

std::optional<int> show_qt_scanner_probe(void* owner, const ScannerInfoTexts& texts, void (*on_probe)()) {
  const Plugin* p = usable_plugin();
  if (!p) return std::nullopt;
  const TalvikQtScannerProbe probe{texts.location.c_str(), texts.model.c_str(), texts.firmware.c_str(),
                                   texts.equipment.c_str(), on_probe};
  return shown(p->show_scanner_probe(owner, &probe));
}

}  // namespace talvik::client
