#pragma once
// A spell checker over a word set for tests. Words are compared lower-cased with "’" read as "'";
// a word is a run of letters, digits and apostrophes, and words made only of digits are never
// misspelled. Only the languages in `supportedLanguages` (exact strings; none maps to
// `currentLanguage`) have the dictionary; every other language reports nothing misspelled and
// no completions. Records every call. Thread-safe, so concurrency tests may share one.
#include "Platform/SpellChecker.h"

#include <QSet>

#include <mutex>
#include <vector>

namespace qb::platform {

class FakeSpellChecker final : public SpellChecker {
public:
    struct Call {
        QString text;
        std::optional<QString> language;
    };

    FakeSpellChecker() = default;
    explicit FakeSpellChecker(const QStringList& knownWords);

    // Set up before use; not guarded.
    QSet<QString> words;                        // lower-case, straight apostrophes
    QSet<QString> supportedLanguages{QStringLiteral("en")};
    QString currentLanguage = QStringLiteral("en");

    std::optional<SpellingRange> firstMisspelling(const QString& text,
                                                  const std::optional<QString>& language) const override;
    QStringList completions(const QString& partialWord, const std::optional<QString>& language) const override;

    std::vector<Call> checkCalls() const;
    std::vector<Call> completionCalls() const;
    void resetCalls();

private:
    bool hasDictionary(const std::optional<QString>& language) const;

    mutable std::mutex m_mutex;
    mutable std::vector<Call> m_checkCalls;
    mutable std::vector<Call> m_completionCalls;
};

} // namespace qb::platform
