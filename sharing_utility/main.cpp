// Orvella, the scanner sharing utility.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/program_info.h"
#include "common/qt/qt_message_sink.h"
#include "common/system.h"
#include "sharing_utility/qt/orvella_app.h"

int main(int argc, char** argv) {
  if (talvik::version_asked(argc, argv)) {
    talvik::print_version("Orvella");
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "Usage: Orvella [--help | --version] [Qt options]\n"
          "The scanner sharing utility: lists the scanners shared on the LAN and chooses the\n"
          "default one, shares this PC's scanner (with a password if wanted), and sends short\n"
          "messages to other PCs through the message relay Dunmere. It needs a display.\n"
          "Settings: Orvella.ini, Control.ini and Vmsg.ini beside the program\n"
          "          (an installed system links them to /var/lib/talvik).\n");
      return 0;
    }
  }
  talvik::log::set_program("Orvella");
  QApplication application(argc, argv);
  talvik::install_qt_message_sink();
  return talvik::orvella::run_orvella(talvik::executable_path().parent_path());
}
