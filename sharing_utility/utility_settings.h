// The settings files of the program folder as the utility reads and writes
// them: one profile call per key, defaults at every read, nothing cached.
#pragma once

#include <filesystem>
#include <string>

namespace talvik::orvella {

// Longest texts the utility reads (one less than its read buffers).
inline constexpr size_t kDefaultKeyChars = 99;
inline constexpr size_t kSharePasswordChars = 16;
inline constexpr size_t kRemoteUserNameChars = 31;

struct StoredDefault {
  std::string address;    // DefaultScannerIP, empty when the default is local
  std::string host_name;  // DefaultHostName
};

struct ShareSettings {
  int flag = 0;  // Share
  std::string password;
};

// What "Set as Default" records, written in this order.
struct DefaultChoice {
  std::string remote_password;
  std::string address;
  std::string host_name;
  bool local = false;
};

// The ports of the sharing servers, as the client library reads them.
struct SharingPorts {
  int tcp = 300;  // [Port] TCP: the scanner service
  int udp = 301;  // [Port] UDP: discovery
};

class UtilitySettings {
 public:
  explicit UtilitySettings(std::filesystem::path program_folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path orvella_ini() const { return folder_ / "Orvella.ini"; }
  std::filesystem::path control_ini() const { return folder_ / "Control.ini"; }
  std::filesystem::path vmsg_ini() const { return folder_ / "Vmsg.ini"; }

  bool is_default_local() const;
  // Empty when IsDefaultLocal is set, else DefaultScannerIP and DefaultHostName.
  StoredDefault read_default() const;
  ShareSettings read_share() const;
  SharingPorts read_ports() const;
  // Share then Password.
  void write_share(const ShareSettings& share) const;
  // RemotePassword, DefaultScannerIP, DefaultHostName, IsDefaultLocal.
  void write_default(const DefaultChoice& choice) const;
  // nTBrovikUser = 4: the utility holds the client library.
  void write_library_user() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace talvik::orvella
