#include "AutoCompleteCore/overlay/GhostTextGeometry.h"

#include <algorithm>
#include <cmath>

namespace qb::core::ghost {

double clampIndent(double value)
{
    return std::isfinite(value) && value > 0 ? value : 0;
}

double tailIndent(double headIndent)
{
    const double head = clampIndent(headIndent);
    return head <= 4 ? -4 : -head;
}

bool fitsFirstLine(double ghostWidth, bool hasLineBreak, double firstLineIndent, double containerWidth,
                   double headIndent)
{
    if (hasLineBreak)
        return false;
    const double lineWidth = std::max(1.0, containerWidth + tailIndent(headIndent) - clampIndent(firstLineIndent));
    return ghostWidth <= lineWidth + 0.5;
}

double verticalOffset(std::optional<double> resolverOffset, std::optional<double> customLineHeight,
                      double naturalLineHeight, std::optional<double> cursorHeight)
{
    if (resolverOffset && std::isfinite(*resolverOffset) && *resolverOffset != 0)
        return *resolverOffset;
    const bool caretKnown = cursorHeight && *cursorHeight > 0;
    if (customLineHeight && *customLineHeight > naturalLineHeight && !caretKnown) {
        const double diff = *customLineHeight - naturalLineHeight;
        return diff >= 1 ? diff / 2 : 0;
    }
    return 0;
}

double lineSpacing(std::optional<double> customLineHeight, double naturalLineHeight)
{
    if (customLineHeight && std::isfinite(*customLineHeight) && *customLineHeight > naturalLineHeight)
        return *customLineHeight - naturalLineHeight;
    return 0;
}

std::optional<FadeStops> fadeStops(double viewHeight, std::optional<double> clipHeight, bool fadeSuppressed)
{
    const double h = clipHeight && std::isfinite(*clipHeight) ? *clipHeight : viewHeight;
    if (!(h > 15) || !(viewHeight > 0))
        return std::nullopt;
    const double r = std::min(h / viewHeight, 1.0);
    double a = fadeSuppressed ? r - 0.001 : std::max(h - 40, 24.0) / viewHeight;
    // A short clip would put the fade's start below the cut; the cut must hold, so the fade
    // starts no later than the cut.
    a = std::clamp(a, 0.0, r);
    return FadeStops{a, r};
}

} // namespace qb::core::ghost
