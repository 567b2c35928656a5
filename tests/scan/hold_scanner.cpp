// A scanning application that logs in to its default scanner and keeps it:
// it loads the client library of its application folder (it lives in Scan/
// like the scan program), holds the data-source event, connects, prints
// "holding MODEL" and waits until it is killed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "common/named_event.h"
#include "common/scanner_manager/exports.h"
#include "common/system.h"

int main() {
  talvik::NamedEvent data_source;
  if (!data_source.create("TalvikPictrelDSOneTimeEvent")) return 3;
  auto library = talvik::executable_path().parent_path().parent_path() / "scanners" / "TBrovik32.so";
  talvik::Module module;
  talvik::scanner_manager::ClientLibraryExports exports;
  if (!module.load(library) || !exports.bind(module)) return 3;
  exports.network_init();
  uint8_t chain[talvik::kChainTableSize] = {};
  exports.get_scsi_chain_info(chain);
  talvik::ChainEntry entry = talvik::chain_entry(chain, 0);
  if (entry.identifier == talvik::kNoDevice) return 1;
  std::printf("holding %.20s\n", entry.model);
  std::fflush(stdout);
  while (true) pause();
}
