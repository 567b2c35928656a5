/*
 * Runs the utility: installs translations, lets Startup decide whether to run, shows the main
 * dialog modally until it closes, then calls Startup's finish.
 */
#include "sharing_utility/qt/orvella_app.h"

#include "common/qt/qt_translations.h"
#include "sharing_utility/qt/main_dialog.h"
#include "sharing_utility/startup.h"
#include "sharing_utility/utility_strings.h"

namespace talvik::orvella {

std::filesystem::path install_translations(const std::filesystem::path& program_folder) {
  std::filesystem::path catalog = talvik::install_qt_translations(program_folder, "orvella");
  talvik::translate_table(strings(), "Orvella");
  return catalog;
}

int run_orvella(const std::filesystem::path& program_folder,
                const std::function<void(MainDialog&)>& on_dialog) {
  install_translations(program_folder);
  Startup startup(program_folder);
  if (startup.start() != StartResult::run) return 1;
  {
    MainDialog dialog(startup.settings(), startup.library());
    dialog.show();
    if (on_dialog) on_dialog(dialog);
    dialog.initialise();
    dialog.exec();
  }
  startup.finish();
  return 0;
}

}  // namespace talvik::orvella
