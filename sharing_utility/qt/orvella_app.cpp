#include "sharing_utility/qt/orvella_app.h"

#include "sharing_utility/qt/main_dialog.h"
#include "sharing_utility/startup.h"

namespace talvik::orvella {

int run_orvella(const std::filesystem::path& program_folder,
                const std::function<void(MainDialog&)>& on_dialog) {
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
