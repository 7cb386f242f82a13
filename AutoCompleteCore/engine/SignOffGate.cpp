#include "AutoCompleteCore/engine/SignOffGate.h"

#include "AutoCompleteCore/engine/GuardText.h"
#include "AutoCompleteCore/engine/SpellCheckCache.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace qb::core::SuggestionOutputGuards {

using namespace base::text;

namespace {

struct TailWord {
    QString raw;       // a maximal run of non-whitespace characters
    QString gapBefore; // the whitespace between the previous word (or the start) and this one
};

std::vector<TailWord> tailWords(const QString& text)
{
    std::vector<TailWord> words;
    QString word;
    QString gap;
    for (const QString& ch : guardtext::characters(text)) {
        if (isWhitespace(ch)) {
            if (!word.isEmpty()) {
                words.push_back({word, gap});
                word.clear();
                gap.clear();
            }
            gap += ch;
        } else {
            word += ch;
        }
    }
    if (!word.isEmpty())
        words.push_back({word, gap});
    return words;
}

const QSet<QString>& signOffPhraseSet()
{
    static const QSet<QString> set(signOffPhrases().begin(), signOffPhrases().end());
    return set;
}

const QSet<QString>& signOffLastWords()
{
    static const QSet<QString> set = [] {
        QSet<QString> out;
        for (const QString& phrase : signOffPhrases())
            out.insert(phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts).back());
        return out;
    }();
    return set;
}

qsizetype longestSignOff()
{
    static const qsizetype longest = [] {
        qsizetype n = 1;
        for (const QString& phrase : signOffPhrases())
            n = std::max(n, phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        return n;
    }();
    return longest;
}

const QSet<QString>& stopWords()
{
    static const QSet<QString> set = [] {
        const char* words[] = {
            "i", "we", "you", "he", "she", "it", "they", "who", "the", "a", "an", "this", "that", "these", "those",
            "please", "let", "also", "and", "but", "so", "if", "just", "see", "hope", "hoping", "will", "can",
            "could", "would", "should", "do", "don", "does", "did", "have", "has", "had", "here", "there", "where",
            "our", "your", "my", "any", "all", "as", "at", "in", "on", "for", "to", "not", "no", "yes", "ok",
            "okay", "one", "once", "when", "what", "how", "why", "thanks", "thank", "best", "sent", "note",
            "update", "re", "attached", "enclosed", "looking", "happy", "next", "following", "kindly", "feel",
            "glad", "sorry", "apologies", "regarding", "further", "per", "quick", "many", "much", "more", "great",
            "good", "nice", "talk", "speak", "catch", "keep", "take", "wishing", "wish", "enjoy", "safe", "get",
            "give", "send", "sending", "until", "till", "isn", "aren", "wasn", "weren", "doesn", "didn", "won",
            "wouldn", "couldn", "shouldn", "hasn", "haven", "hadn", "mustn", "needn",
        };
        QSet<QString> out;
        for (const char* w : words)
            out.insert(QString::fromLatin1(w));
        return out;
    }();
    return set;
}

const QSet<QString>& groupWords()
{
    static const QSet<QString> set{
        QStringLiteral("team"),       QStringLiteral("group"),  QStringLiteral("crew"),  QStringLiteral("office"),
        QStringLiteral("desk"),       QStringLiteral("support"), QStringLiteral("staff"), QStringLiteral("family"),
        QStringLiteral("department"), QStringLiteral("lab"),    QStringLiteral("studio"), QStringLiteral("squad"),
        QStringLiteral("club"),       QStringLiteral("committee"), QStringLiteral("board"), QStringLiteral("folks"),
        QStringLiteral("gang"),
    };
    return set;
}

const Regex& nameShape()
{
    return cachedRegex(QStringLiteral(R"(^[\p{L}\p{M}'’.\-]+$)"));
}

const Regex& capitalisedName()
{
    return cachedRegex(QStringLiteral(R"(^[\p{Lu}\p{Lt}][\p{L}\p{M}'’.\-]*$)"));
}

bool isTerminatorMark(QChar c)
{
    return c == QLatin1Char(',') || c == QLatin1Char('.') || c == QLatin1Char('!');
}

// The word up to its first ",", "." or "!", and the rest from there.
QString headOf(const QString& word)
{
    for (qsizetype i = 0; i < word.size(); ++i)
        if (isTerminatorMark(word.at(i)))
            return word.left(i);
    return word;
}

QString punctuationTailOf(const QString& word)
{
    return word.mid(headOf(word).size());
}

bool holdsLineBreak(const QString& gap)
{
    for (const QString& ch : guardtext::characters(gap))
        if (guardtext::isLineBreak(ch))
            return true;
    return false;
}

bool isEnglishDictionaryWord(const QString& word, const SpellCheckCache& spelling)
{
    for (const QString& ch : guardtext::characters(word))
        if (!isLetter(ch))
            return false;
    QString checked = lowercased(word);
    checked.replace(QChar(0x2019), QLatin1Char('\''));
    const QString language = QStringLiteral("en");
    // English is checked whatever the probe says; asking keeps the cache the one place that
    // knows which languages are real.
    spelling.spellCheckerSupports(language);
    return !spelling.checker().firstMisspelling(checked, language).has_value();
}

} // namespace

bool endsWithSignOffSignature(const QString& textBefore, const WriterIdentity& identity,
                              const SpellCheckCache& spelling)
{
    // A. Tail.
    const QString tail = graphemeSuffix(textBefore, 200);
    const bool truncated = tail.size() < textBefore.size();
    QStringList tailChars = guardtext::characters(tail);
    qsizetype kept = tailChars.size();
    while (kept > 0
           && (isWhitespace(tailChars.at(kept - 1)) || tailChars.at(kept - 1) == QLatin1String(".")
               || tailChars.at(kept - 1) == QLatin1String("!")))
        --kept;
    const bool trailingTrimmed = kept < tailChars.size();
    std::vector<TailWord> words = tailWords(tailChars.mid(0, kept).join(QString()));
    if (truncated && !words.empty() && words.front().gapBefore.isEmpty())
        words.erase(words.begin());
    const qsizetype n = static_cast<qsizetype>(words.size());
    if (n < 2)
        return false;

    // B. Quick test: some sign-off last word near the end.
    bool anySignOffWord = false;
    for (qsizetype i = std::max<qsizetype>(0, n - 5); i <= n - 2 && !anySignOffWord; ++i)
        anySignOffWord = signOffLastWords().contains(guardtext::folded(headOf(words[i].raw)));
    if (!anySignOffWord)
        return false;

    const QStringList& fullName = identity.fullNameTokens;
    for (qsizetype k = 1; k <= std::min<qsizetype>(n, 5) - 1; ++k) {
        // C. The candidate signature words[n-k] ... words[n-1].
        QStringList tokens;
        bool shapeOk = true;
        bool capitalised = true;
        bool brokenLine = false;
        bool postscript = false;
        for (qsizetype w = n - k; w < n; ++w) {
            const QString& raw = words[w].raw;
            tokens += nameTokens(raw);
            if (w > n - k && holdsLineBreak(words[w].gapBefore))
                brokenLine = true;
            if (!nameShape().contains(raw))
                shapeOk = false;
            if (guardtext::folded(raw).remove(QLatin1Char('.')) == QLatin1String("ps"))
                postscript = true;
            if (!capitalisedName().contains(raw))
                capitalised = false;
        }
        const bool fullMatch = !fullName.isEmpty() && tokens == fullName;
        const bool firstMatch = !fullName.isEmpty() && tokens == QStringList{fullName.front()};
        if (brokenLine || !shapeOk || postscript)
            continue;
        const bool gapBreak = holdsLineBreak(words[n - k].gapBefore);
        const QStringList firstPieces = guardtext::folded(words[n - k].raw)
                                            .replace(QChar(0x2019), QLatin1Char('\''))
                                            .split(QLatin1Char('\''), Qt::SkipEmptyParts);
        const QString first = firstPieces.isEmpty() ? QString() : firstPieces.front();
        const QString last = guardtext::folded(words[n - 1].raw);
        const bool group = k >= 2 && first == QLatin1String("the") && groupWords().contains(last);
        const bool stopStart = stopWords().contains(first) && !group;

        bool needsDictionaryCheck = false;
        if (fullMatch) {
            needsDictionaryCheck = false;
        } else if (!trailingTrimmed) {
            continue;
        } else if (!capitalised || !gapBreak || stopStart) {
            if (!firstMatch)
                continue;
        } else {
            needsDictionaryCheck = !firstMatch;
        }

        // D. A sign-off phrase right before the candidate.
        const qsizetype m = n - k;
        bool abandonK = false;
        for (qsizetype j = 1; j <= std::min(m, longestSignOff()) && !abandonK; ++j) {
            bool rejected = false;
            QStringList heads;
            for (qsizetype w = m - j; w < m; ++w) {
                const QString& raw = words[w].raw;
                if (w < m - 1 && std::any_of(raw.begin(), raw.end(), isTerminatorMark))
                    rejected = true;
                heads.append(guardtext::folded(headOf(raw)));
            }
            const QString phraseTail = punctuationTailOf(words[m - 1].raw);
            if (std::any_of(phraseTail.begin(), phraseTail.end(), [](QChar c) { return !isTerminatorMark(c); }))
                rejected = true;
            if (rejected || !signOffPhraseSet().contains(heads.join(QLatin1Char(' '))))
                continue;
            if (needsDictionaryCheck && !phraseTail.contains(QLatin1Char(',')))
                continue;
            bool placed = false;
            if (m - j == 0) {
                placed = !truncated || holdsLineBreak(words[0].gapBefore);
            } else {
                const QString lastBefore = lastGrapheme(words[m - j - 1].raw);
                placed = holdsLineBreak(words[m - j].gapBefore)
                         || (lastBefore.size() == 1 && QStringLiteral(".!?,;:").contains(lastBefore.at(0)));
            }
            if (!placed)
                continue;
            if (needsDictionaryCheck && k == 1 && isEnglishDictionaryWord(words[n - 1].raw, spelling)) {
                abandonK = true;
                continue;
            }
            return true;
        }
    }
    return false;
}

} // namespace qb::core::SuggestionOutputGuards
