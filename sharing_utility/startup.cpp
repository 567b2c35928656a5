/*
 * Runs the start-up steps in a fixed order: the resource texts and trust folder, the
 * single-instance event, the check for another holder of the client library, loading the library,
 * and finally recording this utility as the library's user in Control.ini. Each failed step
 * returns its own StartResult. finish() undoes the later steps: it terminates and releases the
 * library, then closes the event.
 */
#include "sharing_utility/startup.h"

#include <unistd.h>

#include "common/local_trust.h"
#include "common/profile.h"
#include "common/user_messages.h"
#include "sharing_utility/utility_strings.h"

namespace talvik::orvella {

namespace {

// When nBrovikUser is 5 and bRemoteUser is set, code 6 is used, and the holder shown is
// sRemoteUserName.
constexpr int kServerUserCode = 5;  // nBrovikUser of the sharing server
constexpr int kRemoteUserCode = 6;  // the server's remote user holds the scanner
// Codes 1 to 5 map to consecutive texts from kFirstUserProgram. Code 3, for example, shows
// kFirstUserProgram + 2.
constexpr int kFirstProgramCode = 1;
constexpr int kLastProgramCode = 5;

void show(unsigned id, talvik::MessageIcon icon, const std::string& text_override = {}) {
  talvik::show_message({text_of(text::kTitle), text_override.empty() ? text_of(id) : text_override, icon,
                        talvik::MessageButtons::Ok});
}

// The holder in place of the pattern's %s; a pattern from the resource library
// never reaches printf, so a stray conversion in it cannot misbehave.
std::string in_use_text(const std::string& holder) {
  std::string pattern = text_of(text::kInUse);
  const size_t at = pattern.find("%s");
  // Only the first %s is replaced. A pattern without one is returned unchanged.
  if (at != std::string::npos) pattern.replace(at, 2, holder);
  return pattern;
}

}  // namespace

std::string library_holder(const std::filesystem::path& control_ini) {
  namespace profile = talvik::profile;
  const int server_user = profile::read_int(control_ini, "ScannerUser", "nBrovikUser", 0);
  int code = profile::read_int(control_ini, "ScannerUser", "nTBrovikUser", 0);
  const int remote = profile::read_int(control_ini, "ScannerUser", "bRemoteUser", 0);
  const std::string remote_name =
      profile::read_string(control_ini, "ScannerUser", "sRemoteUserName", "", kRemoteUserNameChars);
  // The server's remote-user flag overrides the nTBrovikUser code.
  if (server_user == kServerUserCode && remote != 0) code = kRemoteUserCode;
  if (code >= kFirstProgramCode && code <= kLastProgramCode) {
    return text_of(text::kFirstUserProgram + static_cast<unsigned>(code - kFirstProgramCode));
  }
  if (code == kRemoteUserCode) return remote_name;
  // Codes 0, negative values and values above 6 all show the generic "another user" text.
  return text_of(text::kAnotherUser);
}

Startup::Startup(std::filesystem::path program_folder) : settings_(std::move(program_folder)) {}

StartResult Startup::start() {
  // This comes before any show(), because every message and title below is looked up with text_of.
  load_resource_library(settings_.folder());
  talvik::local_trust::set_settings_folder(settings_.folder());
  // A failed create is treated like an existing event, as another instance.
  if (talvik::NamedEvent::exists(kUtilityEvent) || !event_.create(kUtilityEvent)) {
    // One utility per PC: another user's is not "already running" for this one.
    const auto holder = talvik::NamedEvent::holder(kUtilityEvent);
    // An unknown holder, or one with this process's effective uid, gets the plain "already
    // running" message.
    if (holder && *holder != ::geteuid()) {
      show(text::kInUse, talvik::MessageIcon::Error, in_use_text(talvik::local_trust::user_name(*holder)));
      return StartResult::already_running;
    }
    show(text::kAlreadyRunning, talvik::MessageIcon::Exclamation);
    return StartResult::already_running;
  }
  if (talvik::NamedEvent::exists(kLibraryInUseEvent)) {
    // The holder's name comes from Control.ini, where the other process recorded its code.
    const std::string holder = library_holder(settings_.control_ini());
    show(text::kInUse, talvik::MessageIcon::Error, in_use_text(holder));
    return StartResult::library_in_use;
  }
  library_ = std::make_unique<DiscoveryLibrary>();
  switch (library_->load(settings_.folder() / "scanners" / "TBrovik32.so")) {
    case DiscoveryLibrary::LoadResult::file_missing:
      show(text::kLibraryMissing, talvik::MessageIcon::Error);
      return StartResult::library_missing;
    case DiscoveryLibrary::LoadResult::export_missing:
      // For this result no message box is shown from here.
      return StartResult::export_missing;
    case DiscoveryLibrary::LoadResult::ok:
      break;
  }
  // This is written only after a successful load, so Control.ini names this utility as the holder
  // only while it actually has the library.
  settings_.write_library_user();
  return StartResult::run;
}

void Startup::finish() {
  // library_ is null when start() stopped early, and terminate is then skipped. Calling finish()
  // again does nothing more than close the event.
  if (library_) library_->terminate();
  library_.reset();
  event_.close();
}

}  // namespace talvik::orvella
