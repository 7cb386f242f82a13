#pragma once
// Where the inline panel goes, as pure functions. Caret and text-area rectangles arrive in
// accessibility coordinates (origin at the primary screen's top-left, y downward); panel and
// screen frames are in window coordinates (origin at the primary screen's bottom-left, y upward).
// The panel hangs 120 pt down from the caret's top edge, clamped into its screen when several
// screens exist. Only the panel converts to the toolkit's coordinates (toTopLeft).
#include <QRectF>

#include <optional>
#include <vector>

namespace qb::core::placement {

inline constexpr double kCoordinateLimit = 100000;
inline constexpr double kPanelHeight = 120;
inline constexpr double kScreenSearchOffset = 10;

// (x, y, w, h) <-> (x, H - y - h, w, h): the same formula both ways.
QRectF flipped(const QRectF& rect, double primaryHeight);

// Index of the screen (window coordinates, system order) the panel belongs on.
std::optional<std::size_t> targetScreen(const std::optional<QRectF>& textArea, double cursorY, double x,
                                        double primaryHeight, const std::vector<QRectF>& screens);

struct PanelPlacement {
    QRectF frame;            // window coordinates
    double unclampedTop = 0; // before any screen clamping
    bool adjusted = false;   // the top moved or the height is not 120
};
// Nothing when the coordinates are refused (absurd or not finite) or there is no screen.
std::optional<PanelPlacement> placePanel(const std::optional<QRectF>& textArea, double x, double cursorY, double width,
                                         double lineHeight, const std::vector<QRectF>& screens);

} // namespace qb::core::placement
