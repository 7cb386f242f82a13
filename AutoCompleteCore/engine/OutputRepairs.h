#pragma once
// Repairs of the seam between what the writer typed and the model's continuation: a missing or
// extra blank at the join, a blank the model put inside the word being typed, a contraction split
// by a blank ("don 't"), line breaks and blank runs inside the suggestion; and the test for a
// generation cut off inside a word.
//
// Each repair is a pure function of its inputs (the spell checker aside), returns the text
// unchanged when its preconditions fail, never throws, and logs one INFO line when it changes the
// text in a logged way. Cheap character tests come first, so the common case returns at once and
// the spell checker is asked only when every character test passed. Any thread.
// Characters are user-perceived characters.
#include "AutoCompleteCore/engine/OutputContext.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qb::platform {
class SpellChecker;
}

namespace qb::core::OutputRepairs {

// The text begins with a contraction suffix as a whole word (the suffix is the whole text or is
// followed by a non-letter), compared lower-cased. Bare: "clock", "re", "ve", "ll", "em", "s",
// "t", "d", "m". With apostrophe: the same after "'" or "’".
bool startsWithBareContractionSuffix(const QString& text);
bool startsWithContractionSuffix(const QString& text);

// Fixes the blank at the join with the text before the caret: drops a blank the writer already
// typed or one before a contraction suffix or closing punctuation; adds one after a sentence end
// or between two letters of separate words. `languageCode` switches French spacing before
// ":;!?" and elision apostrophes.
QString safetyNetWordJoin(const QString& text, const OutputContext& context, bool isMidWord,
                          const std::optional<QString>& languageCode);

// Where the joined word of a mid-word repair was confirmed.
enum class MidWordCandidateSource { contextTerm, dictionaryCompletion, none };

// The source that confirms `partialWord` + `head` as one word: a context term, a dictionary
// completion of the partial word in `locale` (none: the checker's current language), or none.
MidWordCandidateSource midWordCandidateSource(const QString& partialWord, const QString& head,
                                              const QStringList& contextTerms, const std::optional<QString>& locale,
                                              const platform::SpellChecker& checker);

// Removes a leading blank the model put inside the word the writer is typing ("confi" +
// " rm the booking" → "rm the booking") when the joined word is a context term or a dictionary
// completion. Needs a partial word of three or more letters.
QString repairMidWordSpacing(const QString& text, const OutputContext& context, bool isMidWord,
                             const std::optional<QString>& locale, const platform::SpellChecker& checker);

// "I don 't think it 's ready" → "I don't think it's ready".
QString repairContractionSpacing(const QString& text);

// Each interior run of whitespace holding a line break becomes one blank; runs at either end
// stay.
QString collapseInteriorLineBreaks(const QString& text);

// Each interior run of blanks and tabs between two non-whitespace characters becomes one blank.
QString collapseInteriorSpaceRuns(const QString& text);

// The generation stopped at a length or confidence limit and its last word is a lower-case,
// misspelled word of five or more characters that some dictionary word extends.
bool endsWithWordFragment(const QString& text, const std::optional<QString>& stopReason,
                          const std::optional<QString>& locale, const platform::SpellChecker& checker);

// The last character is a blank, a tab, U+00A0 or U+202F.
bool endsWithHorizontalSpace(const QString& text);

// The longest run of letters and apostrophes at the start.
QString leadingWordCharacters(const QString& text);
// The last word of a text that ends with a letter, without surrounding punctuation and symbols
// (apostrophes kept), when it has five or more characters and a letter; else none.
std::optional<QString> trailingWordForFragmentCheck(const QString& text);
bool containsLetter(const QString& text);

} // namespace qb::core::OutputRepairs
