// The Qt programs' translations: <base>_<language>.qm of the application
// folder's translations folder, for the user's language (common/translations.h),
// installed into the running QApplication, and a string table routed through it.
#pragma once

#include <QString>
#include <filesystem>
#include <string>

#include "common/strings.h"

namespace talvik {

// Loads and installs the catalog; the file loaded, or empty for English.
std::filesystem::path install_qt_translations(const std::filesystem::path& app_folder,
                                              const std::string& base);

// `table`'s built-in texts translated in `context` (where the extraction
// found them: TALVIK_TRANSLATE_NOOP(context, ...)).
void translate_table(StringTable& table, const char* context);

}  // namespace talvik
