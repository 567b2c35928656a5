// Orvella, the scanner sharing utility.
#include <QApplication>

#include "common/log.h"
#include "common/qt/qt_message_sink.h"
#include "common/system.h"
#include "sharing_utility/qt/orvella_app.h"

int main(int argc, char** argv) {
  talvik::log::set_program("Orvella");
  QApplication application(argc, argv);
  talvik::install_qt_message_sink();
  return talvik::orvella::run_orvella(talvik::executable_path().parent_path());
}
