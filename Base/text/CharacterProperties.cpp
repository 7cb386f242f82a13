#include "Base/text/CharacterProperties.h"

#include "Base/text/Graphemes.h"
#include "Base/text/IcuBridge.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>

namespace qb::base::text {
namespace {

uint32_t categoryMask(char32_t c)
{
    return U_GET_GC_MASK(static_cast<UChar32>(c));
}

bool isAscii(const QString& s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

qsizetype firstKept(const QString& s, TrimSet set)
{
    qsizetype i = 0;
    while (i < s.size()) {
        const char32_t c = detail::scalarAt(s, i);
        if (!isInTrimSet(c, set))
            break;
        i += c > 0xFFFF ? 2 : 1;
    }
    return i;
}

qsizetype endOfKept(const QString& s, qsizetype from, TrimSet set)
{
    qsizetype end = s.size();
    while (end > from) {
        qsizetype start = 0;
        const char32_t c = detail::scalarBefore(s, end, &start);
        if (!isInTrimSet(c, set))
            break;
        end = start;
    }
    return end;
}

} // namespace

bool isInTrimSet(char32_t c, TrimSet set)
{
    switch (set) {
    case TrimSet::whitespaceAndNewlines:
        return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (categoryMask(c) & U_GC_Z_MASK) != 0;
    case TrimSet::spacesAndTabs:
        return c == 0x20 || c == 0x09;
    case TrimSet::horizontalBlanks:
        return c == 0x09 || (categoryMask(c) & U_GC_ZS_MASK) != 0;
    }
    return false;
}

QString trimmed(const QString& s, TrimSet set)
{
    const qsizetype from = firstKept(s, set);
    return s.mid(from, endOfKept(s, from, set) - from);
}

QString trimmedStart(const QString& s, TrimSet set)
{
    return s.mid(firstKept(s, set));
}

QString trimmedEnd(const QString& s, TrimSet set)
{
    return s.left(endOfKept(s, 0, set));
}

QStringList splitOnSet(const QString& s, TrimSet set)
{
    QStringList pieces;
    qsizetype start = -1; // start of the current piece, -1 between pieces
    for (qsizetype i = 0; i < s.size();) {
        const bool pair = s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(s.at(i), s.at(i + 1)) : s.at(i).unicode();
        if (isInTrimSet(c, set)) {
            if (start >= 0)
                pieces.append(s.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
        i += pair ? 2 : 1;
    }
    if (start >= 0)
        pieces.append(s.mid(start));
    return pieces;
}

bool isLetter(char32_t c) { return (categoryMask(c) & U_GC_L_MASK) != 0; }
bool isNumber(char32_t c) { return (categoryMask(c) & U_GC_N_MASK) != 0; }
bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool isPunctuation(char32_t c) { return (categoryMask(c) & U_GC_P_MASK) != 0; }
bool isSymbol(char32_t c) { return (categoryMask(c) & U_GC_S_MASK) != 0; }
bool isUppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool isLowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

bool isNewline(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isAlphanumeric(char32_t c)
{
    return (categoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

char32_t firstScalar(const QString& s)
{
    return s.isEmpty() ? 0 : detail::scalarAt(s, 0);
}

char32_t lastScalar(const QString& s)
{
    return s.isEmpty() ? 0 : detail::scalarAt(s, snapToGraphemeStart(s, s.size() - 1));
}

QString lowercased(const QString& s)
{
    if (isAscii(s))
        return s.toLower();
    icu::UnicodeString u = detail::icuCopy(s);
    u.toLower(icu::Locale::getRoot());
    return detail::toQString(u);
}

QString uppercased(const QString& s)
{
    if (isAscii(s))
        return s.toUpper();
    icu::UnicodeString u = detail::icuCopy(s);
    u.toUpper(icu::Locale::getRoot());
    return detail::toQString(u);
}

} // namespace qb::base::text
