// A temporary folder removed with its contents, and a whole-file reader.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace talvik::orvella::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvella-test-XXXXXX").string();
    // mkdtemp creates the folder and replaces the XXXXXX in place, so the pattern must be a
    // writable buffer.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // Errors are swallowed so that the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that only one object removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace talvik::orvella::testing

namespace talvik::orvella {
inline std::string read_file(const std::filesystem::path& file) {
  // Binary mode returns the bytes unchanged. A file that cannot be opened gives an empty string.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace talvik::orvella
