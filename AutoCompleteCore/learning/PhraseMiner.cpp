#include "AutoCompleteCore/learning/PhraseMiner.h"

#include "AutoCompleteCore/learning/LearningText.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

#include <QHash>

#include <array>

namespace qb::core {

namespace {

namespace lt = learningtext;
using base::text::graphemeList;

QSet<QString> charSet(std::initializer_list<char16_t> chars)
{
    QSet<QString> set;
    for (char16_t c : chars)
        set.insert(QString(QChar(c)));
    return set;
}

const QSet<QString>& openers()
{
    static const QSet<QString> set = charSet({u'"', u'\'', u'\u201C', u'\u2018', u'(', u'[', u'-', u'\u2022', u'*', u'>', u' '});
    return set;
}

const QSet<QString>& closers()
{
    static const QSet<QString> set =
        charSet({u'.', u'!', u'?', u'\u2026', u',', u';', u':', u'"', u'\'', u'\u201D', u'\u2019', u')', u']'});
    return set;
}

const QSet<QString>& terminators()
{
    static const QSet<QString> set = charSet({u'.', u'!', u'?', u'\u2026', u'\u3002', u'\uFF01', u'\uFF1F', u'\u061F'});
    return set;
}

const QSet<QString>& terminatorTrailers()
{
    static const QSet<QString> set = charSet({u'"', u'\'', u'\u201D', u'\u2019', u')', u']', u' '});
    return set;
}

QString joined(const QStringList& chars, qsizetype start, qsizetype end)
{
    QString out;
    for (qsizetype i = start; i < end; ++i)
        out += chars[i];
    return out;
}

// The text's words joined by single spaces, as characters.
QStringList collapsedCharacters(const QString& text)
{
    return graphemeList(lt::words(text).join(QLatin1Char(' ')));
}

qsizetype skipOpeners(const QStringList& chars)
{
    qsizetype start = 0;
    while (start < chars.size() && openers().contains(chars[start]))
        ++start;
    return start;
}

struct ClassCounts {
    qsizetype digits = 0;
    qsizetype letters = 0;
    qsizetype longestDigitRun = 0;
};

// A character counted as a digit is not also counted as a letter.
ClassCounts countClasses(const QString& text)
{
    ClassCounts counts;
    qsizetype run = 0;
    for (const QString& ch : graphemeList(text)) {
        if (lt::isDigit(ch)) {
            ++counts.digits;
            counts.longestDigitRun = std::max(counts.longestDigitRun, ++run);
            continue;
        }
        run = 0;
        if (lt::isLetter(ch))
            ++counts.letters;
    }
    return counts;
}

qsizetype distinctSpaceWords(const QString& norm)
{
    const QStringList parts = norm.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(parts.begin(), parts.end()).size();
}

bool containsAny(const QString& text, std::initializer_list<const char16_t*> needles)
{
    for (const char16_t* needle : needles) {
        if (text.contains(QString::fromUtf16(needle)))
            return true;
    }
    return false;
}

bool startsWithAny(const QString& text, std::initializer_list<const char16_t*> prefixes)
{
    for (const char16_t* prefix : prefixes) {
        if (text.startsWith(QString::fromUtf16(prefix)))
            return true;
    }
    return false;
}

// The function words per language key, words separated by single spaces.
constexpr std::array<std::pair<const char*, const char*>, 16> kFunctionWordTable{{
    {"en", "the a an and or but if so that this then as of to in on at by for with from into about is are was were be "
           "been will would can could should do does did have has had i you we they he she it me my your our their us "
           "them not no yes up out when what how"},
    {"de", "der die das und ist ich wir sie ein eine nicht mit auf für den dem zu von es wie auch sind haben wird"},
    {"fr", "le la les et est je vous un une que qui pour avec dans sur ne pas nous de des du en il elle à"},
    {"es", "el la los las y es que por para con un una no se de en lo su me te está son yo"},
    {"pt", "o a os as e é que por para com um uma não se de da do em no na você eu está são pela pelo vou mas ou já "
           "muito"},
    {"it", "il la lo gli le e è che di un una per con non si in del della io noi sono ha"},
    {"ca", "el la els les i és que amb per jo em hi ho si més de un una no en són"},
    {"nl", "de het een en is ik je we niet van op met voor dat ook aan bij zijn hebben dit"},
    {"da", "og er jeg det at en et til på med for ikke vi du har kan den de så af om"},
    {"nb", "og er jeg det at en et til på med for ikke vi du har kan den de så av om"},
    {"sv", "och är jag det att en ett till på med för inte vi du har kan den de så av om"},
    {"pl", "w nie na to jest się z że do ja my ale jak od po za czy tak i"},
    {"tr", "ve bir bu için ile ben biz sen siz ne mi mı değil var yok çok ama gibi"},
    {"id", "dan yang ke dari untuk dengan ini itu saya kami kita anda tidak akan sudah bisa ada juga atau di"},
    {"ru", "и в не на я что с это мы вы он она как но за по да нет у к вам мне"},
    {"hi", "और है हैं में को से का की के पर यह वह मैं हम आप नहीं भी तो क्या था"},
}};

const QHash<QString, QSet<QString>>& functionWordSets()
{
    static const QHash<QString, QSet<QString>> sets = [] {
        QHash<QString, QSet<QString>> table;
        for (const auto& [key, words] : kFunctionWordTable) {
            const QStringList list = QString::fromUtf8(words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            table.insert(QString::fromUtf8(key), QSet<QString>(list.begin(), list.end()));
        }
        return table;
    }();
    return sets;
}

} // namespace

QString PhraseMiner::normalize(const QString& text)
{
    const QStringList chars = collapsedCharacters(text);
    const qsizetype start = skipOpeners(chars);
    qsizetype end = chars.size();
    while (end > start && closers().contains(chars[end - 1]))
        --end;
    return base::text::lowercased(lt::trimHorizontal(joined(chars, start, end)));
}

QString PhraseMiner::displayText(const QString& text)
{
    const QStringList chars = collapsedCharacters(text);
    return lt::trimHorizontal(joined(chars, skipOpeners(chars), chars.size()));
}

QStringList PhraseMiner::sentences(const QString& text)
{
    static const QSet<QString> enders = charSet({u'.', u'!', u'?'});
    const QStringList chars = graphemeList(text);
    QStringList result;
    QString current;
    auto flush = [&] {
        const QString sentence = lt::trimHorizontal(current);
        if (!sentence.isEmpty())
            result << sentence;
        current.clear();
    };
    qsizetype i = 0;
    while (i < chars.size()) {
        current += chars[i];
        if (!enders.contains(chars[i])) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < chars.size() && closers().contains(chars[j]) && !lt::isWhiteSpace(chars[j]))
            current += chars[j++];
        if (j == chars.size() || lt::isWhiteSpace(chars[j]))
            flush();
        i = j;
    }
    flush();
    return result;
}

bool PhraseMiner::endsSentence(const QString& text)
{
    QStringList chars = graphemeList(text);
    while (!chars.isEmpty() && terminatorTrailers().contains(chars.last()))
        chars.removeLast();
    return !chars.isEmpty() && terminators().contains(chars.last());
}

QStringList PhraseMiner::clauses(const QString& sentence)
{
    static const std::array<QString, 6> separators{
        QStringLiteral(", "),       QStringLiteral("; "),       QStringLiteral(": "),
        QStringLiteral(" \u2014 "), QStringLiteral(" \u2013 "), QStringLiteral(" - "),
    };
    QStringList pieces{sentence};
    for (const QString& separator : separators) {
        QStringList next;
        for (const QString& piece : pieces)
            next << piece.split(separator);
        pieces = next;
    }
    QStringList result;
    for (const QString& piece : pieces) {
        const QString clause = lt::trimHorizontal(piece);
        if (!clause.isEmpty())
            result << clause;
    }
    return result;
}

std::vector<std::optional<PhraseRegion>> PhraseMiner::lineRegions(const QStringList& lines)
{
    const qsizetype n = lines.size();
    std::vector<std::optional<PhraseRegion>> regions(static_cast<std::size_t>(n), PhraseRegion::body);
    if (n == 0)
        return regions;
    auto isShortOpenLine = [&](qsizetype i) {
        return lt::wordCount(lines[i]) <= shortLineWords && !endsSentence(lines[i]);
    };
    qsizetype first = n - 1;
    for (qsizetype i = 0; i <= n - 2; ++i) {
        if (!isShortOpenLine(i)) {
            first = i;
            break;
        }
        regions[static_cast<std::size_t>(i)] = std::nullopt;
    }
    for (qsizetype j = n - 1; j >= first && isShortOpenLine(j); --j)
        regions[static_cast<std::size_t>(j)] = PhraseRegion::closing;
    return regions;
}

bool PhraseMiner::isIdentityPhrase(const QString& text)
{
    static const std::initializer_list<const char16_t*> selfOpeners{u"i'm ", u"i am ", u"my ", u"this is ", u"it's ",
                                                                    u"here's my "};
    static const std::initializer_list<const char16_t*> contactPhrases{
        u"my address is", u"my phone", u"my number is", u"my mobile", u"you can reach me", u"call me on",
        u"call me at", u"my name is", u"i live at", u"our address", u"office is at", u"my handle"};
    static const std::initializer_list<const char16_t*> addressWords{
        u" street", u" st.", u" road", u" rd.", u" avenue", u" ave", u" lane", u" drive", u" way", u" court",
        u" place", u" square", u" boulevard", u" blvd", u" floor", u" suite", u" flat "};

    const QString lower = base::text::lowercased(text);
    const qsizetype n = lt::wordCount(text);
    if (startsWithAny(lower, contactPhrases))
        return true;
    if (n <= 8 && containsAny(lower, contactPhrases))
        return true;
    if (startsWithAny(lower, selfOpeners) && n <= 12 && containsAny(lower, contactPhrases))
        return true;
    return countClasses(text).digits > 0 && containsAny(lower, addressWords);
}

bool PhraseMiner::hasPromptMarkup(const QString& text)
{
    QString t = base::text::lowercased(text);
    t.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    t.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    t.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    t.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    t = base::text::trimmed(t, base::text::TrimSet::whitespaceAndNewlines);

    if (containsAny(t, {u"[inst]", u"[/inst]", u"<|", u"|>", u"<<sys>>", u"<start_of_turn>", u"<end_of_turn>", u"```",
                        u"{{", u"}}", u"<s>", u"</s>"}))
        return true;
    if (containsAny(t, {u"[user]", u"[system]", u"[assistant]", u"[human]", u"[ai]", u"[inst]", u"[/inst]"}))
        return true;
    if (startsWithAny(t, {u"user:", u"system:", u"assistant:", u"human:", u"ai:", u"q:", u"a:", u"### instruction",
                          u"### response", u"###"}))
        return true;
    if (t.startsWith(QStringLiteral("//")) || t.startsWith(QStringLiteral("# ")))
        return true;
    return containsAny(t, {u"**", u"__", u"~~", u"==", u"||", u"##"});
}

bool PhraseMiner::isPlaceholderText(const QString& lowercasedText)
{
    return containsAny(lowercasedText,
                       {u"the quick brown fox", u"lorem ipsum", u"dolor sit amet", u"hello world", u"this is a test",
                        u"testing testing", u"testing 123", u"asdf", u"qwerty", u"the five boxing wizards",
                        u"pack my box with five dozen", u"sphinx of black quartz", u"jackdaws love my big sphinx",
                        u"how vexingly quick daft zebras", u"in the beginning was the wo"});
}

const QSet<QString>* PhraseMiner::functionWords(const std::optional<QString>& language)
{
    if (!language)
        return nullptr;
    QString key;
    for (const QChar c : *language) {
        if (c == QLatin1Char('-') || c == QLatin1Char('_')) {
            if (!key.isEmpty())
                break;
            continue;
        }
        key += c;
    }
    key = base::text::lowercased(key);
    const auto& sets = functionWordSets();
    auto found = sets.constFind(key);
    return found == sets.constEnd() ? nullptr : &found.value();
}

const QSet<QString>& PhraseMiner::allFunctionWords()
{
    static const QSet<QString> all = [] {
        QSet<QString> unite;
        for (const auto& set : functionWordSets())
            unite.unite(set);
        return unite;
    }();
    return all;
}

bool PhraseMiner::containsFunctionWord(const QString& text, const std::optional<QString>& language)
{
    const QSet<QString>* set = functionWords(language);
    const QSet<QString>& words = set ? *set : allFunctionWords();
    for (const QString& word : normalize(text).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (words.contains(word))
            return true;
    }
    return false;
}

bool PhraseMiner::isMineable(const QString& text, const std::optional<QString>& language)
{
    using base::text::cachedRegex;
    const QString trimmed = lt::trimHorizontal(text);
    if (trimmed.isEmpty())
        return true;
    const QString lower = base::text::lowercased(trimmed);

    if (!endsSentence(trimmed)) {
        if (cachedRegex(QStringLiteral("^\\[?(\\d{1,4}[-/]\\d{1,2}|\\d{1,2}:\\d{2})")).contains(lower))
            return false;
        if (cachedRegex(QStringLiteral("^\\[[^\\]]{1,24}\\]")).contains(lower))
            return false;
    }
    if (cachedRegex(QStringLiteral("^(error|warning|warn|info|debug|trace|fatal|notice|verbose|panic)\\s*[:\\-\u2013]"))
            .contains(lower))
        return false;

    const ClassCounts counts = countClasses(trimmed);
    if (counts.letters < counts.digits)
        return false;

    int assignments = 0;
    for (const QString& word : lt::words(lower)) {
        const QStringList chars = graphemeList(word);
        if (word.startsWith(QLatin1Char('/')) && chars.size() >= 2)
            return false;
        if (startsWithAny(word, {u"./", u"../", u"~/"}))
            return false;
        if (word.count(QLatin1Char('/')) >= 2)
            return false;
        if (word.startsWith(QStringLiteral("--")) && chars.size() >= 3)
            return false;
        if (word.startsWith(QLatin1Char('$')) && chars.size() >= 2 && lt::isLetter(chars[1]))
            return false;
        if (word.contains(QLatin1Char('=')) && lt::isLetter(chars.first()) && !word.endsWith(QLatin1Char('=')))
            ++assignments;
    }
    if (assignments >= 2)
        return false;
    if (containsAny(lower, {u"();", u"});", u"=>", u"{}"}))
        return false;

    // A label-value line: a short label of letters, then a short value without function words.
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    if (colon >= 0 && colon + 1 < trimmed.size()) {
        const QString afterColon = trimmed.mid(colon + 1);
        if (lt::isWhiteSpace(base::text::firstGrapheme(afterColon))) {
            const QString head = trimmed.left(colon);
            const QString tail = lt::trimHorizontal(afterColon);
            bool headIsWords = true;
            for (const QString& ch : graphemeList(head))
                headIsWords = headIsWords && (lt::isLetter(ch) || lt::isWhiteSpace(ch));
            if (lt::wordCount(head) <= 3 && headIsWords && lt::wordCount(tail) <= 8
                && !containsFunctionWord(tail, language))
                return false;
        }
    }
    return true;
}

bool PhraseMiner::isAcceptable(const QString& text, const std::optional<QString>& language,
                               const SecretTest& looksLikeSecret)
{
    const QString lower = base::text::lowercased(text);
    if (lower.contains(QStringLiteral("://")) || lower.contains(QStringLiteral("www.")))
        return false;
    if (text.contains(QLatin1Char('@')))
        return false;
    if (looksLikeSecret && looksLikeSecret(text))
        return false;
    const ClassCounts counts = countClasses(text);
    if (counts.letters == 0 || counts.digits > counts.letters / 2)
        return false;
    if (counts.longestDigitRun >= 4)
        return false;

    const QStringList chars = graphemeList(text);
    qsizetype openParens = 0, closeParens = 0, openBrackets = 0, closeBrackets = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const QString& ch = chars[i];
        if (ch == QLatin1String(":") && i + 1 < chars.size() && lt::isDigit(chars[i + 1]))
            return false;
        openParens += ch == QLatin1String("(");
        closeParens += ch == QLatin1String(")");
        openBrackets += ch == QLatin1String("[");
        closeBrackets += ch == QLatin1String("]");
    }
    if (base::text::cachedRegex(QStringLiteral("\\b\\d{1,2}[:.][ \\t]?\\d{2}\\b")).contains(text))
        return false;
    if (openParens != closeParens || openBrackets != closeBrackets)
        return false;
    if (text.contains(QLatin1Char('<')) && text.contains(QLatin1Char('>')))
        return false;
    if (text.contains(QStringLiteral("[[")) || text.contains(QStringLiteral("]]")))
        return false;
    if (hasPromptMarkup(text))
        return false;
    if (!isMineable(text, language))
        return false;
    return !isPlaceholderText(lower);
}

std::vector<PhraseCandidate> PhraseMiner::mine(const QString& text, const std::optional<QString>& language,
                                               const SecretTest& looksLikeSecret)
{
    QStringList lines;
    QString current;
    for (const QString& ch : graphemeList(text)) {
        if (lt::isNewline(ch)) {
            lines << current;
            current.clear();
        } else {
            current += ch;
        }
    }
    lines << current;
    QStringList kept;
    for (const QString& line : lines) {
        const QString trimmed = lt::trimHorizontal(line);
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    const auto regions = lineRegions(kept);

    QSet<QString> seen;
    std::vector<PhraseCandidate> result;
    auto offer = [&](const QString& source, qsizetype maxWords, PhraseRegion region, bool testAcceptable) {
        const QString display = displayText(source);
        const QString norm = normalize(source);
        const qsizetype n = lt::wordCount(norm);
        if (norm.isEmpty() || n < minimumWords || n > maxWords || distinctSpaceWords(norm) < minimumWords)
            return;
        if (testAcceptable && !isAcceptable(display, language, looksLikeSecret))
            return;
        if (seen.contains(norm))
            return;
        seen.insert(norm);
        result.push_back({display, norm, isIdentityPhrase(source) ? LearnedPhraseKind::identity : LearnedPhraseKind::phrase,
                          region, n});
    };

    for (qsizetype li = 0; li < kept.size(); ++li) {
        const auto region = regions[static_cast<std::size_t>(li)];
        if (!region)
            continue;
        for (const QString& sentence : sentences(kept[li])) {
            if (!isAcceptable(displayText(sentence), language, looksLikeSecret))
                continue;
            if (!hasPromptMarkup(sentence))
                offer(sentence, maximumSentenceWords, *region, false);
            if (*region != PhraseRegion::body)
                continue;
            for (const QString& clause : clauses(sentence)) {
                if (clause == sentence || hasPromptMarkup(clause))
                    continue;
                offer(clause, maximumClauseWords, PhraseRegion::body, true);
            }
        }
    }
    return result;
}

std::vector<LexiconWord> PhraseMiner::lexiconWords(const QString& text, const IsKnownWord& isKnownWord)
{
    std::vector<LexiconWord> result;
    QSet<QString> returned;
    for (const QString& raw : lt::words(text)) {
        const QStringList chars = graphemeList(raw);
        qsizetype start = 0;
        qsizetype end = chars.size();
        while (start < end && lt::isPunctuationOrSymbol(chars[start]))
            ++start;
        while (end > start && lt::isPunctuationOrSymbol(chars[end - 1]))
            --end;
        const qsizetype length = end - start;
        if (length < minimumLexiconLength || length > maximumLexiconLength)
            continue;
        bool wordLike = true;
        for (qsizetype i = start; i < end && wordLike; ++i) {
            const QString& ch = chars[i];
            wordLike = lt::isLetter(ch) || ch == QLatin1String("'") || ch == QLatin1String("-");
        }
        if (!wordLike)
            continue;
        const QString word = joined(chars, start, end);
        const QString lower = base::text::lowercased(word);
        if (returned.contains(lower))
            continue;
        if (isKnownWord && isKnownWord(word))
            continue;
        result.push_back({lower, word});
        returned.insert(lower);
    }
    return result;
}

} // namespace qb::core
