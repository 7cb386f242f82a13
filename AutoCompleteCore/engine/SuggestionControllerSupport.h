#pragma once
// Small text helpers the suggestion controller's sources share; not part of its interface.
#include "AutoCompleteCore/models/ContextRevision.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <QString>

namespace qb::core::suggestion {

inline qsizetype chars(const QString& s) { return base::text::graphemeCount(s); }
inline QString firstChars(const QString& s, qsizetype n) { return base::text::graphemePrefix(s, n); }

inline bool isWhitespaceOrBreak(const QString& ch) { return base::text::isWhitespace(ch) || base::text::isNewline(ch); }

inline QString nbspToSpace(QString s)
{
    s.replace(QChar(0x00A0), u' ');
    return s;
}

inline bool sameDocument(const ContextRevision& a, const ContextRevision& b)
{
    return a.pid == b.pid && a.documentURL == b.documentURL;
}

} // namespace qb::core::suggestion
