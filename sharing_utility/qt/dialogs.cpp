#include "sharing_utility/qt/dialogs.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include "common/user_messages.h"
#include "sharing_utility/qt/icons.h"
#include "sharing_utility/utility_strings.h"
#include "ui_about_box.h"
#include "ui_password_dialog.h"
#include "ui_preset_dialog.h"
#include "ui_sharing_dialog.h"

namespace talvik::orvella {

namespace {

constexpr int kPasswordChars = 16;
constexpr int kPresetEditChars = 1024;

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

void warn(unsigned caption, unsigned id) {
  talvik::show_message(
      {text_of(caption), text_of(id), talvik::MessageIcon::Exclamation, talvik::MessageButtons::Ok});
}

}  // namespace

// ---- Sharing ----

SharingDialog::SharingDialog(const ShareSettings& current, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::SharingDialog>()) {
  ui_->setupUi(this);
  setWindowTitle(q(text_of(text::kSharingTitle)));
  ui_->passwordEdit->setMaxLength(kPasswordChars);
  ui_->confirmEdit->setMaxLength(kPasswordChars);
  const SharingForm form = initial_sharing_form(current);
  ui_->sharedButton->setChecked(form.shared);
  ui_->notSharedButton->setChecked(!form.shared);
  ui_->noPasswordButton->setEnabled(form.shared);
  ui_->passwordRequiredButton->setEnabled(form.shared);
  ui_->passwordEdit->setText(q(form.password));
  ui_->confirmEdit->setText(q(form.confirm));
  ui_->passwordRequiredButton->setChecked(form.password_required);
  ui_->noPasswordButton->setChecked(!form.password_required);
  set_password_fields(form.password_required);
  if (form.password_required) focus_password();

  connect(ui_->notSharedButton, &QRadioButton::clicked, this, &SharingDialog::on_not_shared);
  connect(ui_->sharedButton, &QRadioButton::clicked, this, &SharingDialog::on_shared);
  connect(ui_->noPasswordButton, &QRadioButton::clicked, this, [this] { set_password_fields(false); });
  connect(ui_->passwordRequiredButton, &QRadioButton::clicked, this, [this] {
    set_password_fields(true);
    focus_password();
  });
  connect(ui_->okButton, &QPushButton::clicked, this, &SharingDialog::accept);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &SharingDialog::reject);
}

SharingDialog::~SharingDialog() = default;

SharingForm SharingDialog::form() const {
  return {ui_->sharedButton->isChecked(), ui_->passwordRequiredButton->isChecked(),
          ui_->passwordEdit->text().toStdString(), ui_->confirmEdit->text().toStdString()};
}

void SharingDialog::accept() {
  const SharingDecision decision = decide_sharing(form());
  if (decision.mismatch) {
    warn(text::kSharingTitle, text::kPasswordMismatch);
    ui_->confirmEdit->setFocus();
    return;
  }
  result_ = decision.share;
  QDialog::accept();
}

void SharingDialog::set_password_fields(bool enabled) {
  for (QWidget* field : {static_cast<QWidget*>(ui_->passwordLabel), static_cast<QWidget*>(ui_->passwordEdit),
                         static_cast<QWidget*>(ui_->confirmLabel), static_cast<QWidget*>(ui_->confirmEdit)}) {
    field->setEnabled(enabled);
  }
}

void SharingDialog::focus_password() {
  ui_->passwordEdit->setFocus();
  ui_->passwordEdit->selectAll();
}

void SharingDialog::on_not_shared() {
  ui_->noPasswordButton->setEnabled(false);
  ui_->passwordRequiredButton->setEnabled(false);
  ui_->passwordEdit->clear();
  ui_->confirmEdit->clear();
  set_password_fields(false);
}

void SharingDialog::on_shared() {
  ui_->noPasswordButton->setEnabled(true);
  ui_->passwordRequiredButton->setEnabled(true);
  const bool required = ui_->passwordRequiredButton->isChecked();
  set_password_fields(required);
  if (required) focus_password();
}

// ---- Password ----

PasswordDialog::PasswordDialog(std::string expected, QWidget* parent)
    // Exact bytes, case-sensitive: passwords are plain text throughout.
    : PasswordDialog(
          [expected = std::move(expected)](const std::string& typed) {
            return typed == expected ? Verdict::right : Verdict::wrong;
          },
          parent) {}

PasswordDialog::PasswordDialog(Checker check, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PasswordDialog>()), check_(std::move(check)) {
  ui_->setupUi(this);
  setWindowTitle(q(text_of(text::kPasswordTitle)));
  ui_->passwordEdit->setMaxLength(kPasswordChars);
  connect(ui_->okButton, &QPushButton::clicked, this, &PasswordDialog::accept);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &PasswordDialog::reject);
}

PasswordDialog::~PasswordDialog() = default;

void PasswordDialog::accept() {
  const Verdict verdict = check_(typed());
  if (verdict == Verdict::right) {
    QDialog::accept();
    return;
  }
  warn(text::kPasswordTitle,
       verdict == Verdict::wrong ? text::kIncorrectPassword : text::kPasswordNotChecked);
  ui_->passwordEdit->setFocus();
}

std::string PasswordDialog::typed() const {
  return ui_->passwordEdit->text().toStdString();
}

// ---- Preset messages ----

PresetDialog::PresetDialog(std::vector<std::string> presets, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PresetDialog>()), editor_(std::move(presets)) {
  ui_->setupUi(this);
  setWindowTitle(q(text_of(text::kPresetTitle)));
  ui_->presetCombo->lineEdit()->setMaxLength(kPresetEditChars);
  refill(0);
  connect(ui_->addButton, &QPushButton::clicked, this, &PresetDialog::add);
  connect(ui_->removeButton, &QPushButton::clicked, this, &PresetDialog::remove);
  connect(ui_->okButton, &QPushButton::clicked, this, &PresetDialog::accept);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &PresetDialog::reject);
}

PresetDialog::~PresetDialog() = default;

void PresetDialog::add() {
  const std::string text = ui_->presetCombo->currentText().toStdString();
  if (const auto position = editor_.add(text)) refill(static_cast<int>(*position));
}

void PresetDialog::remove() {
  editor_.select(ui_->presetCombo->currentIndex());
  editor_.remove();
  refill(0);
}

void PresetDialog::refill(int select) {
  ui_->presetCombo->clear();
  for (const std::string& preset : editor_.presets()) ui_->presetCombo->addItem(q(preset));
  ui_->presetCombo->setCurrentIndex(editor_.presets().empty() ? -1 : select);
}

// ---- About ----

AboutBox::AboutBox(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutBox>()) {
  ui_->setupUi(this);
  ui_->programIcon->setPixmap(program_icon().pixmap(kIconSide, kIconSide));
  ui_->programIcon->setAccessibleName(tr("Orvella program icon"));
  // The platform's text of the standard button has no mnemonic; every other button does.
  if (QPushButton* ok = ui_->buttons->button(QDialogButtonBox::Ok)) ok->setText(tr("&OK"));
}

AboutBox::~AboutBox() = default;

}  // namespace talvik::orvella
