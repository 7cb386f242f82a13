#pragma once
// Character classes and trimming. A "character" here is a grapheme cluster; its properties are
// those of its first Unicode scalar, as the platform's character properties are.
#include <QString>
#include <QStringList>

namespace qb::base::text {

// Trim sets. Trimming walks Unicode scalars (a surrogate pair is one scalar, a lone surrogate is
// never in a set) from each end and stops at the first scalar outside the set; combining marks
// after a trimmed scalar are kept. Pure and thread-safe, as is everything in this header.
enum class TrimSet {
    whitespaceAndNewlines, // general category Z*, U+0009...U+000D, U+0085
    spacesAndTabs,         // U+0020 and U+0009 only
    horizontalBlanks,      // general category Zs plus U+0009
};
bool isInTrimSet(char32_t c, TrimSet set);
QString trimmed(const QString& s, TrimSet set = TrimSet::whitespaceAndNewlines);
QString trimmedStart(const QString& s, TrimSet set = TrimSet::whitespaceAndNewlines);
QString trimmedEnd(const QString& s, TrimSet set = TrimSet::whitespaceAndNewlines);
// The pieces between runs of characters of the set, without empty pieces ("  a b\n" → "a", "b").
QStringList splitOnSet(const QString& s, TrimSet set = TrimSet::whitespaceAndNewlines);

// Scalar properties.
bool isLetter(char32_t c);      // general category L*
bool isNumber(char32_t c);      // general category N*
bool isWhitespace(char32_t c);  // Unicode White_Space property
bool isNewline(char32_t c);     // U+000A...U+000D, U+0085, U+2028, U+2029
bool isPunctuation(char32_t c); // general category P*
bool isSymbol(char32_t c);      // general category S*
bool isUppercase(char32_t c);   // Uppercase property
bool isLowercase(char32_t c);   // Lowercase property
bool isAlphanumeric(char32_t c); // letter, mark or number

// The first scalar of a text (0 for an empty text).
char32_t firstScalar(const QString& s);
char32_t lastScalar(const QString& s); // first scalar of the last grapheme
// Properties of a character (grapheme) given as a string: its first scalar's.
inline bool isLetter(const QString& ch) { return isLetter(firstScalar(ch)); }
inline bool isNumber(const QString& ch) { return isNumber(firstScalar(ch)); }
inline bool isWhitespace(const QString& ch) { return isWhitespace(firstScalar(ch)); }
inline bool isNewline(const QString& ch) { return isNewline(firstScalar(ch)); }
inline bool isPunctuation(const QString& ch) { return isPunctuation(firstScalar(ch)); }
inline bool isSymbol(const QString& ch) { return isSymbol(firstScalar(ch)); }
inline bool isUppercase(const QString& ch) { return isUppercase(firstScalar(ch)); }

// Default, locale-independent full case mapping (ß stays ß in lower case; "İ" lowercases to
// "i̇"), as the platform's lowercased() does.
QString lowercased(const QString& s);
QString uppercased(const QString& s);

} // namespace qb::base::text
