// The searching dialog's animation control: plays the frames of an AVI file
// in a label, from the first to the last, repeating until stopped.
#pragma once

#include <QLabel>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <vector>

namespace talvik::orvella {

class AnimationLabel : public QLabel {
  Q_OBJECT
 public:
  explicit AnimationLabel(QWidget* parent = nullptr);
  // False (and nothing shown) when the file is missing or unreadable.
  bool open(const std::filesystem::path& file);
  void play();
  void stop();
  void close_file();
  bool playing() const { return timer_.isActive(); }
  int frame_count() const { return static_cast<int>(frames_.size()); }
  int current_frame() const { return current_; }

 private:
  void show_next();
  QTimer timer_;
  std::vector<QPixmap> frames_;
  int current_ = -1;
};

}  // namespace talvik::orvella
