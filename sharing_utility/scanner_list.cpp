/*
 * Holds the scanner view's items, with the search record each came from, and the selection, the
 * default and the share settings that pick each item's icon. load_state runs first. populate
 * rebuilds everything after each search. click, arrow, information and the Set-as-Default and
 * sharing calls then work on the selected position. Icons are a base image number plus 1 when the
 * item is shown as the default, and refresh_icons swaps that +1 between the old default and the
 * selection.
 */
#include "sharing_utility/scanner_list.h"

#include "sharing_utility/utility_strings.h"

namespace talvik::orvella {

using talvik::protocol::ScannerInfoRecord;

namespace {
// Grid width used by predict. With 4 per row, index 5 sits in row 1, column 1.
constexpr int kIconsPerRow = 4;  // the view lays out four icons per row
}  // namespace

// read_default returns empty strings while IsDefaultLocal is set, so no address-based default is
// then searched for.
void ScannerList::load_state(const UtilitySettings& settings) {
  const StoredDefault stored = settings.read_default();
  default_address_ = stored.address;
  default_host_ = stored.host_name;
  share_ = settings.read_share();
}

// Every index lookup goes through this bounds check, so -1 or a stale index yields nullptr instead
// of touching items_.
const ScannerItem* ScannerList::item(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return &items_[static_cast<size_t>(index)];
}

// items_ and record_of_ are cleared together and grow together in place(), so position p in one
// always matches position p in the other.
void ScannerList::populate(const std::vector<ScannerInfoRecord>& records, const UtilitySettings& settings) {
  items_.clear();
  record_of_.clear();
  selected_ = -1;

  // If several records are local, the last one wins. local_host_ is left unchanged when no record
  // is local.
  int local_index = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].local() != 1) continue;
    local_index = static_cast<int>(i);
    local_host_ = records[i].server_name();
  }

  // The first record with the default address is the default; an empty
  // default address matches a record without address (the local-mode record).
  int default_record = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    // default_record is set before place() runs for the same record. This lets place() give that
    // record the +1 default icon, and only that record.
    if (default_record < 0 && records[i].server_address() == default_address_) {
      default_record = static_cast<int>(i);
    }
    place(records[i], i, local_index, default_record);
  }

  if (default_record < 0) {
    forget_default();
  } else {
    // find_position never matches an empty address. For the empty local-mode address, the
    // default's position is therefore found through record_of_, because place() reorders records.
    int position = find_position(kColOwnerAddress, default_address_);
    for (size_t p = 0; position < 0 && p < record_of_.size(); ++p) {
      if (record_of_[p] == static_cast<size_t>(default_record)) position = static_cast<int>(p);
    }
    // This sets both the default and the selection to the found position.
    take_default_at(position);
  }

  // A local default overrides the address match. It needs an item whose Local column holds
  // "Local".
  if (settings.is_default_local()) {
    const int position = find_position(kColLocal, kLocalMarker);
    if (position >= 0) take_default_at(position);
  }

  // After a search the default and the selected item are the same, so the second assignment in
  // refresh_icons leaves the default icon. With no default, both indexes are -1 and nothing
  // changes.
  refresh_icons();
  // With nothing found no item is selected, so "Set as Default" cannot store
  // an empty default.
  if (default_ < 0) selected_ = items_.empty() ? -1 : 0;
}

// Returns the position the record was inserted at. This computer's record always goes to the
// front. Any other record goes to 0 only when the list is empty, else to 1. Records [R1, L, R2]
// thus end up as [L, R2, R1].
int ScannerList::place(const ScannerInfoRecord& record, size_t record_index, int local_index,
                       int default_record) {
  ScannerItem item;
  item.columns = columns_from_record(record);
  item.slot = record.slot_index();
  item.port = record.server_port();
  const int d = default_record == static_cast<int>(record_index) ? 1 : 0;
  const bool free = record.user_name().empty();
  size_t position = 0;
  if (static_cast<int>(record_index) == local_index) {
    // When not shared, the local icon is kIconLocal + d. When shared, free versus in use is judged
    // by the User column. For example, shared, free and default gives 3.
    if (share_.flag != 1) {
      item.icon = kIconLocal + d;
    } else if (d == 1) {
      item.icon = free ? kIconLocalShared + 1 : kIconLocalInUse + 1;
    } else {
      item.icon = free ? kIconLocalShared : kIconLocalInUse;
    }
  } else {
    // A free remote default gets 6 + 1 = 7. A remote in use that is not the default gets 8.
    item.icon = (free ? kIconRemote : kIconRemoteInUse) + d;
    // This computer's scanner stays first; each other one goes right after it.
    position = items_.empty() ? 0 : 1;
  }
  // Both vectors are inserted at the same position, which keeps record_of_[p] the record index of
  // items_[p].
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  record_of_.insert(record_of_.begin() + static_cast<std::ptrdiff_t>(position), record_index);
  return static_cast<int>(position);
}

// Drops the selection as well, and clears the stored address and host so that the getters report
// no default.
void ScannerList::forget_default() {
  default_ = -1;
  selected_ = -1;
  default_address_.clear();
  default_host_.clear();
}

// A missing position, such as -1 from a failed search, clears the default instead of pointing at a
// wrong item.
void ScannerList::take_default_at(int position) {
  const ScannerItem* found = item(position);
  if (found == nullptr) {
    forget_default();
    return;
  }
  default_ = selected_ = position;
  default_host_ = found->columns[kColOwner];
  default_address_ = found->columns[kColOwnerAddress];
}

// An empty value never matches, so items whose column is empty can never be found here.
int ScannerList::find_position(size_t column, const std::string& value) const {
  if (value.empty()) return -1;
  for (size_t p = 0; p < items_.size(); ++p) {
    if (items_[p].columns[column] == value) return static_cast<int>(p);
  }
  return -1;
}

// The base icon without the +1. For a shared local item it is chosen by used(), meaning the Status
// column says USED.
int ScannerList::plain_icon(const ScannerItem& item) const {
  if (!item.local()) return item.used() ? kIconRemoteInUse : kIconRemote;
  if (share_.flag != 1) return kIconLocal;
  return item.used() ? kIconLocalInUse : kIconLocalShared;
}

// The +1 default variant. For a shared local item it is chosen by whether the User column is
// empty, not by used().
int ScannerList::default_icon(const ScannerItem& item) const {
  if (!item.local()) return (item.used() ? kIconRemoteInUse : kIconRemote) + 1;
  if (share_.flag != 1) return kIconLocal + 1;
  return (item.columns[kColUser].empty() ? kIconLocalShared : kIconLocalInUse) + 1;
}

void ScannerList::refresh_icons() {
  // The order matters. When default_ equals selected_, the second line wins and the item keeps the
  // default icon.
  if (item(default_) != nullptr) items_[default_].icon = plain_icon(items_[default_]);
  if (item(selected_) != nullptr) items_[selected_].icon = default_icon(items_[selected_]);
}

// previous_selected_ keeps the selection from before the click, so that arrow() can restore it
// after a click on empty space.
bool ScannerList::click(int view_selection) {
  previous_selected_ = selected_;
  selected_ = item(view_selection) != nullptr ? view_selection : -1;
  const ScannerItem* now = selected_item();
  return now != nullptr && now->columns[kColUser].empty();
}

// With no selection at all, s is -1 and c is -1. Right then gives 0, and left gives -1. The
// special cases are as follows. With n = 6 and s = 5, right wraps to s - 3 = 2. With n = 8 and s =
// 4, down gives s + 3 = 7 instead of staying put.
int ScannerList::predict(ArrowKey key) const {
  const int n = count();
  const int s = selected_ != -1 ? selected_ : previous_selected_;
  const int c = s % kIconsPerRow;  // sign of s, as the grid rule expects
  switch (key) {
    case ArrowKey::left:
      return c > 0 ? s - 1 : s;
    case ArrowKey::up:
      return s > 3 ? s - kIconsPerRow : s;
    case ArrowKey::right:
      if (s > 3 && s + 1 == n && (s + 1) % kIconsPerRow != 0) return s - 3;
      if (c > 2) return s;
      return s + 1 < n ? s + 1 : s;
    case ArrowKey::down:
      if (n > kIconsPerRow && n == s + kIconsPerRow) return s + 3;
      return s + kIconsPerRow < n ? s + kIconsPerRow : s;
  }
  return s;
}

void ScannerList::arrow(ArrowKey key) {
  if (items_.empty()) return;
  // Falls back on the selection from before the last click, so the prediction starts from a real
  // item when there is one.
  if (selected_ == -1) selected_ = previous_selected_;
  const int predicted = predict(key);
  // A prediction outside the list, such as -1, clears the selection.
  selected_ = item(predicted) != nullptr ? predicted : -1;
}

// Sharing settings apply only to this computer's scanner.
bool ScannerList::sharing_enabled() const {
  const ScannerItem* now = selected_item();
  return now != nullptr && now->local();
}

InformationPanel ScannerList::information(const std::string& previous_status) const {
  const ScannerItem* now = selected_item();
  // Without a selection, the panel shows the caption alone, with empty status and details.
  if (now == nullptr) return {text_of(text::kInformation), {}, {}};
  InformationPanel panel;
  panel.caption = text_of(text::kInformation) + " " + now->label();
  const std::string& status = now->columns[kColStatus];
  if (status == kStatusReady) {
    panel.status = text_of(text::kReady);
  } else if (status == kStatusUsed) {
    panel.status = text_of(text::kUsedBy) + " " + now->columns[kColUser] + ".";
  } else if (status == kStatusProtected) {
    panel.status = text_of(text::kProtected);
  } else {
    // An empty Status column (state outside 0 to 2) keeps whatever status text was shown before.
    panel.status = previous_status;
  }
  panel.default_scanner = selected_ == default_;
  panel.password_required = now->password_required();
  panel.in_use = now->used();
  panel.details = now->columns[kColModel] + "\n" + now->columns[kColResolution] + "\n" +
                  now->columns[kColArea] + "\n" + now->columns[kColAccessory];
  return panel;
}

bool ScannerList::needs_password() const {
  const ScannerItem* now = selected_item();
  // The password is compared locally only when the remote answer carried it. This computer's own
  // scanner is excluded.
  return now != nullptr && !now->columns[kColPassword].empty() && !now->local();
}

bool ScannerList::needs_login_check() const {
  const ScannerItem* now = selected_item();
  // This is the case of a protected share whose answer withheld the password, so only a login can
  // check it.
  return now != nullptr && now->columns[kColPassword].empty() &&
         now->columns[kColStatus] == kStatusProtected && !now->local();
}

std::optional<DefaultChoice> ScannerList::make_selected_default(const std::optional<std::string>& typed) {
  const ScannerItem* now = selected_item();
  if (now == nullptr) return std::nullopt;
  // This must run before default_ changes, so that the old default gets its plain icon and the
  // selection gets the default icon.
  refresh_icons();
  default_ = selected_;
  default_host_ = now->columns[kColOwner];
  default_address_ = now->columns[kColOwnerAddress];
  // A typed password takes precedence. Otherwise the answer's password is used, which may be
  // empty.
  return DefaultChoice{typed ? *typed : now->columns[kColPassword], default_address_, default_host_,
                       now->local()};
}

// The share settings are stored even without a selection. Only the icon update needs a selected
// item.
void ScannerList::apply_sharing(const ShareSettings& share) {
  share_ = share;
  if (item(selected_) == nullptr) return;
  const int d = selected_ == default_ ? 1 : 0;
  int icon = d;
  if (share_.flag == 1)
    icon = (items_.front().columns[kColUser].empty() ? kIconLocalShared : kIconLocalInUse) + d;
  items_[selected_].icon = icon;
}

}  // namespace talvik::orvella
