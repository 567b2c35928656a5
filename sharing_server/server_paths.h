// The files of the server, all derived from its program folder.
#pragma once

#include <filesystem>

namespace talvik::hallbeck {

struct ServerPaths {
  std::filesystem::path folder;  // the program folder

  std::filesystem::path orvella_ini() const { return folder / "Orvella.ini"; }
  std::filesystem::path control_ini() const { return folder / "Control.ini"; }
  std::filesystem::path kernel_ini() const { return folder / "Kernel.ini"; }
  std::filesystem::path scanners() const { return folder / "scanners"; }
  std::filesystem::path temp_image() const { return folder / "My Images" / "HallbeckTemp.jpg"; }
  std::filesystem::path resource_library() const { return folder / "HallbeckRes.so"; }
  std::filesystem::path relay_program() const { return folder / "Dunmere"; }

  // The folder of the running executable.
  static ServerPaths of_program();
};

}  // namespace talvik::hallbeck
