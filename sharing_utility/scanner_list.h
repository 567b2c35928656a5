// The scanner view's contents and the main dialog's state, without widgets:
// list order after a search, icon choice, the default and the selection,
// button enabling, the information panel and the arrow-key prediction. The
// Qt dialog mirrors items() into its list widget after every change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/protocol/records.h"
#include "sharing_utility/scanner_columns.h"
#include "sharing_utility/utility_settings.h"

namespace talvik::orvella {

// Image-list positions of the icons items use (10 to 17 are loaded but unused).
enum Icon : int {
  kIconLocal = 0,        // this computer's scanner, not shared (+1: default)
  kIconLocalShared = 2,  // shared and free (+1: default)
  kIconLocalInUse = 4,   // shared and in use (+1: default)
  kIconRemote = 6,       // a remote scanner, free (+1: default)
  kIconRemoteInUse = 8,  // a remote scanner in use (+1: default)
};
inline constexpr int kImageCount = 18;

struct ScannerItem {
  Columns columns;
  int icon = 0;
  uint16_t slot = 0;  // the scanner's slot and its server's TCP port, for a login
  uint16_t port = 0;
  bool local() const { return columns[kColLocal] == kLocalMarker; }
  bool used() const { return columns[kColStatus] == kStatusUsed; }
  // Another PC's share asks for a password: its server says so (state 2) or
  // names one. This computer's own scanner never asks its owner.
  bool password_required() const {
    return !local() && (columns[kColStatus] == kStatusProtected || !columns[kColPassword].empty());
  }
  const std::string& label() const { return columns[kColLabel]; }
};

struct InformationPanel {
  std::string caption;
  std::string status;
  std::string details;
  bool default_scanner = false;  // the selected item is the default
  bool password_required = false;
  bool in_use = false;  // somebody else uses it: it may be watched until free
};

enum class ArrowKey { left, up, right, down };

class ScannerList {
 public:
  // State read at dialog initialisation (default, sharing).
  void load_state(const UtilitySettings& settings);

  // Replaces the items by the records of a search (in the order the library
  // returned them), finds the default and selects it, or item 0.
  // IsDefaultLocal is read again from `settings` after the items are placed.
  void populate(const std::vector<talvik::protocol::ScannerInfoRecord>& records,
                const UtilitySettings& settings);

  const std::vector<ScannerItem>& items() const { return items_; }
  int count() const { return static_cast<int>(items_.size()); }
  const ScannerItem* item(int index) const;
  const ScannerItem* selected_item() const { return item(selected_); }

  int selected() const { return selected_; }
  int previous_selected() const { return previous_selected_; }
  int default_index() const { return default_; }
  const std::string& default_address() const { return default_address_; }
  const std::string& default_host_name() const { return default_host_; }
  const std::string& local_host_name() const { return local_host_; }
  int share_flag() const { return share_.flag; }
  const std::string& share_password() const { return share_.password; }

  // Mouse click: the view's selected item (-1 for none). Returns whether "Set
  // as Default" is enabled: an item is selected and nobody uses it.
  bool click(int view_selection);
  // Arrow key before the view moves: the index the view will select.
  int predict(ArrowKey key) const;
  // Applies predict(); "Set as Default" is then enabled.
  void arrow(ArrowKey key);

  bool sharing_enabled() const;
  // `previous_status` is the status text shown so far (kept for unknown states).
  InformationPanel information(const std::string& previous_status) const;

  // Gives the default item its plain icon and the selected item its default
  // icon (at the end of a search both are the same item).
  void refresh_icons();

  // Set as Default, after the password (when needed) was given: what to write.
  // needs_password: the usage answer holds the share's password, so a typed
  // one is compared with it; needs_login_check: the share keeps its password
  // secret (state "protected", no password), so only a login can check it.
  bool needs_password() const;
  bool needs_login_check() const;
  // nullopt when no item is selected. `typed` is the password the user gave
  // (stored as RemotePassword); without one, the answer's password.
  std::optional<DefaultChoice> make_selected_default(const std::optional<std::string>& typed = std::nullopt);

  // OK in the sharing dialog: new share settings and the selected item's icon.
  void apply_sharing(const ShareSettings& share);

 private:
  int place(const talvik::protocol::ScannerInfoRecord& record, size_t record_index, int local_index,
            int default_record);
  void forget_default();
  void take_default_at(int position);
  int find_position(size_t column, const std::string& value) const;
  int plain_icon(const ScannerItem& item) const;
  int default_icon(const ScannerItem& item) const;

  std::vector<ScannerItem> items_;
  std::vector<size_t> record_of_;  // record index of each position
  int selected_ = -1;
  int previous_selected_ = -1;
  int default_ = -1;
  std::string default_address_;
  std::string default_host_;
  std::string local_host_;
  ShareSettings share_;
};

}  // namespace talvik::orvella
