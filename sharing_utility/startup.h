// Start-up of the utility up to its main dialog: the single-instance event,
// the check that no other process holds the client library, loading the
// library and binding its six discovery exports, and the holder entry in
// Control.ini. Every refusal shows its message here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/named_event.h"
#include "sharing_utility/discovery_library.h"
#include "sharing_utility/utility_settings.h"

namespace talvik::orvella {

inline constexpr const char* kUtilityEvent = "TalvikOrvellaIsRunning";
inline constexpr const char* kLibraryInUseEvent = "TalvikTCPScannerManagerIsRunning";

// The name shown for the holder of the client library, from Control.ini.
std::string library_holder(const std::filesystem::path& control_ini);

enum class StartResult { run, already_running, library_in_use, library_missing, export_missing };

class Startup {
 public:
  explicit Startup(std::filesystem::path program_folder);
  // Steps up to binding the library; shows the refusal messages.
  StartResult start();
  // Valid after start() returned run.
  DiscoveryLibrary& library() { return *library_; }
  const UtilitySettings& settings() const { return settings_; }
  // NetworkTerminate, unload, release the event.
  void finish();

 private:
  UtilitySettings settings_;
  talvik::NamedEvent event_;
  std::unique_ptr<DiscoveryLibrary> library_;
};

}  // namespace talvik::orvella
