// The C ABI between TBrovik32.so and its Qt face TBrovik32Qt.so, the plugin
// that shows the library's dialogs and message boxes when the host process is
// a Qt GUI application. The library itself never links Qt: it loads the
// plugin (from its own folder) only once it has found a QApplication in the
// process, so a host without Qt never gets Qt from us.
//
// Contracts:
// - Every entry point runs its dialog modally (a nested Qt event loop, which
//   also runs the library's GLib sources) and returns when it is closed.
// - kTalvikQtUnavailable: there is no QApplication, or the call is not on its
//   thread; nothing was shown and the caller shows the text its own way.
// - Texts are UTF-8, zero-terminated, owned by the caller for the call.
// - `owner` is the caller's owner window: a QWidget* of the host, which then
//   parents the dialog and is disabled while it exists (when it was enabled).
//   Anything that is not one of the application's widgets is ignored.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Bumped on every change of the structures or signatures below, so that a
// stale plugin left in an application folder is refused instead of misread.
#define TALVIK_QT_ABI_VERSION 1

enum { kTalvikQtUnavailable = -1 };

// Dialog 133, "Scanner Information". An empty driver text hides its line.
struct TalvikQtScannerInfo {
  const char* model;
  const char* scanner_id;
  const char* firmware;
  const char* equipment;
  const char* driver;
};

// Dialog 135, "Scanner Probe". The Probe button calls on_probe (the library
// shows its message through its own message path).
struct TalvikQtScannerProbe {
  const char* location;
  const char* model;
  const char* firmware;
  const char* equipment;
  void (*on_probe)(void);
};

typedef int (*TalvikQtAbiVersionFn)(void);
// icon, buttons, default_answer and the result are the values of MessageIcon,
// MessageButtons and MessageAnswer of common/user_messages.h.
typedef int (*TalvikQtShowMessageFn)(const char* caption, const char* text, int icon, int buttons,
                                     int default_answer);
// Both return 1 when closed with OK, 2 when closed otherwise (Escape, the
// window's close button).
typedef int (*TalvikQtShowScannerInfoFn)(void* owner, const struct TalvikQtScannerInfo* info);
typedef int (*TalvikQtShowScannerProbeFn)(void* owner, const struct TalvikQtScannerProbe* probe);

#define TALVIK_QT_ABI_VERSION_NAME "TalvikQtAbiVersion"
#define TALVIK_QT_SHOW_MESSAGE_NAME "TalvikQtShowMessage"
#define TALVIK_QT_SHOW_SCANNER_INFO_NAME "TalvikQtShowScannerInfo"
#define TALVIK_QT_SHOW_SCANNER_PROBE_NAME "TalvikQtShowScannerProbe"

#ifdef __cplusplus
}
#endif
