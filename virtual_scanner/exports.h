// The one virtual scanner of the loaded library, shared by the exports.
#pragma once

#include <mutex>

#include "virtual_scanner/scanner.h"

namespace talvik::virtual_scanner {

std::recursive_mutex& scanner_lock();
// Created at the first call, with the settings file beside the library.
VirtualScanner& the_scanner();

// Calls `action(scanner)` under the library's lock. The lock is recursive so
// that a progress callback may call back into the library.
template <typename Action>
auto with_scanner(Action action) {
  std::lock_guard<std::recursive_mutex> guard(scanner_lock());
  return action(the_scanner());
}

}  // namespace talvik::virtual_scanner

#define VIRTUAL_SCANNER_EXPORT extern "C" __attribute__((visibility("default")))
