// The client library TBrovik32 as the scanning application sees it: loaded at
// run time from the application folder's "scanners" subfolder, all fourteen
// exports bound by name (a library that lacks one is not TBrovik32).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/protocol/records.h"
#include "common/scanner_manager/exports.h"
#include "common/system.h"

namespace talvik::scan {

class ScannerLibrary {
 public:
  ScannerLibrary() = default;
  // Ends the connection (a held remote scanner is released) before unloading.
  ~ScannerLibrary();
  ScannerLibrary(const ScannerLibrary&) = delete;
  ScannerLibrary& operator=(const ScannerLibrary&) = delete;

  // Loads the library and binds its exports; false with `error` set when the
  // file does not load or an export is missing.
  bool load(const std::filesystem::path& file, std::string& error);

  int network_init();
  std::array<uint8_t, talvik::kChainTableSize> chain_table();
  // Performs one ScannerCall; returns the block's status.
  int32_t call(uint8_t* block);
  // The library's text for a failed call's status.
  std::string error_text(int32_t status);

  // Discovery, as the sharing utility uses it: refresh() searches the LAN for
  // the whole UDP window; scanners() reads the records of the last search
  // (that of GetScsiChainInfo or of refresh()).
  void refresh();
  std::vector<talvik::protocol::ScannerInfoRecord> scanners();

 private:
  talvik::Module module_;
  talvik::scanner_manager::ClientLibraryExports exports_;
  bool initialised_ = false;
};

// "../scanners/TBrovik32.so" relative to the folder of the running program:
// the scanning application lives one folder below the application folder.
std::filesystem::path client_library_path();

}  // namespace talvik::scan
