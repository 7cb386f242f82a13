#include "AutoCompleteCore/overlay/InlinePlacement.h"

#include <cmath>

namespace qb::core::placement {

QRectF flipped(const QRectF& rect, double primaryHeight)
{
    return QRectF(rect.x(), primaryHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

namespace {

// Closed containment, as a point on a screen's edge belongs to it.
bool contains(const QRectF& r, double px, double py)
{
    return px >= r.left() && px <= r.left() + r.width() && py >= r.top() && py <= r.top() + r.height();
}

} // namespace

std::optional<std::size_t> targetScreen(const std::optional<QRectF>& textArea, double cursorY, double x,
                                        double primaryHeight, const std::vector<QRectF>& screens)
{
    if (screens.empty())
        return std::nullopt;
    if (textArea && textArea->height() > 0) {
        const double cx = textArea->x() + textArea->width() / 2;
        const double cy = primaryHeight - (textArea->y() + textArea->height() / 2);
        for (std::size_t i = 0; i < screens.size(); ++i)
            if (contains(screens[i], cx, cy))
                return i;
    }
    const double px = x + kScreenSearchOffset;
    const double py = primaryHeight - cursorY;
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (contains(screens[i], px, py))
            return i;
    std::size_t best = 0;
    double bestDistance = INFINITY;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const QRectF& s = screens[i];
        const double dx = std::max({s.left() - px, px - (s.left() + s.width()), 0.0});
        const double dy = std::max({s.top() - py, py - (s.top() + s.height()), 0.0});
        const double d = dx * dx + dy * dy;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

std::optional<PanelPlacement> placePanel(const std::optional<QRectF>& textArea, double x, double cursorY, double width,
                                         double lineHeight, const std::vector<QRectF>& screens)
{
    if (!std::isfinite(x) || !std::isfinite(cursorY) || std::abs(x) >= kCoordinateLimit || std::abs(cursorY) >= kCoordinateLimit)
        return std::nullopt;
    if (!std::isfinite(width) || width <= 0 || !std::isfinite(lineHeight))
        return std::nullopt;
    if (screens.empty())
        return std::nullopt;
    const double primaryH = screens.front().height();
    const double top = primaryH - cursorY;
    double clampedTop = top;
    double height = kPanelHeight;
    if (screens.size() >= 2) {
        if (const auto index = targetScreen(textArea, cursorY, x, primaryH, screens)) {
            const QRectF& s = screens[*index];
            const double minY = s.top();
            const double maxY = s.top() + s.height(); // window coordinates: y grows upward
            if (top > maxY)
                clampedTop = maxY;
            else if (top < minY)
                clampedTop = minY + lineHeight;
            const double available = clampedTop - minY;
            height = (lineHeight <= available && available < kPanelHeight) ? available : kPanelHeight;
        }
    }
    PanelPlacement p;
    p.frame = QRectF(x, clampedTop - height, width, height);
    p.unclampedTop = top;
    p.adjusted = clampedTop != top || height != kPanelHeight;
    return p;
}

} // namespace qb::core::placement
