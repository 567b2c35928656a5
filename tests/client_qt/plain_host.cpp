// A scanning application without Qt: loads TBrovik32.so and runs the
// commands given on its command line, one output line each. The library
// must show everything as text here and never map its Qt plugin.
//
//   client_qt_plain_host LIBRARY COMMAND...   (init | chain | info | probe | maps)
#include <string>

#include "host_library.h"

using namespace talvik::client_qt;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HostLibrary lib;
  if (!lib.load(argv[1])) return 3;
  for (int i = 2; i < argc; ++i) {
    const std::string command = argv[i];
    if (command == "init") {
      out_line("init " + std::to_string(lib.NetworkInit()));
    } else if (command == "chain") {
      out_line("chain " + std::to_string(lib.first_chain_entry()));
    } else if (command == "info") {
      out_line("info " + std::to_string(lib.ShowScannerInfo(nullptr)));
    } else if (command == "probe") {
      out_line("probe " + std::to_string(lib.ShowScsiProbe(nullptr)));
    } else if (command == "maps") {
      out_line("maps plugin=" + std::to_string(mapped("TBrovik32Qt.so")) +
               " qt=" + std::to_string(mapped("libQt6")));
    } else {
      out_line("unknown command " + command);
      return 2;
    }
  }
  return 0;
}
