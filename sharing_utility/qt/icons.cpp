#include "sharing_utility/qt/icons.h"

#include <QPainter>
#include <QPainterPath>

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

QPixmap with_emblems(const QPixmap& image, bool default_scanner, bool locked) {
  if (!default_scanner && !locked) return image;
  QPixmap out = image;
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal unit = out.width() / static_cast<qreal>(out.devicePixelRatio()) / kIconSide;
  painter.scale(unit, unit);
  if (default_scanner) {
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor(0x1a, 0x7f, 0x37));
    painter.drawEllipse(QRectF(18.5, 0.5, 13, 13));
    painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF tick[] = {{21.5, 7.0}, {24.0, 9.8}, {28.5, 4.0}};
    painter.drawPolyline(tick, 3);
  }
  if (locked) {
    painter.setPen(QPen(QColor(0x40, 0x30, 0x00), 2.0));
    painter.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(3.5, 23);
    shackle.lineTo(3.5, 20);
    shackle.arcTo(QRectF(3.5, 16.5, 7, 7), 180, -180);
    shackle.lineTo(10.5, 23);
    painter.drawPath(shackle);
    painter.setPen(QPen(QColor(0x40, 0x30, 0x00), 1.0));
    painter.setBrush(QColor(0xe0, 0xb0, 0x10));
    painter.drawRoundedRect(QRectF(1.5, 22.5, 11, 9), 1.5, 1.5);
    painter.setBrush(QColor(0x40, 0x30, 0x00));
    painter.drawEllipse(QRectF(6, 25, 2, 2));
  }
  return out;
}

QIcon program_icon() {
  QIcon icon;
  for (int side : kProgramIconSides) icon.addPixmap(render_svg_file(":/orvella/icons/orvella.svg", side));
  return icon;
}

}  // namespace talvik::orvella
