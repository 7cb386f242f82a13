#pragma once
// The lowest line of text a field draws, found in a capture of the field. An application that
// tells only the caret's line number (no rectangle for any character) gives no place for the
// caret's line; where the caret ends the field's text, that line is the lowest one the field
// draws, and the drawing places it to within its letters' ink.
//
// A pixel is ink when its brightness differs enough from the capture's background (its most
// common brightness), dark text on a light field and light on a dark one. Pixels another window
// shows (outside `shown`) are neither, and neither are columns, fewer than a line is tall, inked
// without a break down more than two and a half lines (a scroll bar or a frame beside the text,
// which would otherwise join every line it passes into one). The line is the lowest run of inked rows, one row of gap
// allowed inside it. A run taller than 1.6 lines is lines drawn touching, split at its thinnest
// row a line or so up from its bottom; where no row there is much thinner than the line (an
// image), nothing is found. A line whose next rows another window shows goes on under it: it is
// taken as a whole line tall. Rectangles are global top-left pixels; the image is a capture of
// `region` at one image pixel per screen pixel. Pure function.
#include <QImage>
#include <QRect>
#include <QRegion>

#include <optional>

namespace qb::core::drawnline {

struct Rows {
    int top = 0;    // first inked row, global
    int bottom = 0; // last inked row, global
    // The rows just under the line are another window's: a line drawn there would not be seen.
    bool coveredBelow = false;
    // From the line above it to this one (top to top), where the line above is drawn within two
    // lines of it.
    std::optional<int> pitch;
};

// `lineHeight`: about how tall a line of the field's text is (above 0).
std::optional<Rows> lowestDrawnLine(const QImage& capture, const QRect& region, double lineHeight,
                                    const std::optional<QRegion>& shown = std::nullopt);

} // namespace qb::core::drawnline
