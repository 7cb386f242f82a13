// The salient-term extractor.
#include "AutoCompleteCore/context/ContextTermExtractor.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

#include <QHash>

#include <algorithm>

namespace qb::core::ContextTermExtractor {

namespace tx = base::text;

namespace {

const tx::Regex* wordPattern()
{
    static const tx::Regex* pattern = [] {
        const tx::Regex& r = tx::cachedRegex(QStringLiteral("\\b[\\p{L}][\\p{L}\\p{Mn}'’\\-]{2,}\\b"));
        return r.isValid() ? &r : nullptr;
    }();
    return pattern;
}

QString dropPossessive(const QString& s)
{
    if (s.endsWith(QLatin1String("'s")) || s.endsWith(QStringLiteral("’s")))
        return s.left(s.size() - 2);
    return s;
}

bool isUppercaseCharacter(const QString& g)
{
    const QList<uint> scalars = g.toUcs4();
    if (scalars.size() == 1 && tx::isUppercase(scalars.front()))
        return true;
    const bool cased = tx::isUppercase(tx::firstScalar(g)) || tx::isLowercase(tx::firstScalar(g))
        || tx::uppercased(g) != tx::lowercased(g);
    return cased && tx::uppercased(g) == g;
}

struct ScoredTerm {
    QString term;
    std::int64_t score = 0;
    std::int64_t lastIndex = 0;
};

} // namespace

const QSet<QString>& stopwords()
{
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char* w :
             {"today", "yesterday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "message",
              "messages", "reply", "replies", "thread", "threads", "channel", "new", "drafts", "sent", "activity", "files",
              "later", "more", "admin", "window", "app", "slack", "quillbolt", "the", "this", "that", "these", "those", "then",
              "than", "now", "and", "but", "not", "with", "from", "have", "has", "had", "was", "were", "will", "would",
              "could", "should", "they", "them", "their", "there", "here", "what", "when", "where", "which", "while", "who",
              "whose", "why", "how", "all", "any", "are", "been", "being", "both", "can", "did", "does", "doing", "down",
              "each", "few", "into", "its", "just", "let", "only", "once", "other", "our", "ours", "out", "over", "own",
              "same", "she", "him", "his", "her", "hers", "some", "such", "too", "under", "until", "very", "you", "your",
              "yours", "also", "about", "after", "before", "because", "between", "during", "again", "against", "most",
              "i'm", "i'll", "i've", "i'd", "we're", "we'll", "we've", "we'd", "you're", "you'll", "you've", "you'd",
              "they're", "they'll", "they've", "don't", "doesn't", "didn't", "can't", "won't", "isn't", "aren't",
              "wasn't", "weren't", "couldn't", "wouldn't", "shouldn't", "haven't", "hasn't", "hadn't"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return words;
}

std::vector<std::pair<std::int64_t, QString>> indexedTokens(const QString& text)
{
    std::vector<std::pair<std::int64_t, QString>> out;
    if (const tx::Regex* r = wordPattern()) {
        std::int64_t i = 0;
        for (const tx::RegexMatch& m : r->allMatches(text))
            out.emplace_back(i++, m.text);
        return out;
    }
    QString current;
    auto flush = [&] {
        if (!current.isEmpty())
            out.emplace_back(std::int64_t(out.size()), current);
        current.clear();
    };
    for (const QString& g : tx::graphemeList(text)) {
        const char32_t c = tx::firstScalar(g);
        if (tx::isLetter(c) || c == U'\'' || c == U'’' || c == U'-')
            current += g;
        else
            flush();
    }
    flush();
    return out;
}

QStringList tokenize(const QString& text)
{
    QStringList out;
    for (auto& [i, t] : indexedTokens(text))
        out << t;
    return out;
}

QSet<QString> titleTerms(const std::optional<QString>& windowTitle)
{
    QSet<QString> out;
    if (!windowTitle || windowTitle->isEmpty())
        return out;
    for (const QString& token : tokenize(*windowTitle)) {
        const QString s = dropPossessive(tx::trimmed(token));
        if (tx::graphemeCount(s) >= 3)
            out.insert(tx::lowercased(s));
    }
    return out;
}

QStringList extract(const QString& text, const std::optional<QString>& windowTitle, int maxTerms)
{
    const int limit = std::clamp(maxTerms, 1, 20);
    const QString kept = tx::graphemeSuffix(text, 4000);
    const QSet<QString> title = titleTerms(windowTitle);
    const auto tokens = indexedTokens(kept);
    if (tokens.empty())
        return {};
    const auto n = std::int64_t(tokens.size());

    QHash<QString, ScoredTerm> terms;
    for (const auto& [i, t] : tokens) {
        if (tx::graphemeCount(t) > 30)
            continue;
        const QString s = dropPossessive(tx::trimmed(t));
        const QStringList graphemes = tx::graphemeList(s);
        if (graphemes.size() <= 2)
            continue;
        QString key = tx::lowercased(s);
        key.replace(QStringLiteral("’"), QStringLiteral("'"));
        if (stopwords().contains(key))
            continue;
        const bool inTitle = title.contains(key);
        const bool hasUppercase = std::any_of(graphemes.begin(), graphemes.end(), isUppercaseCharacter);
        if (!hasUppercase && !inTitle)
            continue;
        const bool isAcronym = graphemes.size() <= 6 && std::all_of(graphemes.begin(), graphemes.end(), [](const QString& g) {
            return !tx::isLetter(g) || isUppercaseCharacter(g);
        });
        const bool isRecent = i >= n - 24;
        const std::int64_t score = 1 + (hasUppercase ? 2 : 0) + (isAcronym ? 1 : 0) + (inTitle ? 3 : 0) + (isRecent ? 2 : 0);
        auto it = terms.find(key);
        if (it == terms.end()) {
            terms.insert(key, ScoredTerm{s, score, i});
            continue;
        }
        it->score += score;
        it->lastIndex = std::max(it->lastIndex, i);
        if (graphemes.size() > tx::graphemeCount(it->term))
            it->term = s;
    }
    std::vector<ScoredTerm> ranked(terms.begin(), terms.end());
    std::sort(ranked.begin(), ranked.end(), [](const ScoredTerm& a, const ScoredTerm& b) {
        return a.score != b.score ? a.score > b.score : a.lastIndex > b.lastIndex;
    });
    QStringList out;
    for (std::size_t i = 0; i < ranked.size() && out.size() < limit; ++i)
        out << ranked[i].term;
    return out;
}

} // namespace qb::core::ContextTermExtractor
