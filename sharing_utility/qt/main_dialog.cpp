#include "sharing_utility/qt/main_dialog.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextCursor>

#include "common/user_messages.h"
#include "common/window_link.h"
#include "scanner_access/password_check.h"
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

  connect(ui_->sharingButton, &QPushButton::clicked, this, &MainDialog::sharing);
  connect(ui_->setDefaultButton, &QPushButton::clicked, this, &MainDialog::set_as_default);
  connect(ui_->refreshButton, &QPushButton::clicked, this, &MainDialog::search);
  connect(ui_->sendButton, &QPushButton::clicked, this, &MainDialog::send);
  connect(ui_->customButton, &QPushButton::clicked, this, &MainDialog::custom);
  connect(ui_->helpButton, &QPushButton::clicked, this, &MainDialog::help);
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
  ui_->scannerView->clear();
  SearchingDialog dialog(settings_.folder() / "RefreshIcon.avi", this);
  connect(&dialog, &SearchingDialog::cancel_clicked, this, [this] { source_.abort(); });
  setEnabled(false);
  dialog.show();
  dialog.animation().play();
  searching_dialog_ = &dialog;
  emit search_started();
  source_.refresh();  // dispatches events (the Cancel button) until the search ends
  const int count = source_.count();
  std::vector<talvik::protocol::ScannerInfoRecord> records;
  for (int i = 0; i < count; ++i) {
    if (auto record = source_.record_at(i)) records.push_back(*record);
  }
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
  ui_->scannerView->setFocus();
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
    const int icon = list_.items()[static_cast<size_t>(i)].icon;
    if (icon >= 0 && icon < static_cast<int>(images_.size())) {
      ui_->scannerView->item(i)->setIcon(QIcon(images_[static_cast<size_t>(icon)]));
    }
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
  talvik::post_to_window(kServerWindow, kRereadSharingMessage);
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
  show_help(settings_.folder());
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
  menu.addAction("Mi&nimize", this, [this] { system_command(kMinimizeCommand); });
  menu.addAction("&Close", this, [this] { system_command(kCloseCommand); });
  const std::string about = text_of(text::kAboutEntry);
  if (!about.empty()) {
    menu.addSeparator();
    menu.addAction(q(about), this, [this] { system_command(kAboutCommand); });
  }
  menu.exec(event->globalPos());
}

void MainDialog::reject() {
  if (searching()) return;  // the search owns the loop; close once it has ended
  QDialog::reject();
}

}  // namespace talvik::orvella
