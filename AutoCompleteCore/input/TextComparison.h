#pragma once
// Text comparisons shared by the key handlers, the typed-text model and the suggestion controller.
// "Characters" are grapheme clusters throughout.
#include <QString>

namespace qb::core::textcmp {

// NFC, then no-break space as a space and curly quotes as straight ones.
QString normalizedComparisonText(const QString& s);
// Character by character, with U+0027 and U+2019 counted as equal (nothing else folded).
bool hasPrefixFoldingApostrophes(const QString& text, const QString& prefix);
bool equalsFoldingApostrophes(const QString& a, const QString& b);
// Trailing spaces, line feeds and tabs (not carriage returns).
int trailingWhitespaceCount(const QString& s);
QString trimmingTrailingWhitespace(const QString& s);
// Both with U+00A0 as a space and trailing whitespace cut: true when either is empty, else when
// the shorter one is the end of the longer one.
bool tailsAgree(const QString& a, const QString& b);
// U+00A0 and U+202F as plain spaces.
QString replacingNonBreakingSpaces(const QString& s);
// Any scalar is a control character or lies in the private range the platform uses for arrow,
// function and navigation keys (U+F700-U+F8FF).
bool containsControlOrFunctionKeyScalar(const QString& s);
// "U+%04X" of every scalar of the character at index n, or "∅" when there is none.
QString unicodeScalarCodes(const QString& s, qsizetype n);
// Quoted, with backslash escapes for quotes, backslashes and control characters.
QString debugQuoted(const QString& s);

} // namespace qb::core::textcmp
