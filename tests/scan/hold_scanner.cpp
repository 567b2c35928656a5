// A scanning application that logs in to its default scanner and keeps it:
// it loads the client library of its application folder (it lives in Scan/
// like the scan program), holds the data-source event, connects, prints
// "holding MODEL" and waits until it is killed. With --library-only it only
// loads the library (which then works for this process alone), prints
// "holding the library" and waits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/named_event.h"
#include "common/scanner_manager/exports.h"
#include "common/system.h"

int main(int argc, char** argv) {
  const bool library_only = argc > 1 && std::strcmp(argv[1], "--library-only") == 0;
  talvik::NamedEvent data_source;
  if (!library_only && !data_source.create("TalvikPictrelDSOneTimeEvent")) return 3;
  auto library = talvik::executable_path().parent_path().parent_path() / "scanners" / "TBrovik32.so";
  talvik::Module module;
  talvik::scanner_manager::ClientLibraryExports exports;
  if (!module.load(library) || !exports.bind(module)) return 3;
  if (library_only) {
    std::printf("holding the library\n");
  } else {
    exports.network_init();
    uint8_t chain[talvik::kChainTableSize] = {};
    exports.get_scsi_chain_info(chain);
    talvik::ChainEntry entry = talvik::chain_entry(chain, 0);
    if (entry.identifier == talvik::kNoDevice) return 1;
    std::printf("holding %.20s\n", entry.model);
  }
  std::fflush(stdout);
  while (true) pause();
}
