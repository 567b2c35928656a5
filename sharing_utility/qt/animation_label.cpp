#include "sharing_utility/qt/animation_label.h"

#include <QImage>

#include "sharing_utility/avi.h"

namespace talvik::orvella {

namespace {
constexpr int kMinimumFrameMs = 20;  // a zero rate in the file would spin the loop
}

AnimationLabel::AnimationLabel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  connect(&timer_, &QTimer::timeout, this, &AnimationLabel::show_next);
}

bool AnimationLabel::open(const std::filesystem::path& file) {
  close_file();
  const auto animation = avi::Animation::open(file);
  if (!animation) return false;
  for (size_t i = 0; i < animation->frame_count(); ++i) {
    const auto frame = animation->frame(i);
    if (!frame) continue;
    QImage image(reinterpret_cast<const uchar*>(frame->pixels.data()), static_cast<int>(frame->width),
                 static_cast<int>(frame->height), static_cast<int>(frame->width * 4), QImage::Format_ARGB32);
    frames_.push_back(QPixmap::fromImage(image.copy()));
  }
  timer_.setInterval(std::max(kMinimumFrameMs, static_cast<int>(animation->frame_interval_us() / 1000)));
  if (!frames_.empty()) setPixmap(frames_.front());
  return !frames_.empty();
}

void AnimationLabel::play() {
  if (frames_.empty()) return;
  current_ = -1;
  show_next();
  timer_.start();
}

void AnimationLabel::stop() {
  timer_.stop();
}

void AnimationLabel::close_file() {
  stop();
  frames_.clear();
  current_ = -1;
  clear();
}

void AnimationLabel::show_next() {
  if (frames_.empty()) return;
  current_ = (current_ + 1) % static_cast<int>(frames_.size());
  setPixmap(frames_[static_cast<size_t>(current_)]);
}

}  // namespace talvik::orvella
