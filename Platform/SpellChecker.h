#pragma once
// The dictionary service the output checks consult: whether a text holds a misspelled word in a
// language, and which dictionary words complete a partial word. A language string is a code with
// an optional region ("en", "en_GB", "pt-BR"); none means the checker's current language.
// A language the checker has no dictionary for reports nothing misspelled and no completions;
// that is how callers probe whether a language is supported at all. Implementations treat the
// typographic apostrophe "’" as "'". Any thread.
#include <QString>
#include <QStringList>

#include <optional>

namespace qb::platform {

// A UTF-16 range inside the checked text.
struct SpellingRange {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const SpellingRange&) const = default;
};

class SpellChecker {
public:
    virtual ~SpellChecker() = default;

    // The first misspelled word of `text`, or none when every word is spelled correctly (or the
    // language has no dictionary). Numbers and punctuation are never misspelled.
    virtual std::optional<SpellingRange> firstMisspelling(const QString& text,
                                                          const std::optional<QString>& language) const = 0;

    // Dictionary words that begin with `partialWord`, compared case-insensitively, in dictionary
    // order. Empty when there are none or the language has no word list.
    virtual QStringList completions(const QString& partialWord, const std::optional<QString>& language) const = 0;
};

} // namespace qb::platform
