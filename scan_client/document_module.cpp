// Loads scan-documents.so from the program's own folder at the first TIFF or
// PDF output (see document_file.h).
#include <dlfcn.h>

#include "common/system.h"
#include "document_file.h"

namespace talvik::scan {

namespace {

constexpr const char* kModuleName = "scan-documents.so";
using OpenDocument = DocumentWriter* (*)(OutputFormat, const char*, std::string*);

}  // namespace

std::unique_ptr<DocumentWriter> open_document_writer(OutputFormat format, const std::filesystem::path& path,
                                                     std::string& error) {
  // Kept loaded for the program's life: its writers' code must outlive them.
  static Module module;
  static OpenDocument open = nullptr;
  static std::string failure;
  if (open == nullptr && failure.empty()) {
    const auto file = executable_path().parent_path() / kModuleName;
    if (!module.load(file)) {
      const char* reason = ::dlerror();
      failure = "cannot load " + file.string() + ": " + (reason ? reason : "unknown reason");
    } else if ((open = module.function<OpenDocument>("TalvikScanOpenDocument")) == nullptr) {
      failure = "cannot load " + file.string() + ": no entry";
    }
  }
  if (open == nullptr) {
    error = failure;
    return nullptr;
  }
  return std::unique_ptr<DocumentWriter>(open(format, path.c_str(), &error));
}

}  // namespace talvik::scan
