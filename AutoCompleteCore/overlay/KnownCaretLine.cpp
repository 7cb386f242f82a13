#include "AutoCompleteCore/overlay/KnownCaretLine.h"

#include "Base/text/Graphemes.h"

#include <cmath>

namespace qb::core::bubble {

namespace {

// Moves of the field's text area at or below this many points leave it the same field.
constexpr double kSameArea = 2;
constexpr double kNextLineRoom = 1.5;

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

void KnownCaretLine::remember(const Field& field, const QString& text, qsizetype caret, const QRectF& line)
{
    const auto split = splitAtCaretLine(text, caret);
    if (!split || !(line.height() > 0) || !std::isfinite(line.top()) || !std::isfinite(line.bottom())) {
        m_seen.reset();
        return;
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
    const auto& [linesBefore, lineToCaret] = *split;
    if (linesBefore == m_seen->linesBefore)
        return m_seen->line;
    // One line break more, right after the line remembered (and what was typed on it since).
    if (linesBefore.size() <= m_seen->linesBefore.size() || !linesBefore.startsWith(m_seen->linesBefore))
        return std::nullopt;
    const QStringView added = QStringView(linesBefore).mid(m_seen->linesBefore.size());
    if (!added.startsWith(m_seen->lineToCaret))
        return std::nullopt;
    const QStringView rest = added.mid(m_seen->lineToCaret.size());
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < rest.size(); ++i)
        if (isBreak(rest[i]) && !(rest[i] == QLatin1Char('\r') && i + 1 < rest.size() && rest[i + 1] == QLatin1Char('\n')))
            ++breaks;
    if (breaks != 1)
        return std::nullopt;
    const QRectF& last = m_seen->line;
    return QRectF(last.x(), last.top(), last.width(), last.height() + std::ceil(kNextLineRoom * last.height()));
}

} // namespace qb::core::bubble
