#include "AutoCompleteCore/engine/CompletionPipelineChecks.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <unicode/uchar.h>

namespace qb::core::PipelineChecks {

namespace text = base::text;

bool isMidWord(const QString& s)
{
    if (s.isEmpty())
        return false;
    const QString last = text::lastGrapheme(s);
    return text::isLetter(last) || text::isNumber(last) || last == QLatin1String("'")
        || last == QStringLiteral("\u2019");
}

bool hasEmojiNearEnd(const QString& s)
{
    for (const QString& ch : text::graphemeList(text::graphemeSuffix(s, 3))) {
        const char32_t first = text::firstScalar(ch);
        if (!u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI) || ch == QLatin1String("\r\n"))
            continue;
        if (ch.toUcs4().size() > 1 || first > 0x7F)
            return true;
    }
    return false;
}

bool endsAfterComma(const QString& s)
{
    return text::trimmedEnd(s, text::TrimSet::horizontalBlanks).endsWith(u',');
}

} // namespace qb::core::PipelineChecks
