#pragma once
// The filters that catch model output which is not a continuation: repeated letters, backslash
// escapes, invented links, markup, echoes of the prompt's labels and chat-template role tokens,
// commentary, chat replies, the writer's own name, and repeats of what the writer already typed.
// `filterOutput` runs them all on every output; the speculative path calls some directly.
//
// Pure functions apart from their log lines (one INFO line, "[LLM] Filtered: …", whenever a
// filter rejects or changes a text). Tables and expressions are built once; any thread.
// Characters are user-perceived characters; "trimmed of whitespace" removes blanks and tabs,
// "trimmed of whitespace and newlines" also removes line breaks.
#include "AutoCompleteCore/engine/OutputContext.h"
#include "AutoCompleteCore/engine/SuggestionOutputGuards.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qb::core::OutputFilters {

// The text to show (unchanged, shortened, or without an overlap or a vocative), or nothing when
// a filter rejects it. The result keeps the text's own leading and trailing whitespace unless a
// step rebuilt it.
std::optional<QString> filterOutput(const QString& text, const OutputContext& context,
                                    const SuggestionOutputGuards::WriterIdentity& identity);

// Rejects a text holding a character no suggestion may insert (U+FFFD and the others of
// GeneratedTextChecks::containsRefusedCharacter) and a repetitive letter pattern ("aaaaaa"); cuts
// the text before a literal backslash escape ("\u", "\x", "\0"…). Returns the text, the
// shortened text, or nothing.
std::optional<QString> applySafetyNets(const QString& text);

// "://", "www." followed by a letter or digit, or a letter or digit directly before "@".
bool looksLikeFabricatedLink(const QString& text);

// Three or more visible characters that are mostly markup or punctuation.
bool isFormattingArtifact(const QString& text);

// Opens with a chat-template role token, or is exactly "assistant", "user" or "model".
bool startsWithRoleToken(const QString& text);

// The first / last whitespace-separated word without surrounding punctuation and symbols,
// lower-cased; nothing when there is none.
std::optional<QString> firstWordKey(const QString& text);
std::optional<QString> lastWordKey(const QString& text);

// When the output's first 2…8 words repeat the last words of the text before the caret
// (lower-cased, longest overlap first): the remaining words joined by single blanks (possibly
// empty). Nothing when there is no overlap of two or more words.
std::optional<QString> stripPrefixOverlap(const QString& output, const QString& textBefore);

// The output copies four words in a row from the text before the caret, or five from the window
// text; logs which.
bool isVerbatimContextEcho(const QString& output, const OutputContext& context);

// The run of letters and apostrophes at the end of the text (empty when it ends otherwise).
QString trailingWordFragment(const QString& text);

// The character at `index` ends a sentence: "!" or "?", or a "." that is no decimal point,
// abbreviation ("Dr.", "e.g."), initial or part of "a.b", and that is followed by whitespace (after
// closing marks) and then not by a number.
bool isSentenceEnd(const QStringList& characters, qsizetype index);

// The text cut after its first complete sentence (terminator and closing marks kept, the
// whitespace after it dropped) when more text follows; otherwise the text unchanged.
QString firstSentence(const QString& text);

} // namespace qb::core::OutputFilters
