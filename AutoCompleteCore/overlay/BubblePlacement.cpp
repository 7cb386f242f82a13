#include "AutoCompleteCore/overlay/BubblePlacement.h"

#include "AutoCompleteCore/overlay/InlinePlacement.h"

#include <algorithm>
#include <cmath>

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
                            const std::vector<platform::ScreenInfo>& screens)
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
    if (p.spaceAbove >= p.needed)
        p.above = true;
    else if (p.spaceBelow >= p.needed)
        p.above = false;
    else
        p.above = p.spaceAbove >= p.spaceBelow;
    p.anchorTop = anchor.top();
    p.anchorBottom = anchor.bottom();

    const double available = p.above ? p.spaceAbove : p.spaceBelow;
    p.bubbleHeight = std::min(std::max(available, kMinBubbleHeight), p.needed);
    const double panelHeight = p.bubbleHeight + 2 * kShadowMargin;
    const double panelWidth = std::min(vf.width() + 2 * kShadowMargin, windowSize.width());

    double x = anchor.left() - kShadowMargin;
    x = std::min(x, vf.right() + kShadowMargin - panelWidth);
    x = std::max(x, vf.left() - kShadowMargin);

    const double topAX = p.above ? anchor.top() - kFieldGap + kShadowMargin - panelHeight
                                 : anchor.bottom() + kFieldGap - kShadowMargin;
    double y = H - topAX - panelHeight;
    const double edge = kVisibleMargin - kShadowMargin; // the panel edge's distance to the visible frame
    if (y + panelHeight > vf.bottom() - edge)
        y = vf.bottom() - edge - panelHeight;
    y = std::max(y, vf.top() + edge);

    p.frame = QRectF(x, y, panelWidth, panelHeight);
    out.placement = p;
    return out;
}

QRectF resizedInPlace(const QRectF& current, const QSizeF& requested, bool above, const std::optional<QRectF>& visibleFrame)
{
    const double edge = kVisibleMargin - kShadowMargin;
    double height = requested.height();
    if (visibleFrame) {
        // Window coordinates: bottom() is the larger y, the visible frame's top edge.
        const double room = above ? (visibleFrame->bottom() - edge) - current.top()
                                  : current.bottom() - (visibleFrame->top() + edge);
        height = std::min(std::max(kMinPanelHeightInPlace, room), requested.height());
    }
    const double y = above ? current.y() : current.y() - (height - current.height());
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

bool differsBeyondTolerance(const QRectF& a, const QRectF& b)
{
    return !(std::abs(a.x() - b.x()) <= kFrameTolerance) || !(std::abs(a.y() - b.y()) <= kFrameTolerance)
        || !(std::abs(a.width() - b.width()) <= kFrameTolerance) || !(std::abs(a.height() - b.height()) <= kFrameTolerance);
}

} // namespace qb::core::bubble
