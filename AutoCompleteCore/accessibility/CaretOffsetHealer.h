#pragma once
// Corrects the caret offset that web-based text views report a moment late after a line break:
// the text already holds the new line while the selection still points before it (soft-break
// lag) or back at 0 (block-reset shape). Each reading is compared with the previous one of the
// same element; in those two shapes the end of the edit replaces the reported offset, and a
// healed offset stays put while identical readings repeat. Any doubt returns the reported offset.
//
// Offsets count characters (grapheme clusters). A value owned by the field snapshot builder and
// updated in place; main thread; not shared.
#include "Platform/AccessibilityTypes.h"

#include <QRectF>
#include <QString>

#include <optional>

namespace qb::core {

class CaretOffsetHealer {
public:
    struct Sample {
        platform::AccessibilityElement element;
        QString text;
        qint64 reported = 0;
        qint64 healed = 0;
        std::optional<QRectF> cursorRect;
    };

    // Texts longer than this are never healed: the comparison walks the whole text.
    static constexpr qsizetype maxHealedCharacters = 20'000;
    // A repeated reading whose caret moved less than this (pt, in x and in y) is the same caret.
    static constexpr double stillCaretTolerance = 2.0;

    // The offset to use for this reading; replaces the previous sample. `skip` (a selection is
    // present) always answers the reported offset.
    qint64 heal(const platform::AccessibilityElement& element, qint64 reported, const QString& text,
                const std::optional<QRectF>& cursorRect, bool skip);

    // Where the edit from `oldText` to `newText` ends, as a character offset in `newText`
    // (k + m for m characters inserted at k; k for a deletion at k); nothing for equal texts.
    static std::optional<qint64> editEndOffset(const QString& oldText, const QString& newText);
    // U+000A characters among the first `n` characters of `text`.
    static qint64 lineFeedCount(const QString& text, qint64 n);

    const std::optional<Sample>& previous() const { return m_previous; }
    void reset() { m_previous.reset(); }

private:
    qint64 fresh(const platform::AccessibilityElement& element, const QString& text, qint64 reported,
                 const std::optional<QRectF>& cursorRect);

    std::optional<Sample> m_previous;
};

} // namespace qb::core
