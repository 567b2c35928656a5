// The utility's main dialog: the scanner view in icon mode, the information
// panel, sharing, the default scanner, message sending and help. The rules
// live in ScannerList and message_rules.h; this class mirrors them into the
// widgets and runs the dialogs.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "sharing_utility/discovery_library.h"
#include "sharing_utility/scanner_list.h"
#include "sharing_utility/utility_settings.h"

namespace Ui {
class MainDialog;
}

namespace talvik::orvella {

class SearchingDialog;

// Window-menu commands (the masked identifier of the About entry is 16).
inline constexpr int kAboutCommand = 16;
inline constexpr int kMinimizeCommand = 0xF020;
inline constexpr int kCloseCommand = 0xF060;
inline constexpr const char* kServerWindow = "Talvik Orvella Server";
inline constexpr uint32_t kRereadSharingMessage = 1104;
// Item data roles that hold the twelve columns.
inline constexpr int kFirstColumnRole = Qt::UserRole;

class MainDialog : public QDialog {
  Q_OBJECT
 public:
  MainDialog(UtilitySettings settings, ScannerSource& source, QWidget* parent = nullptr);
  ~MainDialog() override;

  // Menu, view, stored state, first search, presets, focus.
  void initialise();
  void search();
  void sharing();
  void set_as_default();
  void send();
  void custom();
  void help();
  void system_command(int command);

  const ScannerList& list() const { return list_; }
  Ui::MainDialog& ui() { return *ui_; }
  // The searching dialog while a search runs, else null.
  SearchingDialog* searching_dialog() const { return searching_dialog_; }
  bool searching() const { return searching_dialog_ != nullptr; }

 signals:
  void search_started();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void reject() override;

 private:
  void show_items();
  void show_icons();
  void select_in_view(int index);
  void selection_updates();
  void fill_destinations();
  void load_presets();
  void set_grid();
  void on_click();
  bool on_key(int key);
  void limit_message();

  std::unique_ptr<Ui::MainDialog> ui_;
  UtilitySettings settings_;
  ScannerSource& source_;
  ScannerList list_;
  std::vector<QPixmap> images_;
  std::string status_text_;
  SearchingDialog* searching_dialog_ = nullptr;
};

}  // namespace talvik::orvella
