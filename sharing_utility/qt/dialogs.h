// The utility's small modal dialogs: sharing, password, preset messages and
// the about box. Their rules live in sharing_rules.h and message_rules.h.
#pragma once

#include <QDialog>
#include <functional>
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
  // What a typed password is: right (the dialog closes), wrong, or not known
  // (the server did not answer); the dialog stays open on the last two.
  enum class Verdict { right, wrong, unknown };
  using Checker = std::function<Verdict(const std::string&)>;
  // The typed password must equal `expected`.
  PasswordDialog(std::string expected, QWidget* parent = nullptr);
  // `check` decides (a login at the server).
  PasswordDialog(Checker check, QWidget* parent = nullptr);
  ~PasswordDialog() override;
  Ui::PasswordDialog& ui() { return *ui_; }
  void accept() override;
  // The password the dialog was accepted with.
  std::string typed() const;

 private:
  std::unique_ptr<Ui::PasswordDialog> ui_;
  Checker check_;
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
