#include "sharing_utility/discovery_library.h"

#include <span>

namespace orvella {

using talvik::protocol::ScannerInfoRecord;

DiscoveryLibrary::~DiscoveryLibrary() {
  terminate();
}

DiscoveryLibrary::LoadResult DiscoveryLibrary::load(const std::filesystem::path& file) {
  if (!module_.load(file)) return LoadResult::file_missing;
  network_init_ = module_.function<IntFunction>("NetworkInit");
  if (network_init_ != nullptr) network_init_();
  network_terminate_ = module_.function<VoidFunction>("NetworkTerminate");
  refresh_ = module_.function<IntFunction>("Refresh");
  count_ = module_.function<IntFunction>("GetScannerCount");
  record_at_ = module_.function<RecordFunction>("GetScannerInfoAt");
  abort_ = module_.function<IntFunction>("AbortRefresh");
  bound_ = network_init_ && network_terminate_ && refresh_ && count_ && record_at_ && abort_;
  return bound_ ? LoadResult::ok : LoadResult::export_missing;
}

void DiscoveryLibrary::terminate() {
  if (bound_) network_terminate_();
  bound_ = false;
  module_.unload();
}

void DiscoveryLibrary::refresh() {
  if (bound_) refresh_();
}

void DiscoveryLibrary::abort() {
  if (bound_) abort_();
}

int DiscoveryLibrary::count() {
  return bound_ ? count_() : 0;
}

std::optional<ScannerInfoRecord> DiscoveryLibrary::record_at(int index) {
  if (!bound_) return std::nullopt;
  const uint8_t* bytes = record_at_(index);
  if (bytes == nullptr) return std::nullopt;
  return ScannerInfoRecord::from_bytes(std::span<const uint8_t>(bytes, ScannerInfoRecord::kSize));
}

}  // namespace orvella
