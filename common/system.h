// Small platform services: module loading, starting programs, the computer
// name, and the folders the programs derive their files from.
#pragma once

#include <filesystem>
#include <string>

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

// Starts a program detached, without arguments, with no inherited descriptors;
// true when the process was started ("Name.exe" is the executable "Name").
// The program runs in a session of its own with standard input from /dev/null
// and our standard output and error; it is not our child (no zombie to reap).
bool start_program(const std::filesystem::path& executable);

// The host name, at most 31 characters; empty when it cannot be read.
std::string computer_name();

// Path of the running executable.
std::filesystem::path executable_path();
// Path of the shared object that contains `address_in_module`.
std::filesystem::path module_path(const void* address_in_module);

}  // namespace talvik
