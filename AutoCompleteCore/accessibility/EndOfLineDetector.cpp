#include "AutoCompleteCore/accessibility/EndOfLineDetector.h"

#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"
#include "Base/text/Graphemes.h"

#include <unicode/uchar.h>

namespace qb::core {

namespace {

char32_t firstScalar(const QString& character)
{
    if (character.isEmpty())
        return 0;
    const char16_t hi = character.at(0).unicode();
    if (QChar::isHighSurrogate(hi) && character.size() > 1 && QChar::isLowSurrogate(character.at(1).unicode()))
        return QChar::surrogateToUcs4(hi, character.at(1).unicode());
    return hi;
}

// Decides one character of a walk: true/false ends it, nothing goes on.
std::optional<bool> verdict(const QString& character)
{
    if (EndOfLineDetector::isLineEnd(character))
        return true;
    if (!EndOfLineDetector::isInvisibleFormat(character) && !EndOfLineDetector::isWhitespace(character))
        return false;
    return std::nullopt;
}

} // namespace

bool EndOfLineDetector::isLineEnd(const QString& c)
{
    // A CR LF pair is one character; it ends a line as much as either of its halves does.
    if (c == QLatin1String("\r\n"))
        return true;
    if (c.size() != 1)
        return false;
    const char16_t u = c.at(0).unicode();
    return u == 0x0A || u == 0x0D || u == 0x2028 || u == 0x2029 || u == 0x0B || u == 0x0C;
}

bool EndOfLineDetector::isInvisibleFormat(const QString& c)
{
    const char32_t s = firstScalar(c);
    return s == 0x180E || (s >= 0x200B && s <= 0x200F) || (s >= 0x202A && s <= 0x202E) || s == 0x2060
        || (s >= 0x2066 && s <= 0x2069) || s == 0xFEFF;
}

bool EndOfLineDetector::isWhitespace(const QString& c)
{
    return !c.isEmpty() && u_isUWhiteSpace(UChar32(firstScalar(c)));
}

std::optional<bool> EndOfLineDetector::isAtEndOfLineByLineRange(const platform::AccessibilityElement& element,
                                                                const std::optional<QString>& text, qint64 caret,
                                                                const std::optional<qint64>& lineNumber) const
{
    if (!lineNumber)
        return std::nullopt;
    const auto range = m_reader.rangeForLine(element, *lineNumber);
    if (!range)
        return std::nullopt;
    const std::optional<QString> value = text ? text : m_reader.value(element);
    if (!value)
        return std::nullopt;
    const qint64 lineEnd = characterOffsetForUTF16Offset(range->end(), *value);
    if (caret >= lineEnd)
        return true;
    const QStringList characters = base::text::graphemeList(*value);
    for (qint64 i = std::max<qint64>(caret, 0); i < lineEnd; ++i) {
        if (i >= characters.size())
            return true;
        if (const auto v = verdict(characters[i]))
            return v;
    }
    return true;
}

bool EndOfLineDetector::isAtEndOfLineByScan(const std::optional<QString>& text, qint64 caret)
{
    if (!text || text->isEmpty())
        return true;
    const QStringList characters = base::text::graphemeList(*text);
    if (caret >= characters.size())
        return true;
    const qint64 start = std::max<qint64>(caret, 0);
    const qint64 stop = std::min<qint64>(start + scanLimit, characters.size());
    for (qint64 i = start; i < stop; ++i)
        if (const auto v = verdict(characters[i]))
            return *v;
    return true;
}

} // namespace qb::core
