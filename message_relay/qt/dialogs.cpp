/*
 * Builds the relay's connect, preset and about dialogs from their generated UI classes and
 * relabels their standard buttons. The preset dialog works on an in-memory editor loaded from
 * Vmsg.ini when it is constructed. Add and Remove change only that editor and refill the combo
 * box, and the list goes back to the file only when OK is pressed.
 */
#include "message_relay/qt/dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "common/user_messages.h"
#include "message_relay/relay_strings.h"
#include "ui_about_box.h"
#include "ui_connect_dialog.h"
#include "ui_preset_dialog.h"

namespace talvik::dunmere {

namespace {

// The platform's texts of the standard buttons carry no mnemonic; these do,
// like every other button.
void label_buttons(QDialogButtonBox* box) {
  // box->button returns null when the box lacks that button, so only the buttons that are present
  // are relabelled.
  if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) ok->setText(QDialog::tr("&OK"));
  if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) cancel->setText(QDialog::tr("&Cancel"));
}

}  // namespace

ConnectDialog::ConnectDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::ConnectDialog>()) {
  ui_->setupUi(this);
  label_buttons(ui_->buttons);
}

ConnectDialog::~ConnectDialog() = default;

std::string ConnectDialog::address() const {
  return ui_->addressEdit->text().toStdString();
}

int ConnectDialog::port() const {
  // The raw field text goes through connect_port_value from window_rules.h; no parsing happens
  // here.
  return connect_port_value(ui_->portEdit->text().toStdString());
}

PresetDialog::PresetDialog(std::filesystem::path vmsg_ini, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::PresetDialog>()),
      store_(std::move(vmsg_ini)),
      editor_(store_.read()) {
  ui_->setupUi(this);
  label_buttons(ui_->buttons);
  connect(ui_->addButton, &QPushButton::clicked, this, &PresetDialog::add);
  connect(ui_->removeButton, &QPushButton::clicked, this, &PresetDialog::remove);
  // Accepted is routed to the override below, so that the list is written before the dialog
  // closes.
  connect(ui_->buttons, &QDialogButtonBox::accepted, this, &PresetDialog::accept);
  refill();
  // The combo starts with no selection and an empty edit field, even though refill just filled it.
  ui_->presetCombo->setCurrentIndex(-1);
  ui_->presetCombo->setEditText({});
}

PresetDialog::~PresetDialog() = default;

void PresetDialog::add() {
  std::string entered = ui_->presetCombo->currentText().toStdString();
  // An Empty result does nothing and shows no box; after Added the field is cleared for the next
  // entry.
  switch (editor_.add(entered)) {
    case PresetEditor::AddResult::Duplicate: {
      talvik::MessageBox box;
      box.caption = text(kStrCaption);
      box.text = text(kStrPresetExists);
      box.icon = talvik::MessageIcon::Error;
      talvik::show_message(box);
      break;
    }
    case PresetEditor::AddResult::Added:
      refill();
      ui_->presetCombo->setCurrentIndex(-1);
      ui_->presetCombo->setEditText({});
      break;
    case PresetEditor::AddResult::Empty:
      break;
  }
}

void PresetDialog::remove() {
  // When the editor reports nothing removed, the list and the field are left exactly as they were.
  if (!editor_.remove(ui_->presetCombo->currentText().toStdString())) return;
  refill();
  ui_->presetCombo->setCurrentIndex(-1);
  ui_->presetCombo->setEditText({});
}

void PresetDialog::accept() {
  // Cancel skips this, so all edits made in the dialog are discarded.
  store_.write(editor_.entries());
  QDialog::accept();
}

void PresetDialog::refill() {
  ui_->presetCombo->clear();
  for (const std::string& entry : editor_.entries()) ui_->presetCombo->addItem(QString::fromStdString(entry));
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutBox>()) {
  ui_->setupUi(this);
  label_buttons(ui_->buttons);
}

AboutBox::~AboutBox() = default;

}  // namespace talvik::dunmere
