#include "sharing_utility/qt/main_dialog.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>

#include "common/log.h"
#include "common/user_messages.h"
#include "common/window_link.h"
#include "scanner_access/password_check.h"
#include "sharing_utility/desktop_notification.h"
#include "sharing_utility/help_launcher.h"
#include "sharing_utility/message_rules.h"
#include "sharing_utility/message_sender.h"
#include "sharing_utility/qt/animation_label.h"
#include "sharing_utility/qt/dialogs.h"
#include "sharing_utility/qt/icons.h"
#include "sharing_utility/qt/searching_dialog.h"
#include "sharing_utility/utility_strings.h"
#include "ui_main_dialog.h"

namespace talvik::orvella {

namespace {

constexpr int kMessageBoxChars = 1024;
constexpr int kViewMargin = 10;  // horizontal room the grid leaves
constexpr int kIconsPerRow = 4;
constexpr int kRowsShown = 2;
// The server of this PC refused the re-read: this user may not change sharing.
constexpr const char* kSharingRefused =
    "The sharing server of this PC refused the change: only its administrators and the members of the "
    "group that owns its settings folder may change sharing.";

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

MainDialog::MainDialog(UtilitySettings settings, ScannerSource& source, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::MainDialog>()),
      settings_(std::move(settings)),
      source_(source) {
  ui_->setupUi(this);
  QListWidget* view = ui_->scannerView;
  view->setViewMode(QListView::IconMode);
  view->setMovement(QListView::Static);
  view->setFlow(QListView::LeftToRight);
  view->setWrapping(true);
  view->setResizeMode(QListView::Adjust);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setIconSize(QSize(kIconSide, kIconSide));
  view->setSpacing(0);
  view->setUniformItemSizes(true);
  view->setWordWrap(true);  // whole labels, on two lines where needed
  view->setStyleSheet("QListWidget { background: white; color: black; }");
  view->installEventFilter(this);
  view->viewport()->installEventFilter(this);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, &QWidget::customContextMenuRequested, this, &MainDialog::show_item_menu);

  empty_hint_ = new QLabel(view->viewport());
  empty_hint_->setObjectName("emptyHint");
  empty_hint_->setTextFormat(Qt::PlainText);
  empty_hint_->setWordWrap(true);
  empty_hint_->setAlignment(Qt::AlignCenter);
  empty_hint_->setStyleSheet("QLabel { color: #303030; }");
  empty_hint_->hide();

  // The panel's texts take the focus, so their labels' mnemonics reach them
  // and a screen reader reads them.
  for (QLabel* text : {ui_->statusText, ui_->noteText, ui_->detailsText})
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  ui_->notifyButton->hide();

  watch_timer_ = new QTimer(this);
  watch_timer_->setSingleShot(true);
  watch_timer_->setInterval(kWatchIntervalMs);
  connect(watch_timer_, &QTimer::timeout, this, &MainDialog::poll_watched);

  connect(ui_->sharingButton, &QPushButton::clicked, this, &MainDialog::sharing);
  connect(ui_->setDefaultButton, &QPushButton::clicked, this, &MainDialog::set_as_default);
  connect(ui_->refreshButton, &QPushButton::clicked, this, &MainDialog::search);
  connect(ui_->sendButton, &QPushButton::clicked, this, &MainDialog::send);
  connect(ui_->customButton, &QPushButton::clicked, this, &MainDialog::custom);
  connect(ui_->helpButton, &QPushButton::clicked, this, &MainDialog::help);
  connect(ui_->notifyButton, &QPushButton::clicked, this, &MainDialog::notify_when_free);
  connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->presetList, &QComboBox::activated, this,
          [this](int index) { ui_->messageBox->setPlainText(ui_->presetList->itemText(index)); });
  connect(ui_->messageBox, &QPlainTextEdit::textChanged, this, &MainDialog::limit_message);
  // The platform's help request and the window menu's key.
  new QShortcut(QKeySequence::HelpContents, this, [this] { help(); });
  new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this, [this] {
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0), mapToGlobal(QPoint(0, 0)));
    contextMenuEvent(&event);
  });
}

MainDialog::~MainDialog() = default;

void MainDialog::initialise() {
  const QIcon icon = program_icon();
  setWindowIcon(icon);
  setWindowTitle(q(text_of(text::kTitle)));
  images_ = image_list();
  list_.load_state(settings_);
  search();
  load_presets();
  ui_->scannerView->setFocus();
}

void MainDialog::search() {
  if (searching()) return;
  if (polling_) {  // the library runs one search at a time: this one follows
    search_waiting_ = true;
    return;
  }
  ui_->scannerView->clear();
  empty_hint_->hide();
  search_cancelled_ = false;
  SearchingDialog dialog(settings_.folder() / "RefreshIcon.avi", this);
  connect(&dialog, &SearchingDialog::cancel_clicked, this, [this] {
    search_cancelled_ = true;
    source_.abort();
  });
  setEnabled(false);
  dialog.show();
  dialog.animation().play();
  searching_dialog_ = &dialog;
  emit search_started();
  source_.refresh();  // dispatches events (the Cancel button) until the search ends
  const std::vector<talvik::protocol::ScannerInfoRecord> records = read_records();
  std::string names;
  for (const auto& record : records) names += " " + record.server_name();
  talvik::log::info("search found %zu scanner(s):%s", records.size(),
                    records.empty() ? " none" : names.c_str());
  dialog.hide();
  dialog.animation().stop();
  dialog.animation().close_file();
  searching_dialog_ = nullptr;
  setEnabled(true);

  set_grid();
  list_.populate(records, settings_);
  show_items();
  select_in_view(list_.selected());
  ui_->setDefaultButton->setEnabled(list_.selected() != -1);
  selection_updates();
  show_empty_hint();
  ui_->scannerView->setFocus();
  check_watched(records);
  if (!watches_.empty() && !watch_timer_->isActive()) watch_timer_->start();
}

std::vector<talvik::protocol::ScannerInfoRecord> MainDialog::read_records() {
  std::vector<talvik::protocol::ScannerInfoRecord> records;
  const int count = source_.count();
  for (int i = 0; i < count; ++i) {
    if (auto record = source_.record_at(i)) records.push_back(*record);
  }
  return records;
}

void MainDialog::show_empty_hint() {
  if (list_.count() > 0) {
    empty_hint_->hide();
    return;
  }
  if (search_cancelled_) {
    empty_hint_->setText(tr("The search was cancelled.\n\nClick Refresh to search again."));
  } else {
    const SharingPorts ports = settings_.read_ports();
    empty_hint_->setText(
        tr("No shared scanner was found.\n\nScanners are shared by PCs that run the sharing server "
           "Hallbeck. It answers this search on UDP port %1 and serves its scanner on TCP port %2. "
           "Check that Hallbeck runs on the sharing PC and that no firewall blocks these ports, then "
           "click Refresh.")
            .arg(ports.udp)
            .arg(ports.tcp));
  }
  place_empty_hint();
  empty_hint_->show();
}

void MainDialog::place_empty_hint() {
  constexpr int kHorizontal = 16;
  constexpr int kVertical = 8;
  empty_hint_->setGeometry(
      ui_->scannerView->viewport()->rect().adjusted(kHorizontal, kVertical, -kHorizontal, -kVertical));
}

// Four icons to a row, two rows in view. A wrapping list view keeps room for a
// vertical scroll bar that is not shown yet, so that room is left out.
void MainDialog::set_grid() {
  QListWidget* view = ui_->scannerView;
  const QRect area = view->viewport()->rect();
  const int reserved = view->verticalScrollBar()->isVisible()
                           ? 0
                           : view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
  view->setGridSize(
      QSize((area.width() - reserved - kViewMargin) / kIconsPerRow, area.height() / kRowsShown));
}

void MainDialog::show_items() {
  QListWidget* view = ui_->scannerView;
  const QSignalBlocker blocker(view);
  view->clear();
  for (const ScannerItem& item : list_.items()) {
    auto* entry = new QListWidgetItem(q(item.label()), view);
    for (size_t c = 0; c < kColumnCount; ++c)
      entry->setData(kFirstColumnRole + static_cast<int>(c), q(item.columns[c]));
  }
  show_icons();
}

void MainDialog::show_icons() {
  for (int i = 0; i < list_.count(); ++i) {
    const ScannerItem& item = list_.items()[static_cast<size_t>(i)];
    QListWidgetItem* entry = ui_->scannerView->item(i);
    const bool is_default = i == list_.default_index();
    if (item.icon >= 0 && item.icon < static_cast<int>(images_.size())) {
      entry->setIcon(
          QIcon(with_emblems(images_[static_cast<size_t>(item.icon)], is_default, item.password_required())));
    }
    // The emblems in words, for the tooltip and for screen readers.
    QStringList marks;
    if (is_default) marks << tr("default scanner");
    if (item.password_required()) marks << tr("password required");
    if (item.used()) marks << tr("in use by %1").arg(q(item.columns[kColUser]));
    const QString described =
        marks.isEmpty() ? q(item.label()) : q(item.label()) + " (" + marks.join(", ") + ")";
    entry->setData(Qt::ToolTipRole, described);
    entry->setData(Qt::AccessibleTextRole, described);
  }
}

void MainDialog::select_in_view(int index) {
  QListWidget* view = ui_->scannerView;
  const QSignalBlocker blocker(view);
  if (index < 0 || index >= view->count()) {
    view->clearSelection();
    return;
  }
  view->setCurrentRow(index);
  view->scrollToItem(view->item(index));
}

void MainDialog::selection_updates() {
  ui_->sharingButton->setEnabled(list_.sharing_enabled());
  const InformationPanel panel = list_.information(status_text_);
  status_text_ = panel.status;
  ui_->informationGroup->setTitle(q(panel.caption));
  ui_->statusText->setText(q(panel.status));
  ui_->detailsText->setText(q(panel.details));
  const ScannerItem* item = list_.selected_item();
  const bool watched = item != nullptr && watching(*item);
  QStringList notes;
  if (panel.default_scanner) notes << tr("Default scanner.");
  if (panel.password_required) notes << tr("Password required.");
  if (watched) notes << tr("You will be notified when it is free.");
  ui_->noteText->setText(notes.join('\n'));
  ui_->notifyButton->setVisible(panel.in_use);
  ui_->notifyButton->setEnabled(panel.in_use && !watched);
  fill_destinations();
}

void MainDialog::fill_destinations() {
  ui_->destinationList->clear();
  for (const std::string& name : destinations(list_)) ui_->destinationList->addItem(q(name));
  ui_->destinationList->setCurrentIndex(ui_->destinationList->count() > 0 ? 0 : -1);
}

void MainDialog::load_presets() {
  ui_->presetList->clear();
  std::vector<std::string> sorted;
  for (const std::string& preset : talvik::orvella::load_presets(settings_.vmsg_ini()))
    insert_sorted(sorted, preset);
  for (const std::string& preset : sorted) ui_->presetList->addItem(q(preset));
  ui_->presetList->setCurrentIndex(sorted.empty() ? -1 : 0);
}

void MainDialog::limit_message() {
  QPlainTextEdit* box = ui_->messageBox;
  if (box->document()->characterCount() - 1 <= kMessageBoxChars) return;
  QTextCursor cursor(box->document());
  cursor.setPosition(kMessageBoxChars);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->scannerView->viewport() && event->type() == QEvent::MouseButtonRelease) {
    on_click();
  } else if (watched == ui_->scannerView->viewport() && event->type() == QEvent::Resize) {
    place_empty_hint();
  } else if (watched == ui_->scannerView && event->type() == QEvent::KeyPress) {
    return on_key(static_cast<QKeyEvent*>(event)->key());
  }
  return QDialog::eventFilter(watched, event);
}

void MainDialog::on_click() {
  const auto selected = ui_->scannerView->selectedItems();
  const int index = selected.isEmpty() ? -1 : ui_->scannerView->row(selected.front());
  ui_->setDefaultButton->setEnabled(list_.click(index));
  selection_updates();
}

// Arrow keys move by the four-per-row grid; other keys that would move the
// view's selection are swallowed so the view and the state never disagree.
bool MainDialog::on_key(int key) {
  ArrowKey arrow;
  switch (key) {
    case Qt::Key_Left:
      arrow = ArrowKey::left;
      break;
    case Qt::Key_Up:
      arrow = ArrowKey::up;
      break;
    case Qt::Key_Right:
      arrow = ArrowKey::right;
      break;
    case Qt::Key_Down:
      arrow = ArrowKey::down;
      break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_F1:
    case Qt::Key_Menu:
      return false;
    default:
      return true;
  }
  if (list_.count() == 0) return true;
  list_.arrow(arrow);
  select_in_view(list_.selected());
  ui_->setDefaultButton->setEnabled(true);
  selection_updates();
  return true;
}

void MainDialog::sharing() {
  const ScannerItem* item = list_.selected_item();
  if (item == nullptr) return;
  if (item->used()) {
    talvik::show_message({text_of(text::kTitle), text_of(text::kCannotUnshare),
                          talvik::MessageIcon::Exclamation, talvik::MessageButtons::Ok});
    return;
  }
  SharingDialog dialog({list_.share_flag(), list_.share_password()}, this);
  if (dialog.exec() == QDialog::Accepted) {
    list_.apply_sharing(dialog.result());
    show_icons();
    ui_->sharingButton->setEnabled(list_.sharing_enabled());
    settings_.write_share(dialog.result());
  }
  // On Cancel too: the server rereads whatever the file holds.
  if (talvik::post_message(kServerWindow, kRereadSharingMessage) == talvik::Delivery::refused) {
    talvik::show_message({text_of(text::kTitle), kSharingRefused, talvik::MessageIcon::Exclamation,
                          talvik::MessageButtons::Ok});
  }
  ui_->scannerView->setFocus();
}

void MainDialog::set_as_default() {
  const ScannerItem* item = list_.selected_item();
  if (item == nullptr) return;
  std::optional<std::string> typed;
  if (list_.needs_password()) {
    PasswordDialog dialog(item->columns[kColPassword], this);
    if (dialog.exec() != QDialog::Accepted) return;
    typed = dialog.typed();
  } else if (list_.needs_login_check()) {
    // The share keeps its password secret: a login tells whether the typed
    // one is right, and is released at once.
    const talvik::client::PasswordCheckTarget target{item->columns[kColOwnerAddress], item->port, item->slot,
                                                     settings_.orvella_ini()};
    PasswordDialog dialog(
        [this, target](const std::string& password) {
          setEnabled(false);
          const auto result = talvik::client::check_password(target, password);
          setEnabled(true);
          // The scanner held by another PC: the server checked the password first.
          if (result == talvik::client::PasswordCheck::accepted ||
              result == talvik::client::PasswordCheck::in_use)
            return PasswordDialog::Verdict::right;
          return result == talvik::client::PasswordCheck::refused ? PasswordDialog::Verdict::wrong
                                                                  : PasswordDialog::Verdict::unknown;
        },
        this);
    if (dialog.exec() != QDialog::Accepted) return;
    typed = dialog.typed();
  }
  if (const auto choice = list_.make_selected_default(typed)) {
    show_icons();
    selection_updates();  // the panel names the default
    settings_.write_default(*choice);
  }
  ui_->scannerView->setFocus();
}

void MainDialog::send() {
  // Starting the relay waits for its window while events run: no second Send meanwhile.
  setEnabled(false);
  const SendResult result =
      send_message(settings_.folder(), list_, ui_->destinationList->currentText().toStdString(),
                   ui_->messageBox->toPlainText().toStdString());
  setEnabled(true);
  if (result != SendResult::delivered) return;
  // Cleared as an edit of its own, so Undo brings the text back.
  QTextCursor cursor(ui_->messageBox->document());
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
}

void MainDialog::custom() {
  const int remembered = ui_->presetList->currentIndex();
  std::vector<std::string> presets;
  for (int i = 0; i < ui_->presetList->count(); ++i)
    presets.push_back(ui_->presetList->itemText(i).toStdString());
  PresetDialog dialog(presets, this);
  if (dialog.exec() != QDialog::Accepted) return;
  ui_->presetList->clear();
  for (const std::string& preset : dialog.presets()) ui_->presetList->addItem(q(preset));
  store_presets(settings_.vmsg_ini(), dialog.presets());
  ui_->presetList->setCurrentIndex(remembered < ui_->presetList->count() ? remembered : -1);
}

void MainDialog::help() {
  const QString page = QString::fromStdString(help_page(settings_.folder()).string());
  QPointer<MainDialog> self(this);
  show_help(settings_.folder(), [self, page] {
    if (self == nullptr) return;
    talvik::show_message(
        {text_of(text::kTitle),
         tr("No web browser could open the help. Open this file with a browser:\n%1").arg(page).toStdString(),
         talvik::MessageIcon::Information, talvik::MessageButtons::Ok});
  });
}

bool MainDialog::Watch::matches(const std::string& other_address, const std::string& other_owner) const {
  // A scanner of this computer in local mode has no address: its name tells.
  return address.empty() ? owner == other_owner : address == other_address;
}

bool MainDialog::watching(const ScannerItem& item) const {
  return std::any_of(watches_.begin(), watches_.end(), [&](const Watch& watch) {
    return watch.matches(item.columns[kColOwnerAddress], item.columns[kColOwner]);
  });
}

void MainDialog::notify_when_free() {
  const ScannerItem* item = list_.selected_item();
  if (item == nullptr || !item->used() || watching(*item)) return;
  watches_.push_back({item->columns[kColOwnerAddress], item->columns[kColOwner], item->label()});
  if (!polling_ && !searching()) watch_timer_->start();
  selection_updates();
}

// One background search for the watched scanners. The library searches one
// at a time: while the user's search runs, that one's records are checked.
void MainDialog::poll_watched() {
  if (watches_.empty()) return;
  if (searching()) return;  // search() restarts the timer when it ends
  polling_ = true;
  source_.refresh();  // runs the event loop meanwhile, as the user's search does
  ++watch_polls_;
  const std::vector<talvik::protocol::ScannerInfoRecord> records = read_records();
  polling_ = false;
  const size_t watched = watches_.size();
  check_watched(records);
  if (watches_.size() < watched) update_list(records);
  if (search_waiting_) {
    search_waiting_ = false;
    search();
  } else if (!watches_.empty()) {
    watch_timer_->start();  // the pause counts from the end of this search
  }
}

void MainDialog::check_watched(const std::vector<talvik::protocol::ScannerInfoRecord>& records) {
  for (auto watch = watches_.begin(); watch != watches_.end();) {
    const auto found = std::find_if(records.begin(), records.end(), [&](const auto& record) {
      return watch->matches(record.server_address(), record.server_name());
    });
    // Not found: the PC may be switched off for a moment; it stays watched.
    if (found == records.end() || found->state() == 1 || !found->user_name().empty()) {
      ++watch;
      continue;
    }
    const Watch freed = *watch;
    watch = watches_.erase(watch);
    announce_free(freed);
  }
}

// The list after a background search that found a watched scanner free: the
// new states, and the user's selection where it was.
void MainDialog::update_list(const std::vector<talvik::protocol::ScannerInfoRecord>& records) {
  const ScannerItem* chosen = list_.selected_item();
  const bool had_choice = chosen != nullptr;
  const std::string address = had_choice ? chosen->columns[kColOwnerAddress] : std::string();
  const std::string owner = had_choice ? chosen->columns[kColOwner] : std::string();
  list_.populate(records, settings_);  // `chosen` is gone now
  show_items();
  int row = list_.selected();
  for (int i = 0; had_choice && i < list_.count(); ++i) {
    const ScannerItem& item = *list_.item(i);
    if (item.columns[kColOwnerAddress] == address && item.columns[kColOwner] == owner) row = i;
  }
  select_in_view(row);
  ui_->setDefaultButton->setEnabled(list_.click(row));
  selection_updates();
  show_empty_hint();
}

void MainDialog::announce_free(const Watch& watch) {
  const QString summary = tr("Scanner free: %1").arg(q(watch.owner));
  const QString body = tr("The scanner %1 is no longer in use and is ready for you.").arg(q(watch.label));
  QPointer<MainDialog> self(this);
  send_desktop_notification(summary.toStdString(), body.toStdString(), [self, summary, body](bool shown) {
    if (self == nullptr) return;
    // Without a notification server the news still reaches the user.
    if (!shown)
      talvik::show_message({summary.toStdString(), body.toStdString(), talvik::MessageIcon::Information,
                            talvik::MessageButtons::Ok});
    emit self->notification_sent(shown);
  });
  emit scanner_free(q(watch.owner));
  selection_updates();
}

QMenu* MainDialog::item_menu(int row) {
  auto* menu = new QMenu(this);
  const ScannerItem* item = list_.item(row);
  QAction* notify = menu->addAction(tr("&Notify me when free"), this, &MainDialog::notify_when_free);
  notify->setEnabled(item != nullptr && item->used() && !watching(*item));
  QAction* make_default = menu->addAction(tr("Set as &Default"), this, &MainDialog::set_as_default);
  make_default->setEnabled(item != nullptr && ui_->setDefaultButton->isEnabled());
  return menu;
}

// The view's menu: its item is selected first, as a click would.
void MainDialog::show_item_menu(const QPoint& position) {
  QListWidget* view = ui_->scannerView;
  QListWidgetItem* under = view->itemAt(position);
  const int row = under != nullptr ? view->row(under) : list_.selected();
  if (list_.item(row) == nullptr) return;
  select_in_view(row);
  ui_->setDefaultButton->setEnabled(list_.click(row));
  selection_updates();
  std::unique_ptr<QMenu> menu(item_menu(row));
  menu->exec(view->viewport()->mapToGlobal(position));
}

void MainDialog::system_command(int command) {
  if ((command & 0xFFF0) == kAboutCommand) {
    AboutBox about(this);
    about.exec();
  } else if (command == kMinimizeCommand) {
    showMinimized();
  } else if (command == kCloseCommand) {
    reject();
  }
}

// The window menu: the usual commands, then the About entry after a separator.
void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QCoreApplication::translate("MainDialog", "Mi&nimize"), this,
                 [this] { system_command(kMinimizeCommand); });
  menu.addAction(QCoreApplication::translate("MainDialog", "&Close"), this,
                 [this] { system_command(kCloseCommand); });
  const std::string about = text_of(text::kAboutEntry);
  if (!about.empty()) {
    menu.addSeparator();
    menu.addAction(q(about), this, [this] { system_command(kAboutCommand); });
  }
  menu.exec(event->globalPos());
}

// Escape closes the dialogs; this one is the main window and stays (Close
// and the window's close button end it).
void MainDialog::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MainDialog::reject() {
  if (searching()) return;  // the search owns the loop; close once it has ended
  QDialog::reject();
}

}  // namespace talvik::orvella
