#include "AutoCompleteCore/learning/ExactRecall.h"

#include "AutoCompleteCore/learning/LearningText.h"
#include "Base/text/Canonical.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <algorithm>

namespace qb::core {

namespace {

namespace lt = learningtext;
using base::text::graphemeCount;
using base::text::graphemeList;

bool isSentenceEnd(const QString& c)
{
    return c == QLatin1String(".") || c == QLatin1String("!") || c == QLatin1String("?");
}

struct Candidate {
    const PhraseIndex::Entry* entry;
    QString remainder;
    qsizetype normLength;
};

} // namespace

QString ExactRecall::currentSentence(const QString& textBeforeCaret)
{
    // A text of at most 600 code units cannot hold more than 600 characters.
    const QString window = textBeforeCaret.size() <= sentenceWindow ? textBeforeCaret
                           : base::text::graphemeSuffix(textBeforeCaret, sentenceWindow);
    const QStringList chars = graphemeList(window);
    qsizetype start = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (lt::isNewline(chars[i])) {
            start = i + 1;
        } else if (isSentenceEnd(chars[i])) {
            if (i + 1 == chars.size())
                start = chars.size();
            else if (lt::isWhiteSpace(chars[i + 1]))
                start = i + 1;
        }
    }
    QString sentence;
    for (qsizetype i = start; i < chars.size(); ++i)
        sentence += chars[i];
    QString result = lt::words(sentence).join(QLatin1Char(' '));
    if (start < chars.size() && lt::isWhiteSpace(chars.last()))
        result += QLatin1Char(' ');
    return result;
}

std::optional<RecallCandidate> ExactRecall::recall(const QString& textBeforeCaret, const PhraseIndex& index,
                                                   const std::optional<QString>& language,
                                                   const QSet<std::int64_t>& excluded)
{
    if (index.entries().empty())
        return std::nullopt;
    const QString s = base::text::lowercased(currentSentence(textBeforeCaret));
    const qsizetype sLength = graphemeCount(s);
    if (sLength < minimumTypedSentence || lt::wordCount(s) < minimumTypedWords)
        return std::nullopt;
    const bool endsWithSpace = s.endsWith(QLatin1Char(' '));
    const QString key = endsWithSpace ? s.chopped(1) : s;
    const qsizetype keyLength = endsWithSpace ? sLength - 1 : sLength;
    const qsizetype typedWords = lt::wordCount(key);
    QString lastWord;
    if (!endsWithSpace) {
        const QStringList pieces = key.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!pieces.isEmpty())
            lastWord = pieces.last();
    }
    const qsizetype lastWordLength = graphemeCount(lastWord);

    std::vector<Candidate> candidates;
    for (const PhraseIndex::Entry& entry : index.entriesWithPrefix(key)) {
        if (language && entry.language && *language != *entry.language)
            continue;
        const QStringList normChars = graphemeList(entry.norm);
        if (normChars.size() <= sLength || typedWords < entry.minTypedWords)
            continue;
        const bool nextIsSpace = normChars[keyLength] == QLatin1String(" ");
        if (endsWithSpace ? !nextIsSpace : (!nextIsSpace && lastWordLength < minimumPartialWord))
            continue;
        const QString remainder = base::text::graphemeDropFirst(entry.text, sLength);
        if (lt::wordCount(remainder) < minimumRemainderWords ||
            graphemeCount(lt::trimHorizontal(remainder)) < minimumRemainderLength)
            continue;
        candidates.push_back({&entry, remainder, normChars.size()});
    }
    if (candidates.empty())
        return std::nullopt;

    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        const bool aIn = a.entry->inAppCount > 0;
        const bool bIn = b.entry->inAppCount > 0;
        if (aIn != bIn)
            return aIn;
        if (a.entry->score != b.entry->score)
            return a.entry->score > b.entry->score;
        return a.normLength < b.normLength;
    });
    const bool tierInApp = candidates.front().entry->inAppCount > 0;
    std::vector<const Candidate*> pool;
    for (const Candidate& c : candidates) {
        if ((c.entry->inAppCount > 0) == tierInApp)
            pool.push_back(&c);
    }
    const Candidate& top = *pool.front();
    std::vector<const Candidate*> related;
    QSet<std::int64_t> relatedIDs;
    for (const Candidate* c : pool) {
        // Nested phrases, compared as canonically equivalent characters like the index's prefix run.
        if (base::text::hasCanonicalPrefix(c->entry->norm, top.entry->norm)
            || base::text::hasCanonicalPrefix(top.entry->norm, c->entry->norm)) {
            related.push_back(c);
            relatedIDs.insert(c->entry->id);
        }
    }
    for (std::size_t i = 1; i < pool.size(); ++i) {
        if (!relatedIDs.contains(pool[i]->entry->id) && pool[i]->entry->score * ambiguityRatio > top.entry->score)
            return std::nullopt;
    }
    const Candidate* best = related.front();
    for (const Candidate* c : related) {
        if (c->normLength < best->normLength)
            best = c;
    }
    if (excluded.contains(best->entry->id))
        return std::nullopt;
    return RecallCandidate{best->entry->id, best->entry->text, best->remainder, best->entry->kind, best->entry->score};
}

bool ExactRecall::isRecallable(const QString& phraseText)
{
    const QStringList words = lt::words(phraseText);
    const qsizetype n = words.size();
    if (n <= 1)
        return false;
    if (n >= 4) {
        for (qsizetype k = 2; k <= n - 2; ++k) {
            const QString typed = words.mid(0, k).join(QLatin1Char(' '));
            const QString rest = words.mid(k).join(QLatin1Char(' '));
            if (graphemeCount(typed) >= minimumTypedSentence && graphemeCount(rest) >= minimumRemainderLength)
                return true;
        }
    }
    for (qsizetype i = 1; i < n; ++i) {
        const QString& w = words[i];
        if (graphemeCount(w) < 4)
            continue;
        QStringList typedParts = words.mid(0, i);
        typedParts << base::text::graphemePrefix(w, minimumPartialWord);
        QStringList restParts{base::text::graphemeDropFirst(w, minimumPartialWord)};
        restParts << words.mid(i + 1);
        const QString typed = typedParts.join(QLatin1Char(' '));
        const QString rest = restParts.join(QLatin1Char(' '));
        if (graphemeCount(typed) >= minimumTypedSentence && i < n - 1 && graphemeCount(rest) >= minimumRemainderLength)
            return true;
    }
    return false;
}

} // namespace qb::core
