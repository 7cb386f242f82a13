#pragma once
// The simulated desktop's text layout: every character (grapheme cluster) advances by the same
// width, lines break only at line feeds, and lines are stacked at a fixed pitch. Tests use it to
// compute the geometry a simulated field reports. Offsets are UTF-16 units.
#include "Platform/AccessibilityTypes.h"

#include <QRectF>
#include <QString>

namespace qb::platform::sim {

struct SimTextLayout {
    QRectF frame;            // the field's frame, global top-left points
    double fontSize = 13;
    double leftInset = 4;    // from the frame's left edge to the first character
    double topInset = 3;     // from the frame's top edge to the first line

    double characterWidth() const { return fontSize * 0.6; }
    double lineHeight() const { return fontSize + 4; }

    // Line containing UTF-16 offset `offset` (an offset right after a line feed is on the next
    // line). Offsets are clamped to the text.
    int lineForIndex(const QString& text, qint64 offset) const;
    // The range of line `line` including its line feed; nothing past the last line.
    std::optional<TextRange> rangeForLine(const QString& text, int line) const;
    int lineCount(const QString& text) const;
    // Left edge of the character starting at `offset` (or of the caret there).
    QPointF originOfOffset(const QString& text, qint64 offset) const;
    // Bounding box of the characters in `range` (clamped to the text). An empty range gives a
    // zero-width box at its location; a line feed occupies one character cell at its line's end.
    QRectF boundsForRange(const QString& text, TextRange range) const;
    // The caret drawn at `offset`: 2 pt wide, centred on the character boundary, one line high.
    QRectF caretRect(const QString& text, qint64 offset) const;
};

} // namespace qb::platform::sim
