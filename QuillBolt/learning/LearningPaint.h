#pragma once
// Drawing shared by the learning screens: the three-bar strength meter, the accent colour that
// turns grey in an inactive window, and the few small glyphs the screens draw themselves. Main
// thread only.
#include "QuillBolt/learning/LearnedPhrasesSheetModel.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPalette>

namespace qb::app {

// The accent colour, or the system grey while the window is inactive.
QColor accentColor(const QPalette& palette, bool windowActive);
QColor secondaryColor(const QPalette& palette);
QColor tertiaryColor(const QPalette& palette);
QColor withAlpha(QColor c, qreal alpha);

struct StrengthMeter {
    static constexpr qreal barWidth = 3;
    static constexpr qreal spacing = 2;
    static constexpr qreal height = 10;
    static constexpr qreal barHeights[3] = {4, 7, 10};
    static constexpr qreal width = 3 * barWidth + 2 * spacing;

    static QColor filledColor(const QPalette& palette, bool isOffered, bool windowActive);
    static QColor emptyColor(const QPalette& palette, bool isOffered, bool windowActive);
    // Draws the meter with its bottom-left corner at `bottomLeft`.
    static void paint(QPainter& painter, QPointF bottomLeft, PhraseStrength strength, bool isOffered, bool windowActive,
                      const QPalette& palette);
};

enum class LearningGlyph {
    magnifyingGlass, clearSearch, filter, filterFilled, chevronRight, brain, textAppend, quoteBubble, personCard, book
};
// The glyph in `color`, `size` points square.
QIcon learningGlyph(LearningGlyph glyph, const QColor& color, int size);
void paintLearningGlyph(QPainter& painter, LearningGlyph glyph, const QRectF& rect, const QColor& color);

} // namespace qb::app
