#pragma once
// Character classes of the learning code. A character is a user-perceived character (extended
// grapheme cluster); its class is that of its first code point: white space is the Unicode
// White_Space property, a letter the Alphabetic property, a digit any Unicode numeric type
// (decimal, digit or numeric, so vulgar fractions and superscripts count).
#include <QString>
#include <QStringList>

namespace qb::core::learningtext {

bool isWhiteSpace(const QString& character);
bool isLetter(const QString& character);
bool isDigit(const QString& character);
bool isHorizontalBlank(const QString& character); // general category Zs or U+0009
bool isNewline(const QString& character);         // U+000A...U+000D, U+0085, U+2028, U+2029
bool isPunctuationOrSymbol(const QString& character); // general categories P* or S*

// The maximal runs of non-white-space characters, in order.
QStringList words(const QString& text);
inline qsizetype wordCount(const QString& text) { return words(text).size(); }
// The text split at every newline character (a CR LF pair is one character, so one break); empty
// lines are kept, so n breaks give n + 1 lines.
QStringList lines(const QString& text);
// Trims characters of the horizontal blank set from both ends.
QString trimHorizontal(const QString& text);

} // namespace qb::core::learningtext
