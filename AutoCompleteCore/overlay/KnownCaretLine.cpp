#include "AutoCompleteCore/overlay/KnownCaretLine.h"

#include "Base/text/Graphemes.h"

#include <algorithm>
#include <cmath>

namespace qb::core::bubble {

namespace {

// Moves of the field's text area at or below this many points leave it the same field.
constexpr double kSameArea = 2;

bool isBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029);
}

// The text before the caret split after its last line break.
std::optional<std::pair<QString, QString>> splitAtCaretLine(const QString& text, qsizetype caret)
{
    if (caret < 0 || caret > base::text::graphemeCount(text))
        return std::nullopt;
    const QString before = base::text::graphemePrefix(text, caret);
    qsizetype start = before.size();
    while (start > 0 && !isBreak(before.at(start - 1)))
        --start;
    return std::pair(before.left(start), before.mid(start));
}

bool sameField(const KnownCaretLine::Field& a, const KnownCaretLine::Field& b)
{
    return a.pid == b.pid && std::abs(a.textArea.left() - b.textArea.left()) <= kSameArea
        && std::abs(a.textArea.top() - b.textArea.top()) <= kSameArea
        && std::abs(a.textArea.width() - b.textArea.width()) <= kSameArea
        && std::abs(a.textArea.height() - b.textArea.height()) <= kSameArea;
}

} // namespace

bool KnownCaretLine::nextLineOf(const Seen& seen, const QString& linesBefore)
{
    if (linesBefore.size() <= seen.linesBefore.size() || !linesBefore.startsWith(seen.linesBefore))
        return false;
    const QStringView added = QStringView(linesBefore).mid(seen.linesBefore.size());
    if (!added.startsWith(seen.lineToCaret))
        return false;
    const QStringView rest = added.mid(seen.lineToCaret.size());
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < rest.size(); ++i)
        if (isBreak(rest[i]) && !(rest[i] == QLatin1Char('\r') && i + 1 < rest.size() && rest[i + 1] == QLatin1Char('\n')))
            ++breaks;
    return breaks == 1;
}

void KnownCaretLine::remember(const Field& field, const QString& text, qsizetype caret, const QRectF& line)
{
    const auto split = splitAtCaretLine(text, caret);
    if (!split || !(line.height() > 0) || !std::isfinite(line.top()) || !std::isfinite(line.bottom())) {
        m_seen.reset();
        return;
    }
    if (!m_seen || !sameField(m_seen->field, field)) {
        m_pitch.reset();
    } else if (nextLineOf(*m_seen, split->first)) {
        // The caret a line down: the field's line pitch, where it is a plausible one.
        const double pitch = line.top() - m_seen->line.top();
        if (pitch >= 0.5 * m_seen->line.height() && pitch <= 3 * std::max(line.height(), m_seen->line.height()))
            m_pitch = pitch;
    }
    m_seen = Seen{field, split->first, split->second, line};
}

std::optional<QRectF> KnownCaretLine::recall(const Field& field, const QString& text, qsizetype caret) const
{
    if (!m_seen || !sameField(m_seen->field, field))
        return std::nullopt;
    const auto split = splitAtCaretLine(text, caret);
    if (!split)
        return std::nullopt;
    if (split->first == m_seen->linesBefore)
        return m_seen->line;
    if (!nextLineOf(*m_seen, split->first))
        return std::nullopt;
    const QRectF& last = m_seen->line;
    double bottom = last.bottom() + 2 * last.height();
    if (m_pitch)
        bottom = std::max(bottom, last.top() + 2 * *m_pitch);
    return QRectF(last.x(), last.bottom() + 1, last.width(), bottom - last.bottom() - 1);
}

} // namespace qb::core::bubble
