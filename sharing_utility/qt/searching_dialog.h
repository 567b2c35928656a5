// Shown without caption while the network is searched; its Cancel button
// ends the search (the search's nested loop keeps it working).
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

namespace Ui {
class SearchingDialog;
}

namespace talvik::orvella {

class AnimationLabel;

class SearchingDialog : public QDialog {
  Q_OBJECT
 public:
  SearchingDialog(const std::filesystem::path& animation_file, QWidget* owner);
  ~SearchingDialog() override;
  AnimationLabel& animation() { return *animation_; }
  Ui::SearchingDialog& ui() { return *ui_; }

 signals:
  void cancel_clicked();

 private:
  std::unique_ptr<Ui::SearchingDialog> ui_;
  AnimationLabel* animation_;
};

}  // namespace talvik::orvella
