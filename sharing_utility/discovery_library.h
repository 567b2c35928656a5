// The client library, bound by name (all fourteen exports, the utility uses
// the six of discovery), behind the small interface the scanner view searches
// through (tests put their own source of records behind it).
#pragma once

#include <filesystem>
#include <optional>

#include "common/protocol/records.h"
#include "common/scanner_manager/exports.h"
#include "common/system.h"

namespace talvik::orvella {

class ScannerSource {
 public:
  virtual ~ScannerSource() = default;
  // Returns when the search has ended. Runs a nested loop of the thread's
  // main context meanwhile, so abort() may be called from a handler.
  virtual void refresh() = 0;
  virtual void abort() = 0;
  virtual int count() = 0;
  // A copy of the record (the library's buffer is overwritten by the next call).
  virtual std::optional<talvik::protocol::ScannerInfoRecord> record_at(int index) = 0;
};

class DiscoveryLibrary : public ScannerSource {
 public:
  enum class LoadResult { ok, file_missing, export_missing };
  DiscoveryLibrary() = default;
  ~DiscoveryLibrary() override;

  // Loads the file, calls NetworkInit as soon as it is found, then binds the
  // library's exports.
  LoadResult load(const std::filesystem::path& file);
  // NetworkTerminate (once) and unload.
  void terminate();

  void refresh() override;
  void abort() override;
  int count() override;
  std::optional<talvik::protocol::ScannerInfoRecord> record_at(int index) override;

 private:
  talvik::Module module_;
  talvik::scanner_manager::ClientLibraryExports exports_;  // all bound or all null
};

}  // namespace talvik::orvella
