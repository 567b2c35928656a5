/*
 * Forwards the scanner-search calls to a client library loaded at run time. Every call checks
 * exports_.bound() first, so before load, after a failed bind or after terminate, each call does
 * nothing and answers 0 or nullopt.
 */
#include "sharing_utility/discovery_library.h"

#include <span>

namespace talvik::orvella {

using talvik::protocol::ScannerInfoRecord;

DiscoveryLibrary::~DiscoveryLibrary() {
  terminate();
}

DiscoveryLibrary::LoadResult DiscoveryLibrary::load(const std::filesystem::path& file) {
  if (!module_.load(file)) return LoadResult::file_missing;
  // The library decides its mode in NetworkInit; that comes first, even when
  // the binding below then finds an export missing.
  const auto network_init = module_.function<talvik::NetworkInitFn>("NetworkInit");
  if (network_init != nullptr) network_init();
  return exports_.bind(module_) ? LoadResult::ok : LoadResult::export_missing;
}

void DiscoveryLibrary::terminate() {
  if (exports_.bound()) exports_.network_terminate();
  // Cleared before unloading, so a second terminate, such as the one in the destructor, does not
  // call NetworkTerminate again.
  exports_ = {};
  module_.unload();
}

void DiscoveryLibrary::refresh() {
  if (exports_.bound()) exports_.refresh();
}

void DiscoveryLibrary::abort() {
  if (exports_.bound()) exports_.abort_refresh();
}

int DiscoveryLibrary::count() {
  return exports_.bound() ? exports_.get_scanner_count() : 0;
}

std::optional<ScannerInfoRecord> DiscoveryLibrary::record_at(int index) {
  if (!exports_.bound()) return std::nullopt;
  const uint8_t* bytes = exports_.get_scanner_info_at(index);
  if (bytes == nullptr) return std::nullopt;
  // Copies kSize bytes out of the library's buffer.
  return ScannerInfoRecord::from_bytes(std::span<const uint8_t>(bytes, ScannerInfoRecord::kSize));
}

}  // namespace talvik::orvella
