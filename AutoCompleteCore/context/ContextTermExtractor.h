#pragma once
// Picks a short ranked list of salient terms from window text: words written with a capital letter,
// short all-capital words and words that also occur in the window title, weighted towards the end
// of the text. Pure; any thread (the word pattern and stop words are built once per process).
// Counts are user-perceived characters.
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qb::core {

namespace ContextTermExtractor {

// Best first, at most min(max(maxTerms, 1), 20) terms; only the last 4000 characters are read.
QStringList extract(const QString& text, const std::optional<QString>& windowTitle, int maxTerms);

// Word tokens in text order: a letter followed by two or more letters, combining marks,
// apostrophes or hyphens.
QStringList tokenize(const QString& text);
std::vector<std::pair<std::int64_t, QString>> indexedTokens(const QString& text);
// Lower-case title words of three or more characters, possessive "'s" removed.
QSet<QString> titleTerms(const std::optional<QString>& windowTitle);
const QSet<QString>& stopwords();

} // namespace ContextTermExtractor

} // namespace qb::core
