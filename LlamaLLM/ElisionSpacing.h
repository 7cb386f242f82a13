#pragma once
// Removes the spaces models put around the apostrophe of French, Italian and Catalan elisions
// ("l ’ homme" → "l’homme"). Pure; the expression is compiled once; any thread.
#include <QString>
#include <QStringList>

#include <optional>

namespace qb::llm::ElisionSpacing {

// Language-code prefixes of the eliding languages: "fr", "it", "ca".
const QStringList& elisionLanguages();
// The 39 elided forms (c, d, j, l, … cent).
const QStringList& elidedWords();
// Case-insensitive ICU pattern: an elided form that starts a word, optional spaces or tabs, an
// apostrophe (' or ’), optional spaces or tabs, then a letter (not consumed). Longer forms are
// tried first.
const QString& elisionExpression();

// True when the code's first two characters, as given, are an eliding language.
bool isElisionLanguage(const std::optional<QString>& languageCode);
// The text with every matched elision closed up ("$1$2"); unchanged for other languages and for
// texts without an apostrophe.
QString apply(const QString& text, const std::optional<QString>& languageCode);

} // namespace qb::llm::ElisionSpacing
