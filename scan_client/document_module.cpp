// Loads scan-documents.so from the program's own folder at the first TIFF or
// PDF output (see document_file.h).
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "document_file.h"

namespace talvik::scan {

namespace {

constexpr const char* kModuleName = "scan-documents.so";
using OpenDocument = DocumentWriter* (*)(OutputFormat, const char*, std::string*);

}  // namespace

std::unique_ptr<DocumentWriter> open_document_writer(OutputFormat format, const std::filesystem::path& path,
                                                     std::string& error) {
  static OpenDocument open = nullptr;
  static std::string failure;
  if (open == nullptr && failure.empty()) {
    std::error_code ignored;
    const auto module = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / kModuleName;
    // Kept loaded for the program's life: its writers' code must outlive them.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) open = reinterpret_cast<OpenDocument>(dlsym(handle, "TalvikScanOpenDocument"));
    if (open == nullptr)
      failure = "cannot load " + module.string() + ": " + (handle ? "no entry" : dlerror());
  }
  if (open == nullptr) {
    error = failure;
    return nullptr;
  }
  return std::unique_ptr<DocumentWriter>(open(format, path.c_str(), &error));
}

}  // namespace talvik::scan
