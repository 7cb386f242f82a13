#include "Platform/fakes/FakeSpellChecker.h"

#include <algorithm>

namespace qb::platform {

namespace {

QString normalised(const QString& s)
{
    QString out = s.toLower();
    out.replace(QChar(0x2019), QLatin1Char('\''));
    return out;
}

bool isWordUnit(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('\'') || c == QChar(0x2019);
}

} // namespace

FakeSpellChecker::FakeSpellChecker(const QStringList& knownWords)
{
    for (const QString& w : knownWords)
        words.insert(normalised(w));
}

bool FakeSpellChecker::hasDictionary(const std::optional<QString>& language) const
{
    return supportedLanguages.contains(language.value_or(currentLanguage));
}

std::optional<SpellingRange> FakeSpellChecker::firstMisspelling(const QString& text,
                                                                const std::optional<QString>& language) const
{
    {
        std::lock_guard lock(m_mutex);
        m_checkCalls.push_back({text, language});
    }
    if (!hasDictionary(language))
        return std::nullopt;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isWordUnit(text.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && isWordUnit(text.at(i)))
            ++i;
        QString word = text.mid(start, i - start);
        // Apostrophes at the edges are quotes, not part of the word.
        while (!word.isEmpty() && !word.front().isLetterOrNumber())
            word.remove(0, 1);
        while (!word.isEmpty() && !word.back().isLetterOrNumber())
            word.chop(1);
        const bool digitsOnly = std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
        if (word.isEmpty() || digitsOnly || words.contains(normalised(word)))
            continue;
        return SpellingRange{start, i - start};
    }
    return std::nullopt;
}

QStringList FakeSpellChecker::completions(const QString& partialWord, const std::optional<QString>& language) const
{
    {
        std::lock_guard lock(m_mutex);
        m_completionCalls.push_back({partialWord, language});
    }
    QStringList out;
    if (!hasDictionary(language) || partialWord.isEmpty())
        return out;
    const QString prefix = normalised(partialWord);
    for (const QString& w : words)
        if (w.startsWith(prefix))
            out.append(w);
    out.sort();
    return out;
}

std::vector<FakeSpellChecker::Call> FakeSpellChecker::checkCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_checkCalls;
}

std::vector<FakeSpellChecker::Call> FakeSpellChecker::completionCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_completionCalls;
}

void FakeSpellChecker::resetCalls()
{
    std::lock_guard lock(m_mutex);
    m_checkCalls.clear();
    m_completionCalls.clear();
}

} // namespace qb::platform
