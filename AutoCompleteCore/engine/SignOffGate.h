#pragma once
// Recognises a message that already ends with a closing and a signature ("Best regards,", line
// break, "John"): any continuation would be noise, so the request flows skip it. The gate looks
// for a sign-off phrase followed by one to four name-like words at the very end of the text, with
// layout evidence (a line break or sentence punctuation before the sign-off, the writer's own
// name, capitalisation) and a dictionary check for a single ambiguous word.
//
// Pure apart from the spell checker; reads at most the last 200 characters, tests at most four
// signature lengths and three phrase lengths, and asks the dictionary at most once per call.
// Tables and expressions are built once; any thread.
#include "AutoCompleteCore/engine/SuggestionOutputGuards.h"

namespace qb::core {
class SpellCheckCache;
}

namespace qb::core::SuggestionOutputGuards {

// True when `textBefore` ends with a sign-off phrase followed by a signature. `spelling` answers
// whether a single candidate word is an English dictionary word.
bool endsWithSignOffSignature(const QString& textBefore, const WriterIdentity& identity,
                              const SpellCheckCache& spelling);

} // namespace qb::core::SuggestionOutputGuards
