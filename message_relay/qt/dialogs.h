// The relay's modal dialogs: connect (destination of a new conversation),
// preset messages, about. Built from the .ui files under resources/Dunmere/;
// their rules live in window_rules.h.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>
#include <string>

#include "message_relay/window_rules.h"

namespace Ui {
class ConnectDialog;
class PresetDialog;
class AboutBox;
}  // namespace Ui

namespace talvik::dunmere {

// "Connect to ...": both fields start empty.
class ConnectDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ConnectDialog(QWidget* parent = nullptr);
  ~ConnectDialog() override;
  // The address as typed and the port field's value (see connect_port_value).
  std::string address() const;
  int port() const;
  Ui::ConnectDialog& ui() { return *ui_; }

 private:
  std::unique_ptr<Ui::ConnectDialog> ui_;
};

// "Custom preset messages ...": edits Vmsg.ini; OK writes the sorted list.
class PresetDialog : public QDialog {
  Q_OBJECT
 public:
  PresetDialog(std::filesystem::path vmsg_ini, QWidget* parent = nullptr);
  ~PresetDialog() override;
  // The buttons Add and Remove, on the text of the edit field.
  void add();
  void remove();
  void accept() override;
  const PresetEditor& editor() const { return editor_; }
  Ui::PresetDialog& ui() { return *ui_; }

 private:
  void refill();
  std::unique_ptr<Ui::PresetDialog> ui_;
  PresetStore store_;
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

}  // namespace talvik::dunmere
