#include "AutoCompleteCore/engine/SuggestionOutputGuards.h"

#include "AutoCompleteCore/engine/GuardText.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"
#include "Platform/UserAccount.h"

#include <vector>

namespace qb::core::SuggestionOutputGuards {

using base::text::Regex;
using base::text::TrimSet;

namespace {

std::vector<const Regex*> compiled(std::initializer_list<const char*> patterns)
{
    std::vector<const Regex*> out;
    for (const char* p : patterns)
        out.push_back(&base::text::cachedRegex(QString::fromUtf8(p)));
    return out;
}

bool anyMatches(const std::vector<const Regex*>& set, const QString& text)
{
    for (const Regex* r : set)
        if (r->contains(text))
            return true;
    return false;
}

const std::vector<const Regex*>& commentaryOpeners()
{
    static const auto set = compiled({
        R"(^(this|that|it)\s+(appears|seems|looks|describes|summari[sz]es)\b)",
        R"(^(this|the)\s+(text|message|dialogue|conversation|passage|excerpt|document|draft|transcript)\b)",
        R"(^(the|this)\s+(user|writer|author|speaker)\b)",
        R"(^in\s+this\s+(text|message|conversation|passage)\b)",
        R"(^(this|that)\s+is\s+(a|an|the)\s+\w+\s+(about|of|describing)\b)",
        R"(^it\s+looks\s+like\s+(this|the|a)\b)",
        R"(^based\s+on\s+(the|this)\b)",
    });
    return set;
}

const std::vector<const Regex*>& endedMessagePhrases()
{
    static const auto set = compiled({
        R"(^no\s+(further|more|additional)\s+(continuation|completion|suggestion)\b)",
        R"(^no\s+(continuation|completion)\s*[.)\]!]*$)",
        R"(^no\s+(continuation|completion)\s+(is\s+|was\s+)?(needed|necessary|required|possible|available|provided|offered)\b)",
        R"(^nothing\s+(more|further|else)\s+to\s+(add|suggest|complete|continue|write|say)(\s+(here|to\s+(this|the)\s+(message|email|e-mail|text|draft|note)))?\s*[.)\]!]*$)",
        R"(^end\s+of\s+(the\s+)?(message|email|e-mail|text)\s*[.)\]!]*$)",
        R"(^(this|the)\s+(message|email|e-mail|text)\s+(has\s+|is\s+)(already\s+)?(ended|been\s+(signed|completed|concluded|sent|delivered)(\s+off)?|complete|finished|concluded|signed(\s+off)?|closed)\s*[.)\]!]*$)",
        R"(^the\s+(message|email|e-mail|text)\s+(ends|is\s+over)\s*[.)\]!]*$)",
    });
    return set;
}

const std::vector<const Regex*>& endedNotePhrases()
{
    static const auto set = compiled({
        R"(^this\s+(has|is)\s+(already\s+)?(ended|been\s+(signed|completed|concluded|sent|delivered)(\s+off)?|signed\s+off|concluded)\s*[.)\]!]*$)",
        R"(^(this|the)\s+(draft|note)\s+(has\s+|is\s+)(already\s+)?(ended|been\s+(signed|completed|concluded|sent|delivered)(\s+off)?|complete|finished|concluded|signed(\s+off)?|closed)\s*[.)\]!]*$)",
        R"(^the\s+(draft|note)\s+(ends|is\s+over)\s*[.)\]!]*$)",
        R"(^end\s+of\s+(the\s+)?(draft|note)\s*[.)\]!]*$)",
    });
    return set;
}

const std::vector<const Regex*>& replyOpeners()
{
    static const auto set = compiled({
        R"(^(you('|’)re|you are) (absolutely |quite )?right\b)",
        R"(^(good|fair|great) point\b)",
        R"(^that('|’)s a (good|fair|great) point\b)",
        R"(^(sure|absolutely|certainly|of course|no problem|sounds good|will do|got it|on it|done|understood|noted)\s*([.,!—–-]|$))",
        R"(^(yes|yeah|okay|ok|right|thanks|sure)[,!]?\s+(i|we)('|’)?(ll|will|can)\b)",
        R"(^i('|’)?ll (do|handle|check|fix|review|investigate|sort|look into|take care of|get (right )?on) (that|it|this|those)\b)",
    });
    return set;
}

const Regex& requestWords()
{
    return base::text::cachedRegex(QStringLiteral(R"(\b(please|kindly|let me know|could you|can you|would you|will you)\b)"));
}

const Regex& noSuggestionMarker()
{
    return base::text::cachedRegex(QStringLiteral(R"(^[^\p{L}\p{N}]*\[\[?\s*no)"));
}

const QStringList& introducerPhrases()
{
    static const QStringList list{
        QStringLiteral("my name is"), QStringLiteral("name is"), QStringLiteral("i am"), QStringLiteral("i'm"),
        QStringLiteral("im"),         QStringLiteral("this is"), QStringLiteral("it's"), QStringLiteral("its"),
        QStringLiteral("call me"),    QStringLiteral("hi"),      QStringLiteral("hello"), QStringLiteral("hey"),
        QStringLiteral("dear"),
    };
    return list;
}

const std::vector<QStringList>& introducerTokenSequences()
{
    static const std::vector<QStringList> sequences = [] {
        std::vector<QStringList> out;
        for (const QString& p : signOffPhrases())
            out.push_back(nameTokens(p));
        for (const QString& p : introducerPhrases())
            out.push_back(nameTokens(p));
        return out;
    }();
    return sequences;
}

bool isQuoteCharacter(const QString& ch)
{
    static const QStringList quotes{QStringLiteral("\""), QStringLiteral("'"), QStringLiteral("\u201C"),
                                    QStringLiteral("\u201D"), QStringLiteral("\u2018"), QStringLiteral("\u2019")};
    return quotes.contains(ch);
}

bool isReplyLeadingMark(const QString& ch)
{
    return ch == QLatin1String("-") || ch == QStringLiteral("\u2013") || ch == QStringLiteral("\u2014")
           || isQuoteCharacter(ch);
}

bool isSentencePunct(const QString& ch)
{
    return ch == QLatin1String(".") || ch == QLatin1String("!") || ch == QLatin1String("?");
}

enum class EndState { open, afterBlank, settled };

EndState contextEndState(const QString& textBefore)
{
    if (textBefore.isEmpty())
        return EndState::settled;
    const QString last = base::text::lastGrapheme(textBefore);
    if (!base::text::isWhitespace(last) && !guardtext::isLineBreak(last))
        return EndState::open;
    if (guardtext::isLineBreak(last))
        return EndState::settled;
    QString beforeRun;
    guardtext::forEachCharacterBackward(textBefore, [&](const QString& ch) {
        if (base::text::isWhitespace(ch) || guardtext::isLineBreak(ch))
            return true;
        beforeRun = ch;
        return false;
    });
    if (beforeRun.isEmpty())
        return EndState::settled;
    return isSentencePunct(beforeRun) ? EndState::settled : EndState::afterBlank;
}

bool invitesReply(const QString& textBefore)
{
    const QString t = base::text::trimmed(textBefore, TrimSet::whitespaceAndNewlines);
    if (t.isEmpty())
        return false;
    const QString last = base::text::lastGrapheme(t);
    if (last == QLatin1String("?"))
        return true;
    if (last != QLatin1String(".") && last != QLatin1String("!"))
        return false;
    const QString body = base::text::graphemeDropLast(t, 1);
    qsizetype sentenceLength = 0; // UTF-16 units after the last sentence end of the body
    guardtext::forEachCharacterBackward(body, [&](const QString& ch) {
        if (isSentencePunct(ch))
            return false;
        sentenceLength += ch.size();
        return true;
    });
    const QString sentence = body.right(sentenceLength);
    return requestWords().contains(base::text::lowercased(sentence));
}

bool isShortListFragment(const QString& head, const QString& textBefore)
{
    const QStringList tail = guardtext::characters(base::text::graphemeSuffix(textBefore, 160));
    qsizetype start = 0;
    for (qsizetype i = tail.size() - 1; i >= 0; --i) {
        const QString& ch = tail.at(i);
        // A CR LF pair is one character and ends the clause like a lone line feed or return.
        if (isSentencePunct(ch) || ch == QLatin1String(":") || ch.contains(QLatin1Char('\n'))
            || ch.contains(QLatin1Char('\r'))) {
            start = i + 1;
            break;
        }
    }
    const QString clause = tail.mid(start).join(QString());
    const QStringList pieces = (clause + QLatin1Char(' ') + head).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& piece : pieces)
        if (nameTokens(piece).size() >= 2)
            return false;
    return true;
}

// The output without the writer's name used as a vocative at its end ("Thanks, John." →
// "Thanks."), or none.
std::optional<QString> trailingVocative(const QString& t, const QString& textBefore, const WriterIdentity& identity)
{
    QStringList chars = guardtext::characters(t);
    qsizetype bodyEnd = chars.size();
    while (bodyEnd > 0 && isSentencePunct(chars.at(bodyEnd - 1)))
        --bodyEnd;
    const QString punctuation = chars.mid(bodyEnd).join(QString());
    chars = chars.mid(0, bodyEnd);
    const qsizetype comma = chars.lastIndexOf(QStringLiteral(","));
    if (comma < 0)
        return std::nullopt;
    const QStringList addressee = chars.mid(comma + 1);
    for (const QString& ch : addressee)
        if (isQuoteCharacter(ch))
            return std::nullopt;
    const QStringList tokens = nameTokens(addressee.join(QString()));
    if (tokens != identity.fullNameTokens && tokens != QStringList{identity.fullNameTokens.front()})
        return std::nullopt;
    const QString head = chars.mid(0, comma).join(QString());
    if (endsWithIntroducer(head) || isShortListFragment(head, textBefore))
        return std::nullopt;
    return base::text::trimmed(head, TrimSet::spacesAndTabs) + punctuation;
}

QStringList normalisedWords(const QString& text)
{
    QStringList out;
    const QString l = base::text::lowercased(text);
    QString current;
    for (qsizetype i = 0; i < l.size();) {
        char32_t c = l.at(i).unicode();
        qsizetype len = 1;
        if (l.at(i).isHighSurrogate() && i + 1 < l.size() && l.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(l.at(i), l.at(i + 1));
            len = 2;
        }
        if (base::text::isAlphanumeric(c)) {
            current.append(l.constData() + i, len);
        } else if (!current.isEmpty()) {
            out.append(current);
            current.clear();
        }
        i += len;
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

[[maybe_unused]] const bool kRegexesDeclared = base::text::declareRegexes([] {
    requestWords();
    noSuggestionMarker();
});

} // namespace

QStringList nameTokens(const QString& text)
{
    QStringList out;
    const QString f = guardtext::folded(text);
    QString current;
    for (qsizetype i = 0; i < f.size();) {
        char32_t c = f.at(i).unicode();
        qsizetype len = 1;
        if (f.at(i).isHighSurrogate() && i + 1 < f.size() && f.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(f.at(i), f.at(i + 1));
            len = 2;
        }
        if (base::text::isLetter(c) || base::text::isNumber(c)) {
            current.append(f.constData() + i, len);
        } else if (!current.isEmpty()) {
            out.append(current);
            current.clear();
        }
        i += len;
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

const WriterIdentity& WriterIdentity::current(const platform::UserAccount& account)
{
    static const WriterIdentity identity(account.fullUserName());
    return identity;
}

const QStringList& signOffPhrases()
{
    static const QStringList list{
        QStringLiteral("best"),          QStringLiteral("best regards"),     QStringLiteral("best wishes"),
        QStringLiteral("all the best"),  QStringLiteral("warm regards"),     QStringLiteral("warmest regards"),
        QStringLiteral("kind regards"),  QStringLiteral("kindest regards"),  QStringLiteral("warm wishes"),
        QStringLiteral("regards"),       QStringLiteral("cheers"),           QStringLiteral("sincerely"),
        QStringLiteral("sincerely yours"), QStringLiteral("yours sincerely"), QStringLiteral("yours truly"),
        QStringLiteral("yours faithfully"), QStringLiteral("yours"),         QStringLiteral("warmly"),
        QStringLiteral("thanks"),        QStringLiteral("thank you"),        QStringLiteral("many thanks"),
        QStringLiteral("thanks again"),  QStringLiteral("with thanks"),      QStringLiteral("take care"),
        QStringLiteral("talk soon"),     QStringLiteral("speak soon"),       QStringLiteral("with love"),
        QStringLiteral("love"),          QStringLiteral("with gratitude"),   QStringLiteral("respectfully"),
        QStringLiteral("cordially"),     QStringLiteral("with appreciation"),
    };
    return list;
}

std::pair<QString, bool> stripLeadingBrackets(const QString& text)
{
    const QStringList chars = guardtext::characters(text);
    qsizetype i = 0;
    bool removedBracket = false;
    for (; i < chars.size(); ++i) {
        const QString& ch = chars.at(i);
        if (ch == QLatin1String("(") || ch == QLatin1String("["))
            removedBracket = true;
        else if (!base::text::isWhitespace(ch))
            break;
    }
    return {chars.mid(i).join(QString()), removedBracket};
}

bool isMetaCommentary(const QString& output, const QString& textBefore)
{
    const QString t = base::text::trimmed(output, TrimSet::whitespaceAndNewlines);
    if (t.isEmpty())
        return false;
    const auto [rest, hadBracket] = stripLeadingBrackets(t);
    if (rest.isEmpty())
        return false;
    const QString l = base::text::lowercased(rest);
    if (hadBracket && (anyMatches(endedMessagePhrases(), l) || anyMatches(endedNotePhrases(), l)))
        return true;
    switch (contextEndState(textBefore)) {
    case EndState::open:
        return false;
    case EndState::afterBlank:
        if (!base::text::isUppercase(base::text::firstScalar(rest)))
            return false;
        break;
    case EndState::settled:
        break;
    }
    return anyMatches(commentaryOpeners(), l) || anyMatches(endedMessagePhrases(), l);
}

bool containsNoSuggestionMarker(const QString& output)
{
    const QString t = base::text::trimmed(output, TrimSet::whitespaceAndNewlines);
    if (t.isEmpty())
        return false;
    const QString l = base::text::lowercased(t);
    return l.contains(QLatin1String("no_suggestion")) || noSuggestionMarker().contains(l);
}

bool isReplyShapedAssent(const QString& output, const QString& textBefore)
{
    if (!invitesReply(textBefore))
        return false;
    const QStringList chars = guardtext::characters(base::text::trimmed(output, TrimSet::whitespaceAndNewlines));
    qsizetype i = 0;
    while (i < chars.size() && isReplyLeadingMark(chars.at(i)))
        ++i;
    const QString t =
        base::text::lowercased(base::text::trimmed(chars.mid(i).join(QString()), TrimSet::spacesAndTabs));
    if (t.isEmpty())
        return false;
    return anyMatches(replyOpeners(), t);
}

bool endsWithIntroducer(const QString& text)
{
    const QStringList tokens = nameTokens(base::text::graphemeSuffix(text, 48));
    for (const QStringList& p : introducerTokenSequences()) {
        if (p.isEmpty() || p.size() > tokens.size())
            continue;
        if (tokens.mid(tokens.size() - p.size()) == p)
            return true;
    }
    return false;
}

WriterAddressOutcome writerAddressOutcome(const QString& output, const QString& textBefore,
                                          const WriterIdentity& identity)
{
    if (identity.fullNameTokens.isEmpty())
        return WriterAddressOutcome::keep();
    if (endsWithIntroducer(textBefore))
        return WriterAddressOutcome::keep();
    if (base::text::lastGrapheme(base::text::trimmedEnd(textBefore, TrimSet::whitespaceAndNewlines))
        == QLatin1String(":"))
        return WriterAddressOutcome::keep();
    const QString t = base::text::trimmed(output, TrimSet::whitespaceAndNewlines);
    if (t.isEmpty())
        return WriterAddressOutcome::keep();
    if (nameTokens(t) == identity.fullNameTokens)
        return WriterAddressOutcome::suppress();
    const std::optional<QString> v = trailingVocative(t, textBefore, identity);
    if (!v)
        return WriterAddressOutcome::keep();
    QStringList chars = guardtext::characters(*v);
    const auto strippable = [](const QString& ch) { return guardtext::isBlank(ch) || isSentencePunct(ch); };
    while (!chars.isEmpty() && strippable(chars.front()))
        chars.removeFirst();
    while (!chars.isEmpty() && strippable(chars.back()))
        chars.removeLast();
    if (chars.isEmpty())
        return WriterAddressOutcome::suppress();
    return WriterAddressOutcome::trim(*v);
}

bool containsVerbatimRun(const QString& text, const QString& reference, qsizetype runLength)
{
    if (runLength <= 0)
        return false;
    const QStringList words = normalisedWords(text);
    if (words.size() < runLength)
        return false;
    const QString haystack = QLatin1Char(' ') + normalisedWords(reference).join(QLatin1Char(' ')) + QLatin1Char(' ');
    if (base::text::graphemeCount(haystack) <= 2 * runLength)
        return false;
    for (qsizetype i = 0; i + runLength <= words.size(); ++i) {
        const QString needle = QLatin1Char(' ') + words.mid(i, runLength).join(QLatin1Char(' ')) + QLatin1Char(' ');
        if (haystack.contains(needle))
            return true;
    }
    return false;
}

bool containsVerbatimRun(const QString& text, const std::optional<QString>& reference, qsizetype runLength)
{
    if (!reference || reference->isEmpty())
        return false;
    return containsVerbatimRun(text, *reference, runLength);
}

} // namespace qb::core::SuggestionOutputGuards
