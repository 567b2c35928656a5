// A renderer for the small subset of SVG the utility's icons use: svg with
// viewBox, g, rect (rx), circle, ellipse, line, polyline, polygon and path
// (M, L, H, V, Q, C, Z, absolute and relative), with fill, stroke,
// stroke-width and opacity inherited through groups. Anything else is skipped.
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>

namespace talvik::orvella {

// The picture drawn into a transparent side x side pixmap; a null pixmap when
// the text is not an SVG document.
QPixmap render_svg(const QByteArray& svg, int side);
QPixmap render_svg_file(const QString& path, int side);

}  // namespace talvik::orvella
