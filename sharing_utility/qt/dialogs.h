// The utility's small modal dialogs: sharing, password, preset messages and
// the about box. Their rules live in sharing_rules.h and message_rules.h.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "sharing_utility/message_rules.h"
#include "sharing_utility/sharing_rules.h"

namespace Ui {
class SharingDialog;
class PasswordDialog;
class PresetDialog;
class AboutBox;
}  // namespace Ui

namespace talvik::orvella {

class SharingDialog : public QDialog {
  Q_OBJECT
 public:
  SharingDialog(const ShareSettings& current, QWidget* parent = nullptr);
  ~SharingDialog() override;
  // The settings OK stored (valid after the dialog was accepted).
  const ShareSettings& result() const { return result_; }
  SharingForm form() const;
  Ui::SharingDialog& ui() { return *ui_; }
  void accept() override;

 private:
  void set_password_fields(bool enabled);
  void focus_password();
  void on_not_shared();
  void on_shared();
  std::unique_ptr<Ui::SharingDialog> ui_;
  ShareSettings result_;
};

class PasswordDialog : public QDialog {
  Q_OBJECT
 public:
  PasswordDialog(std::string expected, QWidget* parent = nullptr);
  ~PasswordDialog() override;
  Ui::PasswordDialog& ui() { return *ui_; }
  void accept() override;

 private:
  std::unique_ptr<Ui::PasswordDialog> ui_;
  std::string expected_;
};

class PresetDialog : public QDialog {
  Q_OBJECT
 public:
  PresetDialog(std::vector<std::string> presets, QWidget* parent = nullptr);
  ~PresetDialog() override;
  void add();
  void remove();
  const std::vector<std::string>& presets() const { return editor_.presets(); }
  Ui::PresetDialog& ui() { return *ui_; }

 private:
  void refill(int select);
  std::unique_ptr<Ui::PresetDialog> ui_;
  PresetEditor editor_;
};

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* parent = nullptr);
  ~AboutBox() override;

 private:
  std::unique_ptr<Ui::AboutBox> ui_;
};

}  // namespace talvik::orvella
