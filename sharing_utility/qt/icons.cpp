#include "sharing_utility/qt/icons.h"

#include "sharing_utility/qt/svg_icon.h"

namespace talvik::orvella {

const int kImageListResources[18] = {138, 141, 140, 144, 149, 148, 139, 142, 147,
                                     145, 151, 152, 154, 153, 159, 158, 157, 156};

namespace {

// Sizes the program icon is drawn at for the window manager.
constexpr int kProgramIconSides[] = {16, 32, 48, 64};

}  // namespace

std::vector<QPixmap> image_list() {
  std::vector<QPixmap> icons;
  for (int resource : kImageListResources) {
    icons.push_back(render_svg_file(QStringLiteral(":/orvella/icons/icon%1.svg").arg(resource), kIconSide));
  }
  return icons;
}

QIcon program_icon() {
  QIcon icon;
  for (int side : kProgramIconSides) icon.addPixmap(render_svg_file(":/orvella/icons/orvella.svg", side));
  return icon;
}

}  // namespace talvik::orvella
