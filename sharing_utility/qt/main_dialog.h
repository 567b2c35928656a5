// The utility's main dialog: the scanner view in icon mode, the information
// panel, sharing, the default scanner, message sending and help. The rules
// live in ScannerList and message_rules.h; this class mirrors them into the
// widgets and runs the dialogs.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "sharing_utility/discovery_library.h"
#include "sharing_utility/scanner_list.h"
#include "sharing_utility/utility_settings.h"

namespace Ui {
class MainDialog;
}

class QLabel;
class QMenu;
class QTimer;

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
// The pause between two looks at a scanner watched until it is free (each
// look is a whole search of the LAN, in the background).
inline constexpr int kWatchIntervalMs = 1500;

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
  // "Notify me when free" on the selected item, which somebody else uses:
  // the scanner is watched until it is free, then a desktop notification
  // says so.
  void notify_when_free();
  bool watching(const ScannerItem& item) const;
  // Background searches made for the watched scanners so far.
  int watch_polls() const { return watch_polls_; }
  // The scanner view's menu for the item at `row` (the caller runs and deletes it).
  QMenu* item_menu(int row);
  // Shown over the scanner view while it is empty.
  QLabel& empty_hint() { return *empty_hint_; }

  const ScannerList& list() const { return list_; }
  Ui::MainDialog& ui() { return *ui_; }
  // The searching dialog while a search runs, else null.
  SearchingDialog* searching_dialog() const { return searching_dialog_; }
  bool searching() const { return searching_dialog_ != nullptr; }

 signals:
  void search_started();
  // A watched scanner was found free (the notification is on its way).
  void scanner_free(const QString& owner);
  // The notification server took the notification (true), or there was none
  // and a message box said it instead (false).
  void notification_sent(bool shown);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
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
  std::vector<talvik::protocol::ScannerInfoRecord> read_records();
  void show_empty_hint();
  void place_empty_hint();
  void show_item_menu(const QPoint& position);

  struct Watch {
    std::string address;
    std::string owner;
    std::string label;
    bool matches(const std::string& address, const std::string& owner) const;
  };
  void poll_watched();
  void check_watched(const std::vector<talvik::protocol::ScannerInfoRecord>& records);
  void update_list(const std::vector<talvik::protocol::ScannerInfoRecord>& records);
  void announce_free(const Watch& watch);

  std::unique_ptr<Ui::MainDialog> ui_;
  UtilitySettings settings_;
  ScannerSource& source_;
  ScannerList list_;
  std::vector<QPixmap> images_;
  std::string status_text_;
  SearchingDialog* searching_dialog_ = nullptr;
  bool search_cancelled_ = false;
  QLabel* empty_hint_ = nullptr;
  std::vector<Watch> watches_;
  QTimer* watch_timer_ = nullptr;
  bool polling_ = false;         // a background search for the watched scanners runs
  bool search_waiting_ = false;  // Refresh was asked for meanwhile
  int watch_polls_ = 0;
};

}  // namespace talvik::orvella
