// What the library tells its user: every box goes through user_messages.h
// (the host's GUI sink, headless standard error, or the test script), with
// the caption of text 105.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/user_messages.h"

namespace talvik::client {

// Where the library's boxes go, decided per box (a test script named by
// TALVIK_MESSAGE_SCRIPT still takes precedence over all of them):
// 1. A host program may export this C function (from an executable: linked
//    with --export-dynamic), which then shows every box:
//      extern "C" int TalvikHostShowMessage(const char* caption, const char* text,
//                                           int icon, int buttons, int default_answer);
//    The ints are the values of MessageIcon, MessageButtons and MessageAnswer
//    (user_messages.h); the result is a MessageAnswer.
// 2. A host that runs a Qt GUI gets Qt message boxes from the plugin beside
//    the library (qt/qt_plugin_loader.h), asked from its GUI thread.
// 3. Otherwise each box goes to standard error and takes its default answer.
constexpr const char* kHostMessageHook = "TalvikHostShowMessage";
// Installs that choice as the process's message sink; `qt_plugin` is the
// plugin file beside the library.
void install_client_message_sink(const std::filesystem::path& qt_plugin);

MessageAnswer show_text(const std::string& text, MessageIcon icon = MessageIcon::Information);
void show_text_id(unsigned id, MessageIcon icon = MessageIcon::Information);

// Folder whose Control.ini and Orvella.ini name the holder of a scanner: the
// parent of the folder of the executable that loaded the library.
std::filesystem::path host_settings_folder();

// Report of a failed connect or socket creation (socket wrapper code), shown only
// while the utility or the scanning application's data source runs.
void report_connection_error(int code, uint16_t port);

// Holder of the local scanner manager ("nBrovikUser" of Control.ini), for the
// busy message of local mode.
std::string local_manager_holder(const std::filesystem::path& folder);
// Holder of a shared scanner that answered "used by another user".
std::string remote_scanner_holder(const std::filesystem::path& folder);

// Text of a ServiceErrorCode from ScanError or LoginRefused; nullopt for the
// code that carries no message (scan stopped on the server).
std::optional<std::string> service_error_text(uint16_t code, const std::filesystem::path& folder);

}  // namespace talvik::client
