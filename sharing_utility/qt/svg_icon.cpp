/*
 * Draws a small subset of SVG into a square transparent pixmap by streaming the XML once and
 * painting each shape element as it is read. A stack of Style values follows the element nesting,
 * so each element inherits its parent's fill, stroke and opacity. The root must be an svg element,
 * whose viewBox or width sets the scale to the requested side. Rectangles, circles, ellipses,
 * lines, polylines, polygons and a subset of path commands become QPainterPaths that are filled
 * and stroked in document order. Any XML error or a missing svg root gives a null pixmap instead.
 */
#include "sharing_utility/qt/svg_icon.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <vector>

namespace talvik::orvella {

namespace {

// The defaults are a black fill, no stroke, a stroke width of 1 and full opacity.
struct Style {
  QColor fill = Qt::black;
  QColor stroke = Qt::transparent;
  double stroke_width = 1.0;
  double opacity = 1.0;
};

// An empty or unparseable value keeps the inherited colour, and "none" gives a transparent colour,
// which later means no pen or no brush.
QColor parse_colour(const QString& text, const QColor& inherited) {
  if (text.isEmpty()) return inherited;
  if (text == QLatin1String("none")) return Qt::transparent;
  const QColor colour = QColor::fromString(text);
  return colour.isValid() ? colour : inherited;
}

// A stroke-width replaces the parent's width, while opacity multiplies, so a parent at 0.5 and an
// element at 0.4 paint at 0.2.
Style style_of(const QXmlStreamAttributes& attributes, const Style& parent) {
  Style style = parent;
  style.fill = parse_colour(attributes.value("fill").toString(), parent.fill);
  style.stroke = parse_colour(attributes.value("stroke").toString(), parent.stroke);
  if (attributes.hasAttribute("stroke-width"))
    style.stroke_width = attributes.value("stroke-width").toDouble();
  if (attributes.hasAttribute("opacity"))
    style.opacity = parent.opacity * attributes.value("opacity").toDouble();
  return style;
}

// A missing or non-numeric attribute reads as 0.
double number(const QXmlStreamAttributes& attributes, const char* name) {
  return attributes.value(name).toDouble();
}

// Any separators are allowed between numbers, so "10,20 -5.5e1" gives 10, 20 and -55, and "1-2"
// gives 1 and -2.
std::vector<double> numbers_in(const QString& text) {
  static const QRegularExpression kNumber(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)");
  std::vector<double> values;
  for (auto it = kNumber.globalMatch(text); it.hasNext();) values.push_back(it.next().captured().toDouble());
  return values;
}

QPainterPath points_path(const QString& points, bool close) {
  const auto values = numbers_in(points);
  QPainterPath path;
  // Numbers are taken in pairs and an odd last number is dropped, so "0,0 10,0 10,10" moves to
  // (0,0) and draws lines to (10,0) and (10,10).
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    if (i == 0) {
      path.moveTo(values[0], values[1]);
    } else {
      path.lineTo(values[i], values[i + 1]);
    }
  }
  if (close) path.closeSubpath();
  return path;
}

// Path data: commands with their numbers; repeated coordinates repeat the command.
QPainterPath path_data(const QString& d) {
  // Each command letter gets the numbers written before the next letter; numbers before the first
  // letter are ignored. The letter e is not a command, so exponents stay with their number.
  static const QRegularExpression kCommand("[MmLlHhVvQqCcZz]");
  QPainterPath path;
  QPointF current;
  int at = 0;
  auto it = kCommand.globalMatch(d);
  std::vector<std::pair<QChar, std::vector<double>>> commands;
  while (it.hasNext()) {
    const auto match = it.next();
    if (!commands.empty()) commands.back().second = numbers_in(d.mid(at, match.capturedStart() - at));
    commands.push_back({match.captured().at(0), {}});
    at = match.capturedEnd();
  }
  if (!commands.empty()) commands.back().second = numbers_in(d.mid(at));
  for (const auto& [command, v] : commands) {
    const bool relative = command.isLower();
    const QPointF base = relative ? current : QPointF();
    const char c = command.toUpper().toLatin1();
    size_t i = 0;
    auto point = [&](size_t k) { return base + QPointF(v[k], v[k + 1]); };
    switch (c) {
      case 'M':
      case 'L':
        for (; i + 1 < v.size(); i += 2) {
          current = point(i);
          // Only the first pair of an M moves; its further pairs draw lines.
          if (c == 'M' && i == 0) {
            path.moveTo(current);
          } else {
            path.lineTo(current);
          }
        }
        break;
      case 'H':
        // The base is the origin for H and the current point for h.
        for (; i < v.size(); ++i) path.lineTo(current = QPointF(base.x() + v[i], current.y()));
        break;
      case 'V':
        for (; i < v.size(); ++i)
          path.lineTo(current = QPointF(current.x(), (relative ? current.y() : 0) + v[i]));
        break;
      case 'Q':
        // Q takes four numbers per segment (control point, then end point) and C takes six; any
        // shorter remainder is skipped.
        for (; i + 3 < v.size(); i += 4) path.quadTo(point(i), current = point(i + 2));
        break;
      case 'C':
        for (; i + 5 < v.size(); i += 6) path.cubicTo(point(i), point(i + 2), current = point(i + 4));
        break;
      case 'Z':
        path.closeSubpath();
        // The current point becomes the path's position after the subpath is closed, so a later
        // relative command starts from there.
        current = path.currentPosition();
        break;
    }
  }
  return path;
}

void paint(QPainter& painter, const QPainterPath& shape, const Style& style) {
  painter.setOpacity(style.opacity);
  // A fully transparent stroke or fill, such as "none", draws no outline or no interior.
  QPen pen(style.stroke.alpha() == 0 ? QPen(Qt::NoPen) : QPen(style.stroke, style.stroke_width));
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(style.fill.alpha() == 0 ? QBrush(Qt::NoBrush) : QBrush(style.fill));
  painter.drawPath(shape);
}

// The shape of one element; empty for elements that draw nothing.
QPainterPath shape_of(const QStringView name, const QXmlStreamAttributes& a) {
  QPainterPath shape;
  if (name == QLatin1String("rect")) {
    const double rx = number(a, "rx");
    // When ry is missing it takes the value of rx, and rx 0 gives square corners.
    shape.addRoundedRect(number(a, "x"), number(a, "y"), number(a, "width"), number(a, "height"), rx,
                         a.hasAttribute("ry") ? number(a, "ry") : rx);
  } else if (name == QLatin1String("circle")) {
    const double r = number(a, "r");
    shape.addEllipse(QPointF(number(a, "cx"), number(a, "cy")), r, r);
  } else if (name == QLatin1String("ellipse")) {
    shape.addEllipse(QPointF(number(a, "cx"), number(a, "cy")), number(a, "rx"), number(a, "ry"));
  } else if (name == QLatin1String("line")) {
    shape.moveTo(number(a, "x1"), number(a, "y1"));
    shape.lineTo(number(a, "x2"), number(a, "y2"));
  } else if (name == QLatin1String("polyline") || name == QLatin1String("polygon")) {
    shape = points_path(a.value("points").toString(), name == QLatin1String("polygon"));
  } else if (name == QLatin1String("path")) {
    shape = path_data(a.value("d").toString());
  }
  return shape;
}

}  // namespace

QPixmap render_svg(const QByteArray& svg, int side) {
  QXmlStreamReader reader(svg);
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The bottom entry holds the defaults and is never popped, so unbalanced end elements cannot
  // empty the stack.
  std::vector<Style> styles{Style{}};
  bool seen_root = false;
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::EndElement) {
      if (styles.size() > 1) styles.pop_back();
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    const auto attributes = reader.attributes();
    const Style style = style_of(attributes, styles.back());
    // A style is pushed for every start element, the root and unknown elements included, so that
    // each end element pops its own entry.
    styles.push_back(style);
    if (!seen_root) {
      // Anything but svg as the first element gives a null pixmap.
      if (reader.name() != QLatin1String("svg")) return {};
      seen_root = true;
      const auto box = numbers_in(attributes.value("viewBox").toString());
      if (box.size() == 4 && box[2] > 0 && box[3] > 0) {
        // With viewBox "0 0 24 24" and side 48 the scale is 2; the translation that follows is in
        // view units and moves the box's origin to the pixmap's corner.
        painter.scale(side / box[2], side / box[3]);
        painter.translate(-box[0], -box[1]);
      } else {
        const double width = number(attributes, "width");
        // Without a usable viewBox only width sets a uniform scale, and without a width one user
        // unit is one pixel.
        if (width > 0) painter.scale(side / width, side / width);
      }
      continue;
    }
    const QPainterPath shape = shape_of(reader.name(), attributes);
    // Elements that draw nothing, such as groups, still pass their style on to their children.
    if (!shape.isEmpty()) paint(painter, shape, style);
  }
  // A parse error found after painting has begun still discards the pixmap.
  if (reader.hasError() || !seen_root) return {};
  return pixmap;
}

QPixmap render_svg_file(const QString& path, int side) {
  QFile file(path);
  // A file that cannot be opened gives a null pixmap.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return render_svg(file.readAll(), side);
}

}  // namespace talvik::orvella
