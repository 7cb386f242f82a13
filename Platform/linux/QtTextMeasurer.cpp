#include "Platform/linux/QtTextMeasurer.h"

#include <QFont>
#include <QFontMetricsF>

#include <cmath>

namespace qb::platform {

double QtTextMeasurer::width(const QString& text, const FontDescription& font) const
{
    if (text.isEmpty() || !(font.pointSize > 0) || !std::isfinite(font.pointSize))
        return 0;
    QFont f(font.familyName.value_or(font.name));
    // Measure at a large integral pixel size and scale: pixel sizes are integers in Qt, and the
    // advance of one line scales linearly with the size.
    constexpr int kReferencePixels = 100;
    f.setPixelSize(kReferencePixels);
    f.setBold(font.isBold);
    f.setItalic(font.isItalic);
    f.setKerning(true);
    return QFontMetricsF(f).horizontalAdvance(text) * font.pointSize / kReferencePixels;
}

} // namespace qb::platform
