#pragma once
// The tests the request flows make on the text before the caret before any model work: wait at a
// sentence end or after a question, skip while a web address, e-mail address, mention, emoji
// short code or identifier is being typed, skip after a kisses sign-off ("xx"), abstain on too
// little context; and the join of the writer's instruction with per-application instructions.
//
// Pure functions; any thread. Characters are user-perceived characters.
#include <QString>

#include <optional>

namespace qb::core::RequestGates {

// The seven characters that may follow a sentence end and still belong to it:
// " ' ” ’ ) ] }
bool isClosingMark(const QString& ch);

// The text without its trailing run of whitespace and closing marks ("(yes.) ] " → "(yes.").
QString trimmingTrailingClosers(const QString& text);

// The text ends a sentence (".", "!" or "?" before trailing closers and blanks); always false
// when the writer continues after sentence ends.
bool shouldPauseAtSentenceEnd(const QString& text, bool continueAfterSentenceEnd);

// A "?" followed by at least one blank, line break or closer: the writer finished a question.
bool isPendingQuestion(const QString& text);

// The text before the caret ends with the whole last shown suggestion, which itself ended with
// `terminator` (the writer just accepted it).
bool endsWithAcceptedCompletion(const QString& textBefore, const QString& terminator,
                                const std::optional<QString>& lastShownCompletion);

// Kinds of token being typed at the caret.
inline const QString urlOrEmail = QStringLiteral("url-or-email");
inline const QString emojiShortcode = QStringLiteral("emoji-shortcode");
inline const QString mention = QStringLiteral("mention");
inline const QString identifier = QStringLiteral("identifier");

// The kind of the unfinished last token, or none (also none once a blank ends it).
std::optional<QString> specialTokenKind(const QString& textBefore);

// The last word is two or more "x"/"X", optionally followed by one "." or "!".
bool endsWithKissSignOff(const QString& textBefore);

// "N words, M chars, prior P" when the current line and the text before it are both too short;
// none when there is enough context.
std::optional<QString> lowContextDetail(const QString& textBefore, qint64 minimumWords, qint64 minimumChars);

// Letters from the start of the text up to the first non-letter.
qsizetype leadingLetterCount(const QString& text);

// The instruction for the prompt: the base, two line feeds and the trimmed custom instructions
// when those are not blank; the custom instructions alone when there is no base; else the base
// unchanged.
std::optional<QString> combinedUserPrompt(const std::optional<QString>& base,
                                          const std::optional<QString>& customInstructions);

} // namespace qb::core::RequestGates
