#include "AutoCompleteCore/accessibility/CaretOffsetHealer.h"

#include "Base/log/Logger.h"
#include "Base/text/Canonical.h"
#include "Base/text/Graphemes.h"

#include <cmath>

namespace qb::core {

using base::Logger;

namespace {
const QString kLineFeed = QStringLiteral("\n");
} // namespace

qint64 CaretOffsetHealer::fresh(const platform::AccessibilityElement& element, const QString& text, qint64 reported,
                                const std::optional<QRectF>& cursorRect)
{
    m_previous = Sample{element, text, reported, reported, cursorRect};
    return reported;
}

std::optional<qint64> CaretOffsetHealer::editEndOffset(const QString& oldText, const QString& newText)
{
    // Characters compare canonically, as the field's own text comparison does.
    const QStringList a = base::text::graphemeList(base::text::nfc(oldText));
    const QStringList b = base::text::graphemeList(base::text::nfc(newText));
    if (a == b)
        return std::nullopt;
    qsizetype prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    return qint64(b.size() - suffix);
}

qint64 CaretOffsetHealer::lineFeedCount(const QString& text, qint64 n)
{
    const QStringList characters = base::text::graphemeList(text);
    qint64 count = 0;
    for (qsizetype i = 0; i < characters.size() && i < n; ++i)
        if (characters[i] == kLineFeed)
            ++count;
    return count;
}

qint64 CaretOffsetHealer::heal(const platform::AccessibilityElement& element, qint64 reported, const QString& text,
                               const std::optional<QRectF>& cursorRect, bool skip)
{
    if (m_previous && !(m_previous->element == element))
        m_previous.reset();
    if (skip || !text.contains(QLatin1Char('\n')))
        return fresh(element, text, reported, cursorRect);
    const qsizetype count = base::text::graphemeCount(text);
    if (count > maxHealedCharacters || !m_previous)
        return fresh(element, text, reported, cursorRect);

    const Sample previous = *m_previous;
    if (base::text::canonicallyEqual(previous.text, text)) {
        if (previous.reported != reported)
            return fresh(element, text, reported, cursorRect);
        std::optional<QRectF> kept = cursorRect;
        if (previous.cursorRect && cursorRect) {
            const bool still = std::abs(previous.cursorRect->x() - cursorRect->x()) <= stillCaretTolerance
                && std::abs(previous.cursorRect->y() - cursorRect->y()) <= stillCaretTolerance;
            if (!still)
                return fresh(element, text, reported, cursorRect);
        } else if (previous.cursorRect) {
            kept = previous.cursorRect;
        }
        m_previous = Sample{element, text, reported, previous.healed, kept};
        return previous.healed;
    }

    const auto end = editEndOffset(previous.text, text);
    if (!end)
        return fresh(element, text, reported, cursorRect);
    const qint64 e = *end;
    const qint64 gap = e - reported;
    if (gap >= 1 && lineFeedCount(text, e) >= gap) {
        m_previous = Sample{element, text, reported, e, cursorRect};
        if (Logger::fieldSignatureEnabled.load(std::memory_order_relaxed))
            Logger::info(QStringLiteral("[FIELD] caret healed %1→%2 (soft-break lag, %3 unit%4)")
                             .arg(reported)
                             .arg(e)
                             .arg(gap)
                             .arg(gap == 1 ? QString() : QStringLiteral("s")));
        return e;
    }
    const QStringList newCharacters = base::text::graphemeList(base::text::nfc(text));
    const qsizetype previousCount = base::text::graphemeCount(base::text::nfc(previous.text));
    if (reported == 0 && e >= 1 && e == newCharacters.size() && base::text::hasCanonicalPrefix(text, previous.text)
        && previousCount < newCharacters.size() && newCharacters[previousCount] == kLineFeed) {
        m_previous = Sample{element, text, 0, e, cursorRect};
        if (Logger::fieldSignatureEnabled.load(std::memory_order_relaxed))
            Logger::info(QStringLiteral("[FIELD] caret healed 0→%1 (block-reset shape)").arg(e));
        return e;
    }
    return fresh(element, text, reported, cursorRect);
}

} // namespace qb::core
