/*
 * Supplies the client library's user-facing messages and texts about who holds a scanner.
 * install_client_message_sink looks up a host-provided hook and installs a sink that tries the
 * hook first, then a Qt dialog, then a log line that returns the default answer. show_text and
 * show_text_id send texts under the library caption through that sink. report_connection_error
 * speaks only while the utility or data source is running. service_error_text turns server error
 * codes into text, naming the holder read from Control.ini and Orvella.ini.
 */
#include "scanner_access/client_messages.h"

#include <dlfcn.h>

#include <memory>

#include "common/log.h"
#include "common/named_event.h"
#include "common/profile.h"
#include "common/protocol/commands.h"
#include "common/socket.h"
#include "common/system.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/qt/qt_plugin_loader.h"

namespace talvik::client {
namespace {

constexpr const char* kUtilityEvent = "TalvikOrvellaIsRunning";
constexpr const char* kDataSourceEvent = "TalvikPictrelDSOneTimeEvent";
constexpr size_t kUserNameMax = 31;
constexpr int kUserCodeFirst = 1;
constexpr int kUserCodeLast = 5;    // 1 to 5 name a program of the maker
constexpr int kUserCodeRemote = 6;  // local manager held for a remote user

// Codes 1 to 5 pick consecutive text ids from kTextUserPictrel, so 3 gives kTextUserPictrel + 2.
// Every other code gives the another-user text.
std::string user_code_name(int code) {
  if (code >= kUserCodeFirst && code <= kUserCodeLast) return text(kTextUserPictrel + code - kUserCodeFirst);
  return text(kTextAnotherUser);
}

using HostShowMessageFn = int (*)(const char* caption, const char* text, int icon, int buttons,
                                  int default_answer);

class ClientSink : public MessageSink {
 public:
  explicit ClientSink(HostShowMessageFn hook) : hook_(hook) {}
  // The hook's integer result is taken directly as the answer. The Qt dialog is tried only without
  // a hook, and the log line only when neither answers.
  MessageAnswer show(const MessageBox& box) override {
    if (hook_) {
      return static_cast<MessageAnswer>(hook_(box.caption.c_str(), box.text.c_str(),
                                              static_cast<int>(box.icon), static_cast<int>(box.buttons),
                                              static_cast<int>(box.default_answer)));
    }
    if (auto answer = show_qt_message(box)) return *answer;
    // As the headless sink of user_messages.h: nobody to answer.
    log::info("%s: %s", box.caption.c_str(), box.text.c_str());
    return box.default_answer;
  }
  // The library never asks for text.
  std::optional<std::string> ask(const TextQuestion&) override { return std::nullopt; }

 private:
  HostShowMessageFn hook_;
};

}  // namespace

void install_client_message_sink(const std::filesystem::path& qt_plugin) {
  set_qt_plugin_file(qt_plugin);
  // RTLD_DEFAULT searches every loaded object. A null result leaves the sink to Qt or the log.
  auto* hook = reinterpret_cast<HostShowMessageFn>(dlsym(RTLD_DEFAULT, kHostMessageHook));
  install_message_sink(std::make_unique<ClientSink>(hook));
}

MessageAnswer show_text(const std::string& body, MessageIcon icon) {
  MessageBox box;
  box.caption = text(kTextCaption);
  box.text = body;
  box.icon = icon;
  return show_message(box);
}

void show_text_id(unsigned id, MessageIcon icon) {
  show_text(text(id), icon);
}

// Two folders above the running executable.
std::filesystem::path host_settings_folder() {
  return executable_path().parent_path().parent_path();
}

void report_connection_error(int code, uint16_t port) {
  // Silent unless the utility or the data source event exists.
  if (!NamedEvent::exists(kUtilityEvent) && !NamedEvent::exists(kDataSourceEvent)) return;
  switch (code) {
    case kSocketFailed:
      show_text_id(kTextNetworkFailed);
      break;
    case kSocketAddressInUse:
      show_text(format(text(kTextPortInUse).c_str(), port));
      break;
    case kSocketInvalidArgument:
      show_text_id(kTextBadAddress);
      break;
    case kSocketRefused:
      show_text_id(kTextUnreachable);
      break;
    case kSocketNoBuffers:
      show_text_id(kTextNoMemory);
      break;
    default:
      show_text_id(kTextNetworkBusy);
      break;
  }
}

// Code 6 means the local manager is held for a remote user, whose stored name is returned. Other
// codes name a program or another user.
std::string local_manager_holder(const std::filesystem::path& folder) {
  const auto control = folder / "Control.ini";
  const int code = profile::read_int(control, "ScannerUser", "nBrovikUser", 0);
  if (code == kUserCodeRemote)
    return profile::read_string(control, "ScannerUser", "sRemoteUserName", "", kUserNameMax);
  return user_code_name(code);
}

// A remote-user flag wins first. Next, a non-local default names the default host, and otherwise
// the nTBrovikUser code names a program.
std::string remote_scanner_holder(const std::filesystem::path& folder) {
  const auto control = folder / "Control.ini";
  const auto settings = folder / "Orvella.ini";
  if (profile::read_int(control, "ScannerUser", "bRemoteUser", 0) != 0) {
    return profile::read_string(control, "ScannerUser", "sRemoteUserName", "", kUserNameMax);
  }
  if (profile::read_int(settings, "Common", "IsDefaultLocal", 0) == 0) {
    return text(kTextUserOnHost) + " " +
           profile::read_string(settings, "Common", "DefaultHostName", "", kUserNameMax);
  }
  return user_code_name(profile::read_int(control, "ScannerUser", "nTBrovikUser", 0));
}

std::optional<std::string> service_error_text(uint16_t code, const std::filesystem::path& folder) {
  using protocol::ServiceErrorCode;
  switch (static_cast<ServiceErrorCode>(code)) {
    case ServiceErrorCode::ScannerNotFound:
      return text(kTextScannerNotFound);
    case ServiceErrorCode::ScannerBusy:
      return text(kTextScannerBusy);
    case ServiceErrorCode::UsedByAnotherUser:
      return format(text(kTextUsedBy).c_str(), remote_scanner_holder(folder).c_str());
    case ServiceErrorCode::ScanFailure:
      return text(kTextScanFailure);
    case ServiceErrorCode::ServerOutOfMemory:
      return text(kTextServerNoMemory);
    case ServiceErrorCode::ServerOutOfDiskSpace:
      return text(kTextServerNoDisk);
    case ServiceErrorCode::WrongPassword:
      return text(kTextWrongPassword);
    case ServiceErrorCode::NoResponse:
      return text(kTextNoResponse);
    case ServiceErrorCode::PaperJam:
      return text(kTextPaperJam);
    case ServiceErrorCode::ScanStopped:
      // A stopped scan gets no text at all.
      return std::nullopt;
  }
  // Reached for codes outside the listed enumerators.
  return text(kTextUnknownError);
}

}  // namespace talvik::client
