#include "sharing_utility/qt/searching_dialog.h"

#include <QWindow>

#include "sharing_utility/qt/animation_label.h"
#include "ui_searching_dialog.h"

namespace talvik::orvella {

// Not a child of `owner`: the owner is disabled during the search, and Qt
// would disable its child windows with it. It stays above the owner as its
// transient window instead.
SearchingDialog::SearchingDialog(const std::filesystem::path& animation_file, QWidget* owner)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), ui_(std::make_unique<Ui::SearchingDialog>()) {
  ui_->setupUi(this);
  // The label of the form becomes the animation control.
  animation_ = new AnimationLabel(this);
  animation_->setMinimumSize(ui_->animation->minimumSize());
  animation_->setAccessibleName(tr("Searching animation"));
  delete ui_->frameLayout->replaceWidget(ui_->animation, animation_);  // the old item is ours
  delete ui_->animation;
  ui_->animation = nullptr;
  animation_->open(animation_file);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &SearchingDialog::cancel_clicked);
  adjustSize();
  if (owner != nullptr) {
    move(owner->geometry().center() - rect().center());
    winId();
    if (QWindow* window = windowHandle(); window != nullptr && owner->windowHandle() != nullptr) {
      window->setTransientParent(owner->windowHandle());
    }
  }
}

SearchingDialog::~SearchingDialog() = default;

}  // namespace talvik::orvella
