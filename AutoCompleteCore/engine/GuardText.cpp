#include "AutoCompleteCore/engine/GuardText.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qb::core::guardtext {

using namespace base::text;

bool isApostrophe(const QString& ch)
{
    return ch.size() == 1 && (ch.at(0) == QLatin1Char('\'') || ch.at(0) == QChar(0x2019));
}

bool isLineBreak(const QString& ch)
{
    return !ch.isEmpty() && isNewline(firstScalar(ch));
}

bool isBlank(const QString& ch)
{
    return ch.size() == 1 && (ch.at(0) == QLatin1Char(' ') || ch.at(0) == QLatin1Char('\t'));
}

bool isHorizontalBlank(const QString& ch)
{
    return isBlank(ch) || (ch.size() == 1 && (ch.at(0) == QChar(0x00A0) || ch.at(0) == QChar(0x202F)));
}

char32_t scalarAt(const QString& s, qsizetype i)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    return c.unicode();
}

QStringList splitAtWhitespace(const QString& s)
{
    QStringList out;
    const std::vector<qsizetype> bounds = graphemeBoundaries(s);
    qsizetype wordStart = -1;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const qsizetype at = bounds[i];
        const bool space = isWhitespace(scalarAt(s, at));
        if (space) {
            if (wordStart >= 0)
                out.append(s.mid(wordStart, at - wordStart));
            wordStart = -1;
        } else if (wordStart < 0) {
            wordStart = at;
        }
    }
    if (wordStart >= 0)
        out.append(s.mid(wordStart));
    return out;
}

QString quotedHead(const QString& s, qsizetype n)
{
    return QLatin1Char('"') + graphemePrefix(s, n) + QLatin1Char('"');
}

QString folded(const QString& s)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return lowercased(s);
    const icu::UnicodeString source(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
    const icu::UnicodeString decomposed = nfd->normalize(source, status);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase();
    const icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status))
        return lowercased(s);
    return QString(reinterpret_cast<const QChar*>(composed.getBuffer()), composed.length());
}

} // namespace qb::core::guardtext
