#include "AutoCompleteCore/learning/LearningRetriever.h"

#include "AutoCompleteCore/accessibility/SecretShapeGate.h"
#include "AutoCompleteCore/learning/LearningText.h"
#include "AutoCompleteCore/learning/PhraseMiner.h"
#include "AutoCompleteCore/learning/PhraseStability.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace qb::core {

namespace {

namespace lt = learningtext;
using base::text::graphemeCount;
using base::text::graphemeList;

QString collapse(const QString& text)
{
    return lt::words(text).join(QLatin1Char(' '));
}

bool isAlphanumeric(const QString& c)
{
    return lt::isLetter(c) || lt::isDigit(c);
}

bool languagesMatch(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return !a || !b || *a == *b;
}

} // namespace

std::int64_t learnedBlockHash(const QStringList& texts)
{
    if (texts.isEmpty())
        return 0;
    std::size_t h = qHash(static_cast<qint64>(texts.size()));
    for (const QString& t : texts)
        h = qHashMulti(h, t);
    return static_cast<std::int64_t>(h);
}

const RecentContextBlock& RecentContextBlock::empty()
{
    static const RecentContextBlock block;
    return block;
}

const WriterVoiceBlock& WriterVoiceBlock::empty()
{
    static const WriterVoiceBlock block;
    return block;
}

const QSet<QString>& LearningRetriever::stopWords()
{
    static const QSet<QString> words = [] {
        const QStringList list = QStringLiteral(
            "that this with from have will your just about there their they them then than what when where which would "
            "could should been being were also into over some more very here only like know think make want need sure "
            "thanks thank please really still does done well much").split(QLatin1Char(' '));
        return QSet<QString>(list.begin(), list.end());
    }();
    return words;
}

QStringList LearningRetriever::queryTerms(const QString& text, qsizetype limit)
{
    QStringList chars = graphemeList(text);
    const bool cut = chars.size() > queryTailChars;
    if (cut)
        chars = chars.mid(chars.size() - queryTailChars);
    qsizetype i = 0;
    if (cut) {
        while (i < chars.size() && isAlphanumeric(chars[i]))
            ++i;
    }
    QStringList terms;
    QString word;
    auto flush = [&] {
        if (word.isEmpty())
            return;
        const QString lower = base::text::lowercased(word);
        word.clear();
        if (graphemeCount(lower) < 4 || stopWords().contains(lower))
            return;
        terms.removeAll(lower);
        terms << lower;
    };
    for (; i < chars.size(); ++i) {
        if (isAlphanumeric(chars[i]))
            word += chars[i];
        else
            flush();
    }
    flush();
    if (limit < terms.size())
        terms = terms.mid(terms.size() - std::max<qsizetype>(limit, 0));
    return terms;
}

std::optional<QString> LearningRetriever::snippetText(const QString& text, const std::optional<QString>& language)
{
    QStringList lines;
    QString current;
    auto flushLine = [&] {
        const QString line = lt::trimHorizontal(current);
        if (!line.isEmpty())
            lines << line;
        current.clear();
    };
    for (const QString& c : graphemeList(text)) {
        if (lt::isNewline(c))
            flushLine();
        else
            current += c;
    }
    flushLine();
    const auto regions = PhraseMiner::lineRegions(lines);
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (regions[static_cast<std::size_t>(i)] != PhraseRegion::body)
            continue;
        for (const QString& sentence : PhraseMiner::sentences(lines[i])) {
            if (PhraseMiner::isIdentityPhrase(sentence) || SecretShapeGate::looksLikeSecret(sentence) ||
                PhraseMiner::hasPromptMarkup(sentence) || !PhraseMiner::isMineable(sentence, language))
                continue;
            kept << collapse(sentence);
        }
    }
    const QString joined = kept.join(QLatin1Char(' '));
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

std::optional<QString> LearningRetriever::truncate(const QString& text, qsizetype room)
{
    const QStringList chars = graphemeList(text);
    if (chars.size() <= room) {
        if (chars.size() >= minItemRoom)
            return text;
        return std::nullopt;
    }
    const QStringList p = chars.mid(0, std::max<qsizetype>(room, 0));
    qsizetype lastEnd = -1;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QString& c = p[i];
        const bool ender = c == QLatin1String(".") || c == QLatin1String("!") || c == QLatin1String("?");
        if (ender && (i + 1 == p.size() || lt::isWhiteSpace(p[i + 1])))
            lastEnd = i;
    }
    if (lastEnd >= 0 && lastEnd + 1 >= minItemRoom)
        return p.mid(0, lastEnd + 1).join(QString());
    qsizetype lastSpace = -1;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i] == QLatin1String(" "))
            lastSpace = i;
    }
    if (lastSpace >= minItemRoom)
        return p.mid(0, lastSpace).join(QString()) + QStringLiteral("\u2026");
    return std::nullopt;
}

RecentContextBlock LearningRetriever::recentContextBlock(const std::vector<CompositionSnippet>& snippets,
                                                         const QString& currentText,
                                                         const std::optional<QString>& sessionID,
                                                         const std::optional<QString>& language,
                                                         const std::optional<QString>& bundleID, double now,
                                                         qsizetype itemLimit, qsizetype budget)
{
    const QString c = collapse(currentText);
    const bool containmentApplies = graphemeCount(c) >= containmentMinChars;
    QStringList same;
    QStringList others;
    for (const CompositionSnippet& snippet : snippets) {
        if (sessionID && *sessionID == snippet.sessionID)
            continue;
        if (now - snippet.endedAt < recentMinAge)
            continue;
        if (!languagesMatch(language, snippet.language))
            continue;
        const QString s = collapse(snippet.text);
        if (s.isEmpty() || c.contains(s))
            continue;
        if (containmentApplies && s.contains(c))
            continue;
        const std::optional<QString> t = snippetText(snippet.text, snippet.language);
        if (!t)
            continue;
        if (bundleID && snippet.bundleID && *bundleID == *snippet.bundleID)
            same << *t;
        else
            others << *t;
    }
    const QStringList ordered = same + others;
    const qsizetype perItem = itemLimit < 1 ? std::max<qsizetype>(budget, 1) : std::max<qsizetype>(budget / itemLimit, 1);
    qsizetype remaining = budget;
    QStringList taken;
    for (const QString& t : ordered) {
        if (taken.size() >= itemLimit)
            break;
        const qsizetype room = std::min(perItem, remaining - itemOverhead);
        if (room < minItemRoom)
            continue;
        const std::optional<QString> x = truncate(t, room);
        if (!x)
            continue;
        taken << *x;
        remaining -= graphemeCount(*x) + itemOverhead;
    }
    return {taken, learnedBlockHash(taken)};
}

bool LearningRetriever::isVoicePhrase(const LearnedPhrase& phrase)
{
    return phrase.kind == LearnedPhraseKind::phrase && phrase.wordCount >= voiceMinWords &&
           phrase.wordCount <= voiceMaxWords && phrase.bodyCount >= 3 &&
           PhraseMiner::containsFunctionWord(phrase.text, phrase.language);
}

WriterVoiceBlock LearningRetriever::writerVoiceBlock(const std::vector<LearnedPhrase>& phrases,
                                                     const std::optional<QString>& bundleID,
                                                     const std::optional<QString>& language, double now,
                                                     qsizetype limit, qsizetype budget)
{
    struct Scored {
        const LearnedPhrase* phrase;
        double score;
    };
    std::vector<Scored> candidates;
    for (const LearnedPhrase& p : phrases) {
        if (isVoicePhrase(p) && languagesMatch(language, p.language) &&
            PhraseStability::isStable(p, now, bundleID, false))
            candidates.push_back({&p, PhraseStability::rankingScore(p, now, bundleID)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    qsizetype remaining = budget;
    QStringList taken;
    QStringList takenNorms;
    for (const Scored& c : candidates) {
        if (taken.size() >= limit)
            break;
        const QString& norm = c.phrase->norm;
        if (std::any_of(takenNorms.begin(), takenNorms.end(),
                        [&](const QString& t) { return norm.contains(t) || t.contains(norm); }))
            continue;
        const qsizetype length = graphemeCount(c.phrase->text);
        if (length + itemOverhead > remaining)
            continue;
        taken << c.phrase->text;
        takenNorms << norm;
        remaining -= length + itemOverhead;
    }
    return {taken, learnedBlockHash(taken)};
}

} // namespace qb::core
