#pragma once
// The program's bundled artwork: the status icon and the named symbols the views ask for
// ("gear", "exclamationmark.triangle.fill", …), each an SVG under <share>/quillbolt/icons. View
// models keep the symbol's name; only the widgets turn a name into pixels here. Main thread (the
// SVG renderer is a GUI object).
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

namespace qb::app {

// "icons/symbols/<name>.svg"; the resource path of a symbol.
QString symbolResource(const QString& name);
// The status icon's artwork ("icons/MenuBarIcon.svg").
inline const QString kStatusIconResource = QStringLiteral("icons/MenuBarIcon.svg");

// Renders the SVG file into a transparent image of `points` × `devicePixelRatio` pixels (the image
// carries that ratio). A null image when the file is missing or not a valid SVG.
QImage renderSvg(const QString& path, QSizeF points, qreal devicePixelRatio);
// renderSvg of a bundled symbol; null when the symbol is not shipped.
QImage renderSymbol(const QString& name, QSizeF points, qreal devicePixelRatio);
// Keeps only the alpha of `image` and fills it with `color`: the monochrome ("template") look of
// the status icon and the menu symbols, coloured for the current theme.
QImage tinted(const QImage& image, const QColor& color);
// An icon of the symbol in `color` at the usual menu and toolbar sizes; a null icon when the symbol
// is not shipped.
QIcon symbolIcon(const QString& name, const QColor& color);

} // namespace qb::app
