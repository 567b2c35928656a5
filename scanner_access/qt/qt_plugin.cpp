// TBrovik32Qt.so: the library's dialogs and message boxes as Qt widgets, for
// hosts that run a QApplication. Loaded by qt_plugin_loader.cpp only.
#include <dlfcn.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTranslator>
#include <exception>
#include <filesystem>
#include <memory>

#include "common/log.h"
#include "common/qt/qt_message_sink.h"
#include "common/translations.h"
#include "scanner_access/qt/qt_plugin_abi.h"
#include "ui_scanner_info.h"
#include "ui_scanner_probe.h"

namespace {

// The results of the Windows dialogs: IDOK, IDCANCEL.
constexpr int kClosedWithOk = 1;
constexpr int kClosedOtherwise = 2;

bool on_gui_thread() {
  const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

QString qt_text(const char* text) {
  return QString::fromUtf8(text ? text : "");
}

// The host's owner handle, when it is one of the application's widgets; a
// handle of any other kind is not dereferenced.
QWidget* owner_widget(void* owner) {
  if (!owner) return nullptr;
  const auto widgets = QApplication::allWidgets();
  for (QWidget* widget : widgets) {
    if (static_cast<void*>(widget) == owner) return widget;
  }
  talvik::log::warn("TBrovik32Qt: the owner %p is no widget of this application: ignored", owner);
  return nullptr;
}

// Disables the owner for as long as the dialog exists, when it was enabled.
class DisabledOwner {
 public:
  explicit DisabledOwner(QWidget* owner) : owner_(owner && owner->isEnabled() ? owner : nullptr) {
    if (owner_) owner_->setEnabled(false);
  }
  ~DisabledOwner() {
    if (owner_) owner_->setEnabled(true);
  }
  DisabledOwner(const DisabledOwner&) = delete;
  DisabledOwner& operator=(const DisabledOwner&) = delete;

 private:
  QPointer<QWidget> owner_;
};

// The dialogs' texts in the user's language (translations/tbrovik32qt_<language>.qm
// of the application folder, the plugin's folder's parent), installed into the
// host only while a dialog of ours runs.
class DialogTranslation {
 public:
  DialogTranslation() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&on_gui_thread), &info) || !info.dli_fname) return;
    const std::filesystem::path app_folder =
        std::filesystem::path(info.dli_fname).parent_path().parent_path();
    auto catalog = talvik::find_catalog(app_folder / talvik::kTranslationsFolder, "tbrovik32qt", ".qm");
    if (!catalog) return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QString::fromStdString(catalog->string())) &&
        QCoreApplication::installTranslator(translator.get()))
      translator_ = std::move(translator);
  }
  ~DialogTranslation() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  DialogTranslation(const DialogTranslation&) = delete;
  DialogTranslation& operator=(const DialogTranslation&) = delete;

 private:
  std::unique_ptr<QTranslator> translator_;
};

// Shows the form modally on top of the other windows and returns how it was
// closed. The dialog lives on the heap: an owner destroyed meanwhile takes it along.
template <typename Form, typename Fill>
int run_dialog(void* owner, Fill fill) {
  QWidget* parent = owner_widget(owner);
  DialogTranslation translation;
  QPointer<QDialog> dialog = new QDialog(parent);
  Form form;
  form.setupUi(dialog.data());
  fill(form, *dialog);
  DisabledOwner disabled(parent);
  // Disabling the owner disabled its child windows too; the dialog stays usable.
  dialog->setEnabled(true);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  const int result = dialog->exec();
  delete dialog.data();
  return result == QDialog::Accepted ? kClosedWithOk : kClosedOtherwise;
}

template <typename Body>
int guarded(Body body) {
  try {
    if (!on_gui_thread()) return kTalvikQtUnavailable;
    return body();
  } catch (const std::exception& error) {
    talvik::log::warn("TBrovik32Qt: %s", error.what());
  } catch (...) {
    talvik::log::warn("TBrovik32Qt: unexpected failure");
  }
  return kTalvikQtUnavailable;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int TalvikQtAbiVersion(void) {
  return TALVIK_QT_ABI_VERSION;
}

__attribute__((visibility("default"))) int TalvikQtShowMessage(const char* caption, const char* text,
                                                               int icon, int buttons, int default_answer) {
  return guarded([&] {
    talvik::MessageBox box;
    box.caption = caption ? caption : "";
    box.text = text ? text : "";
    box.icon = static_cast<talvik::MessageIcon>(icon);
    box.buttons = static_cast<talvik::MessageButtons>(buttons);
    box.default_answer = static_cast<talvik::MessageAnswer>(default_answer);
    return static_cast<int>(talvik::QtMessageSink().show(box));
  });
}

__attribute__((visibility("default"))) int TalvikQtShowScannerInfo(void* owner,
                                                                   const TalvikQtScannerInfo* info) {
  if (!info) return kTalvikQtUnavailable;
  return guarded([&] {
    return run_dialog<Ui::ScannerInfoDialog>(owner, [&](Ui::ScannerInfoDialog& form, QDialog&) {
      form.modelValue->setText(qt_text(info->model));
      form.scannerIdValue->setText(qt_text(info->scanner_id));
      form.firmwareValue->setText(qt_text(info->firmware));
      form.equipmentValue->setText(qt_text(info->equipment));
      form.driverValue->setText(qt_text(info->driver));
      const bool driver_known = !form.driverValue->text().isEmpty();
      form.driverLabel->setVisible(driver_known);
      form.driverValue->setVisible(driver_known);
    });
  });
}

__attribute__((visibility("default"))) int TalvikQtShowScannerProbe(void* owner,
                                                                    const TalvikQtScannerProbe* probe) {
  if (!probe) return kTalvikQtUnavailable;
  return guarded([&] {
    return run_dialog<Ui::ScannerProbeDialog>(owner, [&](Ui::ScannerProbeDialog& form, QDialog& dialog) {
      form.locationValue->setText(qt_text(probe->location));
      form.modelValue->setText(qt_text(probe->model));
      form.firmwareValue->setText(qt_text(probe->firmware));
      form.equipmentValue->setText(qt_text(probe->equipment));
      QObject::connect(form.probeButton, &QPushButton::clicked, &dialog, [on_probe = probe->on_probe] {
        if (on_probe) on_probe();
      });
    });
  });
}

}  // extern "C"
