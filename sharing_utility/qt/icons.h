// The scanner view's image list (18 icons of 32 x 32 in the order of the icon
// states) and the program icon, drawn from the SVG resources.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <vector>

namespace talvik::orvella {

inline constexpr int kIconSide = 32;

// Resource numbers of the image list, positions 0 to 17.
extern const int kImageListResources[18];

std::vector<QPixmap> image_list();
// An item's picture: its image with the default scanner's emblem (a tick in
// a green disc, top right) and the lock of a password-protected share
// (bottom left) drawn over it.
QPixmap with_emblems(const QPixmap& image, bool default_scanner, bool locked);
QIcon program_icon();

}  // namespace talvik::orvella
