#pragma once
// Turns a PromptContract into its context sections and keeps texts within their budgets at word or
// line boundaries. Pure functions: no state, any thread. Counts are in grapheme clusters.
#include "LlamaLLM/PromptContract.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qb::platform { class LanguageRecognizer; }

namespace qb::llm::PromptAssembler {

// Budget cap for the window text, whatever the contract asks for.
inline constexpr std::int64_t windowContextCap = 1400;
// Budget of the text that opens the model's turn.
inline constexpr std::int64_t modelTurnPrefixChars = 120;
// How far the cut of the text before the cursor advances at a time (steppedTailAtWordBoundary).
inline constexpr std::int64_t promptCutStepChars = 240;
// The part of that text that opens the model's turn: at most modelTurnTextChars, its start
// advancing modelTurnStepChars at a time.
inline constexpr std::int64_t modelTurnTextChars = 180;
inline constexpr std::int64_t modelTurnStepChars = 120;

// The context sections joined by single line breaks; "" when none applies. The recogniser decides
// whether the window text is in another language than the contract's.
QString assemble(const PromptContract& contract, const platform::LanguageRecognizer& recognizer);

// True for an empty text and for a text whose last character is whitespace or a line break.
bool endsAtWeakAnchor(const QString& text);

// The cutting family: each keeps the last n characters of a text (n must not be negative), moving
// the cut forward to a boundary found just after the hard cut.
// Kept text starts just after the first " " among the 50 characters after the cut.
QString tailAtWordBoundary(const QString& text, std::int64_t n);
// Kept text starts just after the first "\n" among the 50 characters after the cut.
QString tailAtLineBoundary(const QString& text, std::int64_t n);
// Kept text starts at the first " " among the 20 characters after the cut; the result is trimmed
// of whitespace and newlines (also when the text is within budget).
QString modelTurnPrefix(const QString& text, std::int64_t n);

// At most the last n characters of a text like tailAtWordBoundary, with a cut that stays put while
// the text grows: the hard cut is rounded up to the next multiple of `step` characters counted
// from the start of the text (step is taken within 1...n - 50, so the window below always lies
// within the text), then moved to just after the first " " among the 50 characters after it. As
// words are appended the kept text keeps its start for about `step` characters, so a prompt that
// holds it keeps its tokens; it then advances by about `step`. The kept text has between
// n - step - 49 and n characters (a text within n is kept whole).
QString steppedTailAtWordBoundary(const QString& text, std::int64_t n, std::int64_t step);

// Whitespace runs (newlines included) become one space; no leading or trailing whitespace.
QString collapseWhitespace(const QString& text);

// Drops window lines that repeat the text before the cursor (the window often shows the very field
// being typed in). Returns the window text unchanged when nothing was removed.
QString removeEchoedLines(const QString& windowText, const QString& textBefore);

// True when an explicit or detected language is set, the window text has 120 characters or more,
// and its first 400 characters are recognised with probability 0.8 or more as another base
// language.
bool windowContextLanguageMismatch(const QString& windowText, const std::optional<ResolvedLanguage>& language,
                                   const platform::LanguageRecognizer& recognizer);

} // namespace qb::llm::PromptAssembler
