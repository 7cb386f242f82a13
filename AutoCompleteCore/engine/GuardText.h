#pragma once
// Small character helpers shared by the output gates, filters, guards and repairs. A character
// is a user-perceived character (grapheme cluster); its class is that of its first scalar.
// Pure; any thread.
#include "Base/text/Graphemes.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace qb::core::guardtext {

// "'" or "’" as a whole character.
bool isApostrophe(const QString& ch);
// A line break: U+000A...U+000D, U+0085, U+2028, U+2029 (a CR LF pair is one).
bool isLineBreak(const QString& ch);
// U+0020 or U+0009.
bool isBlank(const QString& ch);
// The blanks plus U+00A0 and U+202F.
bool isHorizontalBlank(const QString& ch);

// Pieces of `s` between runs of whitespace characters (line breaks included); no empty pieces.
QStringList splitAtWhitespace(const QString& s);

// The first `n` characters of `s` in double quotation marks, for log lines.
QString quotedHead(const QString& s, qsizetype n);

// Folds case and diacritics without a locale ("José" → "jose", "ÉCOLE" → "ecole").
QString folded(const QString& s);

// The characters of `s`.
inline QStringList characters(const QString& s)
{
    return base::text::graphemeList(s);
}

// Calls `visit` with the characters of `s` from the last one backwards until it returns false.
// Costs one boundary pass plus one small string per visited character, so walking back over the
// end of a long text stays cheap.
template <class Visit>
void forEachCharacterBackward(const QString& s, Visit visit)
{
    const std::vector<qsizetype> bounds = base::text::graphemeBoundaries(s);
    for (size_t i = bounds.size() - 1; i > 0; --i)
        if (!visit(s.mid(bounds[i - 1], bounds[i] - bounds[i - 1])))
            return;
}

// The scalar starting at UTF-16 offset `i` (a lone surrogate is returned as itself).
char32_t scalarAt(const QString& s, qsizetype i);

} // namespace qb::core::guardtext
