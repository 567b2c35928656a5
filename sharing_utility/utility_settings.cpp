/*
 * Reads and writes the utility's entries in its own ini file and in Control.ini through the
 * profile helpers. Each call goes to the file again, and only the program folder is kept. The
 * Common section holds the default scanner, ShareScanner holds sharing and the remote password,
 * and Port holds the network ports.
 */
#include "sharing_utility/utility_settings.h"

#include "common/profile.h"

namespace talvik::orvella {

namespace profile = talvik::profile;

namespace {
constexpr const char* kCommon = "Common";
constexpr const char* kShareScanner = "ShareScanner";
constexpr const char* kScannerUser = "ScannerUser";
// The code this utility writes as nTBrovikUser. library_holder maps it to the fourth program text,
// kFirstUserProgram + 3.
constexpr int kUtilityUserCode = 4;
}  // namespace

UtilitySettings::UtilitySettings(std::filesystem::path program_folder) : folder_(std::move(program_folder)) {}

bool UtilitySettings::is_default_local() const {
  return profile::read_int(orvella_ini(), kCommon, "IsDefaultLocal", 0) != 0;
}

StoredDefault UtilitySettings::read_default() const {
  // While IsDefaultLocal is set, the stored address and host are ignored and returned empty.
  if (is_default_local()) return {};
  return {profile::read_string(orvella_ini(), kCommon, "DefaultScannerIP", "", kDefaultKeyChars),
          profile::read_string(orvella_ini(), kCommon, "DefaultHostName", "", kDefaultKeyChars)};
}

ShareSettings UtilitySettings::read_share() const {
  return {profile::read_int(orvella_ini(), kShareScanner, "Share", 0),
          profile::read_string(orvella_ini(), kShareScanner, "Password", "", kSharePasswordChars)};
}

SharingPorts UtilitySettings::read_ports() const {
  const SharingPorts defaults;
  // Missing keys fall back on the member defaults of SharingPorts.
  return {profile::read_int(orvella_ini(), "Port", "TCP", defaults.tcp),
          profile::read_int(orvella_ini(), "Port", "UDP", defaults.udp)};
}

void UtilitySettings::write_share(const ShareSettings& share) const {
  // Any nonzero flag is stored as "1", so a later read_share sees 1, the value that ScannerList
  // and initial_sharing_form test for.
  profile::write_string(orvella_ini(), kShareScanner, "Share", share.flag != 0 ? "1" : "0");
  profile::write_string(orvella_ini(), kShareScanner, "Password", share.password);
}

void UtilitySettings::write_default(const DefaultChoice& choice) const {
  // RemotePassword goes to ShareScanner, and the three default entries go to Common.
  // IsDefaultLocal is always rewritten, so an older local default does not survive a remote
  // choice.
  profile::write_string(orvella_ini(), kShareScanner, "RemotePassword", choice.remote_password);
  profile::write_string(orvella_ini(), kCommon, "DefaultScannerIP", choice.address);
  profile::write_string(orvella_ini(), kCommon, "DefaultHostName", choice.host_name);
  profile::write_string(orvella_ini(), kCommon, "IsDefaultLocal", choice.local ? "1" : "0");
}

void UtilitySettings::write_library_user() const {
  // Called by Startup only after the library has loaded.
  profile::write_int(control_ini(), kScannerUser, "nTBrovikUser", kUtilityUserCode);
}

}  // namespace talvik::orvella
