#pragma once
// The spell checker over Hunspell dictionaries ("<code>_<REGION>.aff" / ".dic") and, for word
// completions, sorted plain word lists (one word a line, as the wamerican package installs), since
// Hunspell has no prefix search.
//
// Language strings map to dictionaries: an exact file name first ("en_GB", "pt-BR" read as
// "pt_BR"); a bare code takes its usual region ("en" → en_US, "de" → de_DE) and then any
// dictionary of that code. Unknown languages have no dictionary, and no completions either. Dictionaries and word lists load
// on first use and stay for the life of the object; with a cache folder, a word list is kept
// sorted there and read back at the next first use (WordList.h).
//
// Any thread. Hunspell objects are not thread-safe: each dictionary has its own lock, held only
// around its own calls; the registry lock only guards loading.
#include "Platform/SpellChecker.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

namespace qb::platform {

struct WordList;

class HunspellSpellChecker final : public SpellChecker {
public:
    explicit HunspellSpellChecker(QString dictionaryFolder = QStringLiteral("/usr/share/hunspell"),
                                  QString wordListFolder = QStringLiteral("/usr/share/dict"),
                                  QString currentLanguage = QStringLiteral("en"), QString cacheFolder = QString());
    ~HunspellSpellChecker() override;
    // The system's dictionaries and word lists, the sorted word lists kept in `cacheFolder`.
    static std::shared_ptr<HunspellSpellChecker> ofSystem(const QString& cacheFolder);

    std::optional<SpellingRange> firstMisspelling(const QString& text,
                                                  const std::optional<QString>& language) const override;
    QStringList completions(const QString& partialWord, const std::optional<QString>& language) const override;

    // The dictionary base name ("en_US") a language maps to in `dictionaryFolder`, or empty.
    QString dictionaryNameFor(const QString& language) const;
    // The word-list file a language's completions come from, or empty.
    QString wordListPathFor(const QString& language) const;

private:
    struct Dictionary;

    std::shared_ptr<Dictionary> dictionary(const QString& language) const;
    std::shared_ptr<const WordList> wordList(const QString& language) const;

    const QString m_dictionaryFolder;
    const QString m_wordListFolder;
    const QString m_currentLanguage;
    const QString m_cacheFolder;

    mutable std::mutex m_registryMutex;
    mutable QHash<QString, std::shared_ptr<Dictionary>> m_dictionaries; // by base name; null = none
    mutable QHash<QString, std::shared_ptr<const WordList>> m_wordLists; // by path; null = unreadable
};

} // namespace qb::platform
