#pragma once
// Where the bubble panel goes, as pure functions. Text areas and window bounds arrive in
// accessibility coordinates (origin at the primary screen's top-left, y downward); screens arrive
// as the workspace reports them (global top-left points, primary first); panel frames and visible
// frames come out in window coordinates (origin at the primary screen's bottom-left, y upward).
//
// The panel is the visible bubble plus a transparent 16 pt margin on every side, where the shadow
// draws; the whole panel stays on the visible frame of the screen that overlaps the field most,
// the bubble at least 20 pt inside its top and bottom. The bubble is left-aligned with the field's
// text area, as tall as its content: 4 pt above it (preferred) or 4 pt below it; in a field too
// tall for either, 4 pt below or above the caret's line; a place that covers none of the window's
// chrome (the window outside the field and, in a browser, outside the page the field is in) before
// one that does. A known caret's line is never covered: where no whole bubble fits beside it
// without covering the chrome, the bubble is cut to the room next to the line (the mirror scrolls
// to the caret); in a browser's page, then to the room beside the field inside the page. Without a
// caret, the bubble goes only where it covers neither the window's chrome nor the field (next to
// the field, or just outside the window); where nothing fits there, it is not placed
// (noRoomOffTheChrome). Only where the window is not known, and nothing fits, is it pushed onto the
// visible frame over the field.
#include "Platform/Workspace.h"

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace qb::core::bubble {

inline constexpr double kShadowMargin = 16;
inline constexpr double kFieldGap = 4;
inline constexpr double kVisibleMargin = 20;
inline constexpr double kMinBubbleHeight = 56;
inline constexpr double kAnchorSlack = 24;
inline constexpr double kMinAnchorExtent = 2;
// Moves and width changes at or below this many points are not written.
inline constexpr double kFrameTolerance = 2;
inline constexpr double kCoordinateLimit = 100000;

struct MirrorPlacement {
    QRectF frame;        // panel frame, window coordinates
    bool above = true;
    QRectF visibleFrame; // the chosen screen's, window coordinates
    double anchorTop = 0;    // accessibility y of the text area's top
    double anchorBottom = 0; // and of its bottom
    // The figures of the diagnostics line.
    double spaceAbove = 0;
    double spaceBelow = 0;
    double needed = 0;
    double bubbleHeight = 0;
    // With the caret's line or the page known: how tall the bubble may grow from its edge next to
    // the field or the line without covering that line (or leaving the room it was placed in).
    std::optional<double> room;
    double visibleTop = 0;    // accessibility coordinates
    double visibleBottom = 0;
};

enum class PlacementRefusal { none, invalidCoordinates, noScreen, anchorRejected, noRoomOffTheChrome };

struct PlacementResult {
    std::optional<MirrorPlacement> placement; // absent when refused
    PlacementRefusal refusal = PlacementRefusal::none;
    double primaryHeight = 0; // 0 without screens
};

// The screen whose frame (window coordinates) overlaps `area` most; ties and no overlap at all
// keep the earlier screen. 0 for an empty list.
std::size_t screenByOverlap(const QRectF& area, const std::vector<QRectF>& frames);

// Whether a text area may anchor the bubble: wider and taller than 2 pt, inside the focused
// window grown by 24 pt (when the window's bounds are known and not degenerate), and inside the
// screen grown by 24 pt; touching a grown edge is inside. All in accessibility coordinates.
bool anchorAccepted(const QRectF& textArea, const std::optional<QRectF>& windowBounds, const QRectF& screen);

// `windowSize` is the panel size wanted, margins included; `caretLine` the caret's rectangle (or
// its line's) in accessibility coordinates, when known; `pageBounds` the page a browser shows the
// field in, when known (accessibility coordinates): the window outside it is the browser's chrome,
// the page beside the field is not.
PlacementResult placeMirror(const QRectF& textArea, const QSizeF& windowSize, const std::optional<QRectF>& windowBounds,
                            const std::vector<platform::ScreenInfo>& screens,
                            const std::optional<QRectF>& caretLine = std::nullopt,
                            const std::optional<QRectF>& pageBounds = std::nullopt);

// A new frame for `requested` that keeps the bubble's edge next to the field where it is (the
// bottom when above, the top when below) and grows away from the field; where that would leave
// `visibleFrame`, the whole panel moves back onto it (only a panel taller than the visible frame
// is cut to it, never below 88 pt). Without a visible frame the requested height is used as it
// is. `room` (a placement's) caps the bubble's height, so that growing never covers the caret's
// line. Window coordinates.
QRectF resizedInPlace(const QRectF& current, const QSizeF& requested, bool above, const std::optional<QRectF>& visibleFrame,
                      std::optional<double> room = std::nullopt);

// How a shown bubble answers a field that may have moved, given the edges it was anchored to.
enum class FieldMove {
    place,      // not anchored yet, or moved by up to 120 pt (or further while at most 480 pt tall)
    stayPut,    // both edges within 2 pt: only resize in place
    leftInPlace // a tall text area that jumped: keep the bubble, only resize in place
};
FieldMove classifyFieldMove(const QRectF& textArea, std::optional<double> anchoredTop, std::optional<double> anchoredBottom);

// Whether the panel's frame is written anew: x, y or width differs from `current` by more than
// kFrameTolerance, or the height by a whole point (a shorter panel would cut its content).
bool worthWriting(const QRectF& next, const QRectF& current);

} // namespace qb::core::bubble
