#pragma once
// The text tests and output checks the completion pipeline's jobs run: the request gates, the
// word-position tests, post-processing of generated text and the seam test of a speculative
// hand-over. The pipeline reaches every such rule through this one header, so its flows read the
// same whichever module implements a rule. Pure functions; any thread.
//
// Every position here counts characters (grapheme clusters); "'" and "’" are alike.
#include "AutoCompleteCore/configuration/SuggestionDecisionPolicy.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core::PipelineChecks {

// --- gates ---------------------------------------------------------------------------------------
// The text, its trailing whitespace and closing marks removed.
QString trimmingTrailingClosers(const QString& text);
// Continuation after a sentence end is off and the trimmed text ends with ".", "!" or "?".
bool shouldPauseAtSentenceEnd(const QString& text, bool continueAfterSentenceEnd);
// The last shown suggestion ends with `mark` and so does text: the writer just accepted it.
bool endsWithAcceptedCompletion(const QString& text, const QString& mark,
                                const std::optional<QString>& lastShownCompletion);
// The trimmed text ends with "?" while the text itself does not.
bool isPendingQuestion(const QString& text);
// One of the last three characters is an emoji (pictographic; plain digits, "#", "*" excluded).
bool hasEmojiNearEnd(const QString& text);
// "url-or-email", "mention", "emoji-shortcode" or "identifier" when the text ends in such a token.
std::optional<QString> specialTokenKind(const QString& text);
// The last word (one trailing "." or "!" ignored) is two or more x/X letters.
bool endsWithKissSignOff(const QString& text);
// The text ends with a sign-off followed by the writer's own name.
bool endsWithSignOffSignature(const QString& text, const QString& writerFullName);
// Letters at the start of a word.
std::int64_t leadingLetterCount(const QString& word);
// A short description when the text offers too little context, else none.
std::optional<QString> lowContextDetail(const QString& text, std::int64_t minWords, std::int64_t minChars);
// The base instruction with the custom instructions (trimmed) appended after a blank line.
QString combinedUserPrompt(const QString& base, const std::optional<QString>& customInstructions);

// --- word position -------------------------------------------------------------------------------
// Not empty and the last character is a letter, a number, "'" or "’".
bool isMidWord(const QString& text);
// The trailing run of letters, "'" and "’".
QString trailingWordFragment(const QString& text);
// The last character is a space, a tab, U+00A0 or U+202F.
bool endsWithHorizontalSpace(const QString& text);
// Trimmed of blanks and tabs (not line breaks), the text ends with ",".
bool endsAfterComma(const QString& text);

// --- post-processing -----------------------------------------------------------------------------
struct Confidence {
    std::optional<float> firstTokenGap;
    std::optional<float> meanTop2Gap;
    std::optional<float> minTop2Gap;
};

struct Decision {
    std::optional<QString> text;   // the display text, when shown
    std::optional<QString> reason; // why not, when abstained (may be absent)
};

struct FinalizeInput {
    std::optional<QString> rawText;
    std::optional<QString> repairedText;
    QString textBefore;
    QString textAfter;
    bool isMidWord = false;
    Confidence confidence;
    std::optional<QString> stopReason;
    bool enforceConfidence = false;
    bool continueAfterSentenceEnd = true;
    SuggestionDecisionPolicy policy{SuggestionFrequency::standard};
    QString spellCheckLanguage;
    QString writerFullName;
};

Decision finalizeSuggestion(const FinalizeInput& input);

// --- speculative output --------------------------------------------------------------------------
// The generated text made safe to show, or none when nothing is left.
std::optional<QString> applySafetyNets(const QString& text);
bool looksLikeFabricatedLink(const QString& text);
QString firstSentence(const QString& text);

enum class WriterAddress { keep, suppress, trim };
struct WriterAddressOutcome {
    WriterAddress kind = WriterAddress::keep;
    QString trimmedText; // for trim
};
WriterAddressOutcome writerAddressOutcome(const QString& text, const QString& assumedText,
                                          const QString& writerFullName);

// The seam between the text before the caret and a suggestion is degenerate (an apostrophe seam,
// a contraction or a word formed across a space): "contraction seam degenerate".
bool seamIsDegenerate(const QString& textBefore, const QString& suggestion, const QString& language);
// Interior whitespace runs that hold a line break become one blank.
QString collapseInteriorLineBreaks(const QString& text);

} // namespace qb::core::PipelineChecks
