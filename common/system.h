// Small platform services: module loading, starting programs, the computer
// name, and the folders the programs derive their files from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talvik {

// dlopen/dlsym owner. "Name.dll" of the Windows programs is "Name.so" here.
class Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  bool load(const std::filesystem::path& file);
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  void* symbol(const char* name) const;
  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
};

// Starts argv[0] with the arguments argv[1...] detached: a session of its own,
// standard input from /dev/null, no other descriptor inherited (whatever its
// number), not our child (no zombie to reap). Its standard output and error
// are ours, or with `log` both go to the end of that file (kept below 1 MiB:
// a larger one moves to LOG.old first; /dev/null when it cannot be opened).
// argv[0] without a '/' is searched in PATH. True once the program runs;
// false when it could not be started (a failed exec included).
bool start_detached(const std::vector<std::string>& argv, const std::filesystem::path& log = {});

// start_detached of an executable without arguments ("Name.exe" is the
// executable "Name"); a relative path is taken from the current folder.
bool start_program(const std::filesystem::path& executable, const std::filesystem::path& log = {});

// The host name, at most 31 characters; empty when it cannot be read.
std::string computer_name();

// Path of the running executable.
std::filesystem::path executable_path();
// Path of the shared object that contains `address_in_module`.
std::filesystem::path module_path(const void* address_in_module);

}  // namespace talvik
