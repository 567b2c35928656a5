/*
 * Binds a scanner manager's exports, and the client library's discovery exports besides, out of a
 * loaded Module by name, all or nothing. Each loader fills a local copy and keeps going after a
 * miss so that every name is tried. It copies the result into itself only when every export was
 * found, and otherwise resets itself to all null.
 */
#include "common/scanner_manager/exports.h"

namespace talvik::scanner_manager {
namespace {

// Binds `name` into `slot`; false (and `missing` set) when it is absent.
template <typename Fn>
bool bind_one(const Module& module, const char* name, Fn& slot, const char** missing) {
  slot = module.function<Fn>(name);
  if (slot != nullptr) return true;
  // Only the first absent name is kept; later misses leave it alone, so the caller learns the
  // earliest missing export in list order.
  if (missing != nullptr && *missing == nullptr) *missing = name;
  return false;
}

}  // namespace

bool ManagerExports::bind(const Module& module, const char** missing) {
  if (missing != nullptr) *missing = nullptr;
  ManagerExports e;
  const char* const* n = kManagerExportNames;
  bool ok = bind_one(module, n[0], e.scanner_call, missing);
  // bind_one sits before "&& ok" so it runs even after an earlier miss.
  ok = bind_one(module, n[1], e.get_scsi_chain_info, missing) && ok;
  ok = bind_one(module, n[2], e.show_scanner_info, missing) && ok;
  ok = bind_one(module, n[3], e.show_scsi_probe, missing) && ok;
  ok = bind_one(module, n[4], e.show_interface_info, missing) && ok;
  ok = bind_one(module, n[5], e.get_error_msg, missing) && ok;
  ok = bind_one(module, n[6], e.auto_paper_detect, missing) && ok;
  ok = bind_one(module, n[7], e.check_paper_sensor, missing) && ok;
  *this = ok ? e : ManagerExports{};
  return ok;
}

bool ClientLibraryExports::bind(const Module& module, const char** missing) {
  ClientLibraryExports e;
  // The base bind clears *missing and binds the eight into e's base part, nulling that part on a
  // miss. The discovery binds still run afterwards, but they record a name only if none is
  // recorded yet.
  bool ok = e.ManagerExports::bind(module, missing);
  const char* const* n = kDiscoveryExportNames;
  ok = bind_one(module, n[0], e.network_init, missing) && ok;
  ok = bind_one(module, n[1], e.network_terminate, missing) && ok;
  ok = bind_one(module, n[2], e.refresh, missing) && ok;
  ok = bind_one(module, n[3], e.abort_refresh, missing) && ok;
  ok = bind_one(module, n[4], e.get_scanner_count, missing) && ok;
  ok = bind_one(module, n[5], e.get_scanner_info_at, missing) && ok;
  *this = ok ? e : ClientLibraryExports{};
  return ok;
}

}  // namespace talvik::scanner_manager
