#pragma once
// The three text tests of the request flows that belong to the pipeline itself; the gates, the
// filters, repairs and guards it runs live in RequestGates, OutputFilters, OutputRepairs,
// SuggestionOutputGuards, SignOffGate and SuggestionPostProcessor. Pure; any thread.
//
// Positions count characters (grapheme clusters); "'" and "’" are alike.
#include <QString>

namespace qb::core::PipelineChecks {

// Not empty and the last character is a letter, a number, "'" or "’".
bool isMidWord(const QString& text);
// One of the last three characters is an emoji: its first scalar has the Emoji property, it is
// not CR LF, and it has more than one scalar or a scalar outside ASCII (plain digits, "#" and
// "*" do not count).
bool hasEmojiNearEnd(const QString& text);
// Trimmed of blanks and tabs (not line breaks), the text ends with ",".
bool endsAfterComma(const QString& text);

} // namespace qb::core::PipelineChecks
