#pragma once
// The caret's line last placed in a field, for the snapshots that cannot place it. A busy
// application may answer no line number, or the screen may show no line where one is looked for;
// the bubble then keeps beside the line the caret was last seen on, where the text says the caret
// is still on it (nothing before the caret's line changed: it typed on along it), or just below
// it (one line break more after it: the user began a new line). Anything else (another field,
// the text before the line edited, more lines) recalls nothing: no place is guessed.
//
// A line begun since runs from just under the last line down twice that line's height, or two
// line pitches from the last line's top where the field was seen to move the caret a line down
// (the pitch), whichever is lower: a line's ink may be shorter than its line, and the bubble
// beside it keeps off it. A line the field wrapped softly since is not told apart from the one
// remembered. Rectangles are global top-left points; caret positions are characters (grapheme
// clusters). Not thread-safe.
#include <QRectF>
#include <QString>

#include <optional>

namespace qb::core::bubble {

class KnownCaretLine {
public:
    struct Field {
        qint32 pid = 0;
        QRectF textArea;
    };

    // The caret's line as placed in `field` with `text` and the caret at `caret`.
    void remember(const Field& field, const QString& text, qsizetype caret, const QRectF& line);
    // Where the caret's line is now, from the one remembered; none where the text does not say.
    std::optional<QRectF> recall(const Field& field, const QString& text, qsizetype caret) const;
    void forget()
    {
        m_seen.reset();
        m_pitch.reset();
    }

private:
    struct Seen {
        Field field;
        QString linesBefore; // the text before the caret's line, its line break included
        QString lineToCaret; // the caret's line up to the caret
        QRectF line;
    };
    // Whether `linesBefore` (the text before the caret's line now) is what `seen` had before its
    // caret's line, that line up to its caret, anything typed on it since and one line break.
    static bool nextLineOf(const Seen& seen, const QString& linesBefore);
    std::optional<Seen> m_seen;
    std::optional<double> m_pitch;
};

} // namespace qb::core::bubble
