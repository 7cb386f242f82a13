#pragma once
// The one test that decides whether a piece of text has the shape of a secret: key blocks, SSH
// keys, authorization headers and key=value credentials, sentences that tell a password or PIN in
// several languages, vendor API tokens, JSON Web Tokens, card numbers, one-time codes, SSN shapes
// and tokens whose character mix looks like a password. Callers treat true as an order never to
// keep, learn, recall or send the text.
//
// Pure and safe on any thread; the vocabulary tables and compiled ICU patterns are built once on
// first use and never change. Counts are in user-perceived characters; letters, numbers and white
// space follow the Unicode properties of a character's first code point.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace qb::core {

class SecretShapeGate {
public:
    SecretShapeGate() = delete;

    // True when the text looks like a secret; false for empty or all-whitespace text.
    static bool looksLikeSecret(const QString& text);
    // The text split at white space, empty pieces dropped.
    static QStringList splitWords(const QString& text);

    // Marks the lines that read as a secret only together with a neighbouring line: a label over
    // its value ("Password:" then "hunter2!x"). Both lines of such a pair are marked; a blank line
    // pairs with nothing. Callers pass lines already cleared of what looks like a secret alone, or
    // a secret line would pull its innocent neighbours in with it.
    static std::vector<bool> secretLinePairs(const QStringList& lines);
    // The text with what looks like a secret taken out, line by line: a line that does is cut down
    // to its sentences that do not (or dropped), then both lines of every label/value pair go.
    // Lines split at "\n" and stay in order; returns the text unchanged when nothing was taken.
    static QString redactSecretLines(const QString& text);

    // The steps of looksLikeSecret, public for their own tests.
    static bool matchesCredentialPhrase(const QString& text);
    // Split at space, line feed, tab and carriage return, empty pieces dropped.
    static QStringList splitTokens(const QString& text);
    // Surrounding punctuation stripped; empty for a clock time, date, version or amount.
    static QString tokenCore(const QString& token);
    static bool isClockTime(const QString& token);
    static bool tokenLooksLikeSecret(const QString& core);
    static bool isSSNShape(const QString& core);
    static bool isDashedCode(const QString& core);
    static bool isSecretValue(const QString& word, bool verbForm, const QString& value,
                              const std::optional<QString>& second);
    static QString stripTrailingPunctuation(const QString& value);
    // Luhn check over the digits, rightmost first; a character without a digit value fails.
    static bool passesLuhn(const QString& digits);
    // Whether the text holds a card number among other words: a run of 13 to 19 digits, written
    // whole or in groups joined by single card separators, standing apart from letters and other
    // digits, that passes the Luhn check.
    static bool containsCardNumber(const QString& text);

    // The credential words as one regex alternation, longest first.
    static const QString& credentialAlternation();
    static bool isValueStopWord(const QString& lowercasedWord);
};

} // namespace qb::core
