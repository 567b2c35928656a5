// Profile (INI) files as the programs use them: the input becomes
// Orvella.ini in a private temporary folder; the integers and texts of the
// keys the programs read are read, then one key is written and read back.
// The written value must read back (cut at its first line break, without
// surrounding blanks) and no other key may change.
//
// Input: byte 0 picks the key to write, byte 1 is the value's length, the
// value follows, and the rest is the file.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/profile.h"
#include "support/check.h"

namespace {

namespace fs = std::filesystem;
namespace profile = talvik::profile;

struct Key {
  const char* section;
  const char* key;
  size_t max_chars;  // the longest read of this key in the programs
};

constexpr Key kKeys[] = {{"Common", "DefaultHostName", 31},
                         {"Common", "DefaultScannerIP", 99},
                         {"Common", "IsDefaultLocal", 15},
                         {"ShareScanner", "Share", 15},
                         {"ShareScanner", "Password", 19},
                         {"ShareScanner", "RemotePassword", 19},
                         {"Port", "TCP", 15},
                         {"Port", "UDP", 15},
                         {"Port", "MSG", 15},
                         {"TimeOut", "StartScan", 15},
                         {"SSModel", "ScannerCount", 15},
                         {"SSModel", "Model0", 15},
                         {"Message", "Count", 15},
                         {"Message", "Msg0", 1023},
                         {"Connection", "10.77.0.2", 15},
                         {"ScannerUser", "sRemoteUserName", 31}};

constexpr int kMissing = -424242;
constexpr char kMissingText[] = "<missing>";
constexpr size_t kWholeValue = 1 << 20;

struct Snapshot {
  int number;
  std::string text;
  bool operator==(const Snapshot&) const = default;
};

Snapshot read(const fs::path& file, const Key& key) {
  Snapshot snapshot{profile::read_int(file, key.section, key.key, kMissing),
                    profile::read_string(file, key.section, key.key, kMissingText, key.max_chars)};
  FUZZ_CHECK(snapshot.text.size() <= std::max(key.max_chars, sizeof kMissingText - 1));
  return snapshot;
}

// What a read returns after a write of `value`.
std::string expected_read_back(std::string_view value) {
  value = value.substr(0, value.find_first_of("\r\n"));
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(value.substr(first, value.find_last_not_of(" \t") - first + 1));
}

const fs::path& folder() {
  static const fs::path path = [] {
    char pattern[] = "/tmp/talvik-fuzz-profile-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    FUZZ_CHECK(made != nullptr);
    static fs::path created = made;
    std::atexit([] { fs::remove_all(created); });
    return created;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Key& written = kKeys[data[0] % std::size(kKeys)];
  const size_t value_length = std::min<size_t>(data[1], size - 2);
  const std::string value(reinterpret_cast<const char*>(data + 2), value_length);
  const fs::path file = folder() / "Orvella.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2 + value_length),
              static_cast<std::streamsize>(size - 2 - value_length));
  }

  std::vector<Snapshot> before;
  for (const Key& key : kKeys) before.push_back(read(file, key));

  FUZZ_CHECK(profile::write_string(file, written.section, written.key, value));
  FUZZ_CHECK(profile::read_string(file, written.section, written.key, kMissingText, kWholeValue) ==
             expected_read_back(value));

  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (&kKeys[i] == &written) continue;
    FUZZ_CHECK(read(file, kKeys[i]) == before[i]);
  }
  return 0;
}
