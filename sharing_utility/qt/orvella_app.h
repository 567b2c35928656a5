// The utility from start-up to shut-down, with the program folder given (the
// executable's folder in the program; a PC's application folder in tests).
#pragma once

#include <filesystem>
#include <functional>

namespace talvik::orvella {

class MainDialog;

// Installs the translation for the user's language from the program folder
// (translations/orvella_<language>.qm) and routes the numbered strings through
// it; the catalog loaded, or empty for English. Needs a QApplication.
std::filesystem::path install_translations(const std::filesystem::path& program_folder);

// Needs a QApplication; installs the translations first. `on_dialog` (optional) is called with the main
// dialog once it is shown, before its first search; tests drive the dialog from it. The exit code: 0 after
// the dialog ran, 1 when start-up refused.
int run_orvella(const std::filesystem::path& program_folder,
                const std::function<void(MainDialog&)>& on_dialog = {});

}  // namespace talvik::orvella
