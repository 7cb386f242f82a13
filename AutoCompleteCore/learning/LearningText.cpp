#include "AutoCompleteCore/learning/LearningText.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <unicode/uchar.h>

namespace qb::core::learningtext {

bool isWhiteSpace(const QString& character)
{
    return !character.isEmpty() && u_isUWhiteSpace(static_cast<UChar32>(base::text::firstScalar(character)));
}

bool isLetter(const QString& character)
{
    return !character.isEmpty() && u_isUAlphabetic(static_cast<UChar32>(base::text::firstScalar(character)));
}

bool isDigit(const QString& character)
{
    if (character.isEmpty())
        return false;
    const auto c = static_cast<UChar32>(base::text::firstScalar(character));
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isHorizontalBlank(const QString& character)
{
    if (character.isEmpty())
        return false;
    const auto c = static_cast<UChar32>(base::text::firstScalar(character));
    return c == 0x0009 || u_charType(c) == U_SPACE_SEPARATOR;
}

bool isNewline(const QString& character)
{
    if (character.isEmpty())
        return false;
    const char32_t c = base::text::firstScalar(character);
    return (c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

QStringList lines(const QString& text)
{
    QStringList result;
    QString current;
    for (const QString& c : base::text::graphemeList(text)) {
        if (isNewline(c)) {
            result << current;
            current.clear();
        } else {
            current += c;
        }
    }
    result << current;
    return result;
}

bool isPunctuationOrSymbol(const QString& character)
{
    if (character.isEmpty())
        return false;
    const auto c = static_cast<UChar32>(base::text::firstScalar(character));
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

QStringList words(const QString& text)
{
    QStringList result;
    QString current;
    for (const QString& ch : base::text::graphemeList(text)) {
        if (isWhiteSpace(ch)) {
            if (!current.isEmpty())
                result << current;
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.isEmpty())
        result << current;
    return result;
}

QString trimHorizontal(const QString& text)
{
    const QStringList chars = base::text::graphemeList(text);
    qsizetype start = 0;
    qsizetype end = chars.size();
    while (start < end && isHorizontalBlank(chars[start]))
        ++start;
    while (end > start && isHorizontalBlank(chars[end - 1]))
        --end;
    QString result;
    for (qsizetype i = start; i < end; ++i)
        result += chars[i];
    return result;
}

} // namespace qb::core::learningtext
