/*
 * Loads the application's Qt translation catalog, if one is found, into a translator that lives as
 * long as the application. translate_table sends a string table's English texts through Qt's
 * translate using the given context.
 */
#include "common/qt/qt_translations.h"

#include <QCoreApplication>
#include <QTranslator>

#include "common/log.h"
#include "common/translations.h"

namespace talvik {

std::filesystem::path install_qt_translations(const std::filesystem::path& app_folder,
                                              const std::string& base) {
  std::optional<std::filesystem::path> catalog = find_catalog(app_folder / kTranslationsFolder, base, ".qm");
  // With no catalog, nothing is installed and the empty path tells the caller the texts stay in
  // English.
  if (!catalog) return {};
  // Lives as long as the application: Qt keeps only a pointer.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QString::fromStdString(catalog->string())) ||
      !QCoreApplication::installTranslator(translator)) {
    log::warn("translation %s cannot be loaded: English texts", catalog->c_str());
    // The translator was not installed, so it is deleted here rather than left to its parent.
    delete translator;
    return {};
  }
  return *catalog;
}

void translate_table(StringTable& table, const char* context) {
  table.set_translator([context](const std::string& english) -> std::string {
    // The context pointer is captured as it is, not copied, so it must stay valid for as long as
    // the table keeps this translator.
    const QString translated = QCoreApplication::translate(context, english.c_str());
    const std::string text = translated.toStdString();
    // Qt returns the source text when the catalog has no entry, and that case is passed back as an
    // empty string.
    return text == english ? std::string() : text;
  });
}

}  // namespace talvik
