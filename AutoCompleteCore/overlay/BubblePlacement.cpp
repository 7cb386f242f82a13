#include "AutoCompleteCore/overlay/BubblePlacement.h"

#include "AutoCompleteCore/overlay/InlinePlacement.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace qb::core::bubble {

namespace {

constexpr double kMinPanelHeightInPlace = kMinBubbleHeight + 2 * kShadowMargin;
constexpr double kStillTolerance = 2;
constexpr double kFollowDistance = 120;
constexpr double kTallTextArea = 480;

double overlapArea(const QRectF& a, const QRectF& b)
{
    const double w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return w > 0 && h > 0 ? w * h : 0;
}

// Closed containment in a rectangle grown by `slack`; any NaN fails.
bool insideGrown(const QRectF& inner, const QRectF& outer, double slack)
{
    return inner.left() >= outer.left() - slack && inner.top() >= outer.top() - slack
        && inner.right() <= outer.right() + slack && inner.bottom() <= outer.bottom() + slack;
}

} // namespace

std::size_t screenByOverlap(const QRectF& area, const std::vector<QRectF>& frames)
{
    std::size_t best = 0;
    double bestArea = frames.empty() ? 0 : overlapArea(frames.front(), area);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const double a = overlapArea(frames[i], area);
        if (a > bestArea) {
            best = i;
            bestArea = a;
        }
    }
    return best;
}

bool anchorAccepted(const QRectF& textArea, const std::optional<QRectF>& windowBounds, const QRectF& screen)
{
    if (!(textArea.width() > kMinAnchorExtent) || !(textArea.height() > kMinAnchorExtent))
        return false;
    if (windowBounds && windowBounds->width() > kMinAnchorExtent && windowBounds->height() > kMinAnchorExtent
        && !insideGrown(textArea, *windowBounds, kAnchorSlack))
        return false;
    return insideGrown(textArea, screen, kAnchorSlack);
}

PlacementResult placeMirror(const QRectF& textArea, const QSizeF& windowSize, const std::optional<QRectF>& windowBounds,
                            const std::vector<platform::ScreenInfo>& screens, const std::optional<QRectF>& caretLine,
                            const std::optional<QRectF>& pageBounds)
{
    PlacementResult out;
    if (!(std::abs(textArea.x()) < kCoordinateLimit) || !(std::abs(textArea.y()) < kCoordinateLimit)) {
        out.refusal = PlacementRefusal::invalidCoordinates;
        return out;
    }
    if (screens.empty()) {
        out.refusal = PlacementRefusal::noScreen;
        return out;
    }
    const double H = screens.front().frame.height();
    out.primaryHeight = H;
    std::vector<QRectF> frames;
    frames.reserve(screens.size());
    for (const platform::ScreenInfo& s : screens)
        frames.push_back(placement::flipped(s.frame, H));
    const std::size_t chosen = screenByOverlap(placement::flipped(textArea, H), frames);
    if (!anchorAccepted(textArea, windowBounds, screens[chosen].frame)) {
        out.refusal = PlacementRefusal::anchorRejected;
        return out;
    }
    const QRectF& anchor = textArea;
    const QRectF vf = placement::flipped(screens[chosen].visibleFrame, H);

    MirrorPlacement p;
    p.visibleFrame = vf;
    p.visibleTop = H - vf.bottom();   // window bottom() is the larger y: the visible frame's top
    p.visibleBottom = H - vf.top();
    p.needed = windowSize.height() - 2 * kShadowMargin;
    p.spaceAbove = (anchor.top() - kFieldGap) - (p.visibleTop + kVisibleMargin);
    p.spaceBelow = (p.visibleBottom - kVisibleMargin) - (anchor.bottom() + kFieldGap);
    p.anchorTop = anchor.top();
    p.anchorBottom = anchor.bottom();

    // The bubble is whole: as tall as its content wherever the visible frame can hold it, so the
    // mirror's caret line (scrolled into the content's viewport) is on screen. Only content taller
    // than the whole visible frame is cut to it.
    const double lowest = p.visibleTop + kVisibleMargin;
    const double highest = p.visibleBottom - kVisibleMargin;
    p.bubbleHeight = std::min(p.needed, std::max(highest - lowest, kMinBubbleHeight));
    const double h = p.bubbleHeight;
    // The panel, shadow margin included, stays on the visible frame: what it draws outside the
    // bubble is on the screen too.
    const double panelWidth = std::min(vf.width(), windowSize.width());
    double x = anchor.left() - kShadowMargin;
    x = std::min(x, vf.right() - panelWidth);
    x = std::max(x, vf.left());

    // Where the bubble's top edge may go (accessibility y), in order of preference: next to the
    // field, then next to the caret's line inside a field too tall for either, or, where the caret
    // cannot be placed, just outside the window (an editor with no room below it: the room above
    // its text is the window's menu and toolbars); each one whole on the visible frame. The first
    // that covers none of the window's own chrome (the window outside the field: menus, toolbars,
    // other controls) wins; then the bubble next to the caret's line inside the field, as tall as
    // the room there allows; then the first that fits. A placed caret's line is never covered.
    struct Spot {
        double top;
        double height;
        bool above;
        std::optional<double> room; // how tall the bubble may grow here without covering the caret's line
    };
    std::vector<Spot> spots{{anchor.top() - kFieldGap - h, h, true, std::nullopt},
                            {anchor.bottom() + kFieldGap, h, false, std::nullopt}};
    const bool windowKnown =
        windowBounds && windowBounds->width() > kMinAnchorExtent && windowBounds->height() > kMinAnchorExtent;
    // A browser's page around the field: the window outside it is the browser's own bars, the
    // page beside the field is free to cover. Its edges bound the room beside the field.
    const std::optional<QRectF> page = windowKnown && pageBounds && pageBounds->width() > kMinAnchorExtent
            && pageBounds->height() > kMinAnchorExtent && insideGrown(anchor, *pageBounds, kAnchorSlack)
        ? std::optional<QRectF>(pageBounds->intersected(*windowBounds))
        : std::nullopt;
    const double pageTop = page ? std::max(lowest, page->top()) : lowest;
    const double pageBottom = page ? std::min(highest, page->bottom()) : highest;
    const bool caretPlaced = caretLine && std::isfinite(caretLine->top()) && std::isfinite(caretLine->bottom())
        && caretLine->height() > 0 && caretLine->top() >= anchor.top() - kAnchorSlack
        && caretLine->bottom() <= anchor.bottom() + kAnchorSlack;
    // The room beside the caret's line between `top` and `bottom` (accessibility y).
    const auto roomBelowCaret = [&](double bottom) { return bottom - (caretLine->bottom() + kFieldGap); };
    const auto roomAboveCaret = [&](double top) { return (caretLine->top() - kFieldGap) - top; };
    if (caretPlaced || page) {
        spots[0].room = spots[0].top + h - pageTop;
        spots[1].room = pageBottom - spots[1].top;
    }
    if (caretPlaced) {
        spots.push_back({caretLine->bottom() + kFieldGap, h, false, roomBelowCaret(std::min(highest, anchor.bottom()))});
        spots.push_back({caretLine->top() - kFieldGap - h, h, true, roomAboveCaret(std::max(lowest, anchor.top()))});
    } else if (windowKnown) {
        spots.push_back({windowBounds->top() - kFieldGap - h, h, true, std::nullopt});
        spots.push_back({windowBounds->bottom() + kFieldGap, h, false, std::nullopt});
    }
    const auto fits = [&](const Spot& s) { return s.top >= lowest && s.top + s.height <= highest; };
    const auto coversCaret = [&](const Spot& s) {
        return caretPlaced && s.top < caretLine->bottom() && s.top + s.height > caretLine->top();
    };
    const auto coversChrome = [&](const Spot& s) {
        if (!windowKnown)
            return false;
        const QRectF bubbleRect(x + kShadowMargin, s.top, panelWidth - 2 * kShadowMargin, s.height);
        const QRectF covered = bubbleRect.intersected(*windowBounds);
        return !covered.isEmpty() && !insideGrown(covered, anchor, 1) && !(page && insideGrown(covered, *page, 1));
    };
    // The bubble next to the caret's line between `top` and `bottom`, cut to the room there (on
    // the side with more of it), never shorter than the minimum unless its content is.
    const auto besideCaret = [&](double top, double bottom) -> std::optional<Spot> {
        const double below = roomBelowCaret(bottom);
        const double above = roomAboveCaret(top);
        const double least = std::min(h, kMinBubbleHeight);
        if (below >= above && below >= least)
            return Spot{caretLine->bottom() + kFieldGap, std::min(h, below), false, below};
        if (above > below && above >= least) {
            const double height = std::min(h, above);
            return Spot{caretLine->top() - kFieldGap - height, height, true, above};
        }
        return std::nullopt;
    };
    // The bubble next to the field inside the page, cut to the room there (on the side with more
    // of it), never shorter than the minimum unless its content is: off the browser's bars.
    const auto besideFieldInPage = [&]() -> std::optional<Spot> {
        const double above = (anchor.top() - kFieldGap) - pageTop;
        const double below = pageBottom - (anchor.bottom() + kFieldGap);
        const double least = std::min(h, kMinBubbleHeight);
        if (below >= above && below >= least)
            return Spot{anchor.bottom() + kFieldGap, std::min(h, below), false, below};
        if (above > below && above >= least) {
            const double height = std::min(h, above);
            return Spot{anchor.top() - kFieldGap - height, height, true, above};
        }
        return std::nullopt;
    };
    std::optional<Spot> spot;
    for (const Spot& s : spots)
        if (!spot && fits(s) && !coversChrome(s) && !coversCaret(s))
            spot = s;
    if (!spot && caretPlaced)
        spot = besideCaret(std::max(lowest, anchor.top()), std::min(highest, anchor.bottom()));
    if (!spot && page)
        spot = besideFieldInPage();
    // Without the caret's line, the window's chrome is no place for the bubble, and neither is
    // the field (the bubble could stand over the very words being typed): where the window is
    // known and no place off both fits, nothing is placed.
    if (!spot && !caretPlaced && windowKnown) {
        out.refusal = PlacementRefusal::noRoomOffTheChrome;
        return out;
    }
    for (const Spot& s : spots)
        if (!spot && fits(s) && !coversCaret(s))
            spot = s;
    if (!spot && caretPlaced)
        spot = besideCaret(lowest, highest);
    if (!spot) {
        // Neither side of the field has the room: the side with more of it (above on a tie), the
        // whole bubble pushed inside the visible frame over the field.
        spot = p.spaceAbove >= p.spaceBelow ? spots[0] : spots[1];
        spot->top = std::clamp(spot->top, lowest, std::max(lowest, highest - h));
        spot->room.reset();
    }
    p.above = spot->above;
    p.bubbleHeight = spot->height;
    p.room = spot->room ? std::optional<double>(std::max(*spot->room, spot->height)) : std::nullopt;
    const double panelHeight = spot->height + 2 * kShadowMargin;

    const double topAX = spot->top - kShadowMargin;
    double y = H - topAX - panelHeight;
    const double edge = kVisibleMargin - kShadowMargin; // the panel edge's distance to the visible frame
    if (y + panelHeight > vf.bottom() - edge)
        y = vf.bottom() - edge - panelHeight;
    y = std::max(y, vf.top() + edge);

    p.frame = QRectF(x, y, panelWidth, panelHeight);
    out.placement = p;
    return out;
}

QRectF resizedInPlace(const QRectF& current, const QSizeF& requested, bool above, const std::optional<QRectF>& visibleFrame,
                      std::optional<double> room)
{
    const double edge = kVisibleMargin - kShadowMargin;
    double height = room ? std::min(requested.height(), *room + 2 * kShadowMargin) : requested.height();
    double y = above ? current.y() : current.y() - (height - current.height());
    if (visibleFrame) {
        // Window coordinates: bottom() is the larger y, the visible frame's top edge. The bubble
        // stays whole: where growing away from the field would leave the visible frame, it moves
        // back onto it (over the field) instead of being cut.
        height = std::min(height, std::max(kMinPanelHeightInPlace, visibleFrame->height() - 2 * edge));
        y = above ? current.y() : current.y() - (height - current.height());
        if (y + height > visibleFrame->bottom() - edge)
            y = visibleFrame->bottom() - edge - height;
        y = std::max(y, visibleFrame->top() + edge);
    }
    return QRectF(current.x(), y, requested.width(), height);
}

FieldMove classifyFieldMove(const QRectF& textArea, std::optional<double> anchoredTop, std::optional<double> anchoredBottom)
{
    if (!anchoredTop || !anchoredBottom)
        return FieldMove::place;
    const double dTop = std::abs(textArea.top() - *anchoredTop);
    const double dBottom = std::abs(textArea.bottom() - *anchoredBottom);
    if (dTop <= kStillTolerance && dBottom <= kStillTolerance)
        return FieldMove::stayPut;
    if (dTop <= kFollowDistance && dBottom <= kFollowDistance)
        return FieldMove::place;
    return textArea.height() <= kTallTextArea ? FieldMove::place : FieldMove::leftInPlace;
}

bool worthWriting(const QRectF& next, const QRectF& current)
{
    // The panel's height is its content's: a frame a point or two short cuts the mirror's last
    // line, so any change of whole points in it is written.
    return !(std::abs(next.x() - current.x()) <= kFrameTolerance) || !(std::abs(next.y() - current.y()) <= kFrameTolerance)
        || !(std::abs(next.width() - current.width()) <= kFrameTolerance)
        || std::lround(next.height()) != std::lround(current.height());
}

} // namespace qb::core::bubble
