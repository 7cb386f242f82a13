#include "AutoCompleteCore/engine/OutputFilters.h"

#include "AutoCompleteCore/engine/GuardText.h"
#include "AutoCompleteCore/engine/RequestGates.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"
#include "LlamaLLM/GeneratedTextChecks.h"

#include <QSet>

namespace qb::core::OutputFilters {

using namespace base::text;
using base::Logger;
namespace Guards = SuggestionOutputGuards;

namespace {

const QSet<QString>& sentenceAbbreviations()
{
    static const QSet<QString> set{
        QStringLiteral("dr"),   QStringLiteral("mr"),     QStringLiteral("mrs"),  QStringLiteral("ms"),
        QStringLiteral("prof"), QStringLiteral("sr"),     QStringLiteral("jr"),   QStringLiteral("vs"),
        QStringLiteral("etc"),  QStringLiteral("inc"),    QStringLiteral("ltd"),  QStringLiteral("corp"),
        QStringLiteral("co"),   QStringLiteral("st"),     QStringLiteral("ave"),  QStringLiteral("blvd"),
        QStringLiteral("dept"), QStringLiteral("univ"),   QStringLiteral("gen"),  QStringLiteral("gov"),
        QStringLiteral("sgt"),  QStringLiteral("lt"),     QStringLiteral("rev"),  QStringLiteral("sen"),
        QStringLiteral("rep"),  QStringLiteral("fig"),    QStringLiteral("vol"),  QStringLiteral("ch"),
        QStringLiteral("jan"),  QStringLiteral("feb"),    QStringLiteral("mar"),  QStringLiteral("apr"),
        QStringLiteral("jun"),  QStringLiteral("jul"),    QStringLiteral("aug"),  QStringLiteral("sep"),
        QStringLiteral("oct"),  QStringLiteral("nov"),    QStringLiteral("dec"),  QStringLiteral("approx"),
        QStringLiteral("misc"), QStringLiteral("tel"),    QStringLiteral("apt"),  QStringLiteral("pg"),
        QStringLiteral("rd"),   QStringLiteral("mt"),     QStringLiteral("ft"),
    };
    return set;
}

// Compared against the lower-cased output, in this order.
const QStringList& templateEchoPrefixes()
{
    static const QStringList list{
        QStringLiteral("my writing:"),      QStringLiteral("my name:"),         QStringLiteral("active app:"),
        QStringLiteral("window title:"),    QStringLiteral("context in which"), QStringLiteral("today is "),
        QStringLiteral("operating system"), QStringLiteral("my text:"),         QStringLiteral("writer:"),
        QStringLiteral("app:"),             QStringLiteral("window:"),          QStringLiteral("context:"),
        QStringLiteral("visible content:"), QStringLiteral("text before cursor:"), QStringLiteral("typing context:"),
        QStringLiteral("writer preference:"), QStringLiteral("visible text:"),  QStringLiteral("visible terms"),
        QStringLiteral("instruction:"),     QStringLiteral("<start_of_turn>"),  QStringLiteral("<|im_start|>"),
        QStringLiteral("<|im_end|>"),       QStringLiteral("<|turn>"),          QStringLiteral("<turn|>"),
        QStringLiteral("<|channel>"),       QStringLiteral("<channel|>"),       QStringLiteral("<|think>"),
        QStringLiteral("<|think|>"),        QStringLiteral("<|tool>"),          QStringLiteral("<|tool_call>"),
        QStringLiteral("<|tool_response>"), QStringLiteral("assistant:"),       QStringLiteral("model:"),
        QStringLiteral("user:"),
    };
    return list;
}

const QStringList& roleTokenPrefixes()
{
    static const QStringList list{
        QStringLiteral("<start_of_turn>"), QStringLiteral("<|im_start|>"), QStringLiteral("<|im_end|>"),
        QStringLiteral("<|turn>"),         QStringLiteral("<turn|>"),      QStringLiteral("<|channel>"),
        QStringLiteral("<channel|>"),      QStringLiteral("<|think>"),     QStringLiteral("<|think|>"),
        QStringLiteral("<|tool>"),         QStringLiteral("<|tool_call>"), QStringLiteral("<|tool_response>"),
        QStringLiteral("assistant:"),      QStringLiteral("model:"),       QStringLiteral("user:"),
    };
    return list;
}

const QStringList& markdownPrefixes()
{
    static const QStringList list{QStringLiteral("**"), QStringLiteral("__"), QStringLiteral("```"),
                                  QStringLiteral("##"), QStringLiteral("-- "), QStringLiteral("~~")};
    return list;
}

const QString unusualFirstCharacters = QStringLiteral("\u2026\u2022\u2014\u2013|#*`~");
const QString markdownMarks = QStringLiteral("*_`~#|><[]{}");
const QString boundaryPunctuation = QStringLiteral(",.:;!?\"-)");

bool startsWithAny(const QString& text, const QStringList& prefixes)
{
    for (const QString& p : prefixes)
        if (text.startsWith(p))
            return true;
    return false;
}

bool isOneOf(const QString& ch, const QString& set)
{
    return ch.size() == 1 && set.contains(ch.at(0));
}

// Every scalar of the character satisfies `pred`.
template <class Pred>
bool allScalars(const QString& ch, Pred pred)
{
    for (qsizetype i = 0; i < ch.size();) {
        char32_t c = ch.at(i).unicode();
        qsizetype len = 1;
        if (ch.at(i).isHighSurrogate() && i + 1 < ch.size() && ch.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ch.at(i), ch.at(i + 1));
            len = 2;
        }
        if (!pred(c))
            return false;
        i += len;
    }
    return true;
}

bool isPunctuationOrSymbol(char32_t c)
{
    return isPunctuation(c) || isSymbol(c);
}

// Removes punctuation and symbol scalars from both ends.
QString trimPunctuationAndSymbols(const QString& s)
{
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end) {
        const bool pair = s.at(start).isHighSurrogate() && start + 1 < end && s.at(start + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(s.at(start), s.at(start + 1)) : s.at(start).unicode();
        if (!isPunctuationOrSymbol(c))
            break;
        start += pair ? 2 : 1;
    }
    while (end > start) {
        const bool pair = s.at(end - 1).isLowSurrogate() && end - 2 >= start && s.at(end - 2).isHighSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(s.at(end - 2), s.at(end - 1)) : s.at(end - 1).unicode();
        if (!isPunctuationOrSymbol(c))
            break;
        end -= pair ? 2 : 1;
    }
    return s.mid(start, end - start);
}

std::optional<QString> wordKey(const QString& piece)
{
    const QString key = lowercased(trimPunctuationAndSymbols(piece));
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

void logRejected(const char* prefix, const QString& text, qsizetype head = 30)
{
    Logger::info(QString::fromUtf8(prefix) + QLatin1Char(' ') + guardtext::quotedHead(text, head));
}

void logChanged(const char* prefix, const QString& from, qsizetype fromHead, const QString& to)
{
    Logger::info(QString::fromUtf8(prefix) + QLatin1Char(' ') + guardtext::quotedHead(from, fromHead)
                 + QStringLiteral(" \u2192 ") + guardtext::quotedHead(to, 30));
}

const base::text::Regex& escapeArtifact()
{
    return cachedRegex(QStringLiteral(R"(\\[uUx0-7])"));
}

const base::text::Regex& webAddress()
{
    return cachedRegex(QStringLiteral(R"(www\.[\p{L}\p{N}])"));
}

const base::text::Regex& emailAddress()
{
    return cachedRegex(QStringLiteral(R"([\p{L}\p{N}][\p{L}\p{N}._%+-]*@)"));
}

[[maybe_unused]] const bool kRegexesDeclared = base::text::declareRegexes([] {
    escapeArtifact();
    webAddress();
    emailAddress();
});

} // namespace

std::optional<QString> filterOutput(const QString& text, const OutputContext& context,
                                    const Guards::WriterIdentity& identity)
{
    const std::optional<QString> r = applySafetyNets(text);
    if (!r)
        return std::nullopt;
    const QString t = trimmed(*r, TrimSet::whitespaceAndNewlines);
    if (t.isEmpty())
        return std::nullopt;
    if (looksLikeFabricatedLink(t)) {
        logRejected("[LLM] Filtered: fabricated URL/email", t);
        return std::nullopt;
    }
    const QString first = firstGrapheme(t);
    if (isOneOf(first, unusualFirstCharacters)) {
        logRejected("[LLM] Filtered: unusual punctuation start", t);
        return std::nullopt;
    }
    if (isFormattingArtifact(t)) {
        logRejected("[LLM] Filtered: formatting artifact", t);
        return std::nullopt;
    }
    if (startsWithAny(t, markdownPrefixes())) {
        logRejected("[LLM] Filtered: markdown-style prefix artifact", t);
        return std::nullopt;
    }
    if (startsWithAny(lowercased(t), templateEchoPrefixes())) {
        logRejected("[LLM] Filtered: prompt template echo", t);
        return std::nullopt;
    }
    if (startsWithRoleToken(t)) {
        logRejected("[LLM] Filtered: role-token artifact", t);
        return std::nullopt;
    }
    if (Guards::isMetaCommentary(t, context.textBefore)) {
        logRejected("[LLM] Filtered: meta-commentary opener", t);
        return std::nullopt;
    }
    if (Guards::isReplyShapedAssent(t, context.textBefore)) {
        logRejected("[LLM] Filtered: reply-shaped assent", t);
        return std::nullopt;
    }
    const Guards::WriterAddressOutcome address = Guards::writerAddressOutcome(t, context.textBefore, identity);
    if (address.kind == Guards::WriterAddressOutcome::Kind::suppress) {
        logRejected("[LLM] Filtered: writer self-address", t);
        return std::nullopt;
    }
    if (address.kind == Guards::WriterAddressOutcome::Kind::trim) {
        logChanged("[LLM] Trimmed writer vocative:", t, 30, address.replacement);
        const QString leading = r->left(r->size() - trimmedStart(*r, TrimSet::whitespaceAndNewlines).size());
        return leading + address.replacement;
    }
    const std::optional<QString> a = firstWordKey(t);
    const std::optional<QString> b = lastWordKey(context.linePrefix);
    if (a && b && graphemeCount(*a) >= 3 && *a == *b) {
        Logger::info(QStringLiteral("[LLM] Filtered: immediate word echo \"%1\"").arg(*a));
        return std::nullopt;
    }
    if (const std::optional<QString> o = stripPrefixOverlap(t, context.textBefore)) {
        if (trimmed(*o, TrimSet::whitespaceAndNewlines).isEmpty()) {
            logRejected("[LLM] Filtered: suggestion entirely overlaps context", t);
            return std::nullopt;
        }
        if (isFormattingArtifact(*o)) {
            logRejected("[LLM] Filtered: formatting artifact after overlap strip", *o);
            return std::nullopt;
        }
        if (startsWithRoleToken(*o)) {
            logRejected("[LLM] Filtered: role-token artifact after overlap strip", *o);
            return std::nullopt;
        }
        if (isVerbatimContextEcho(*o, context))
            return std::nullopt;
        logChanged("[LLM] Stripped prefix overlap:", t, 30, *o);
        return o;
    }
    if (isVerbatimContextEcho(t, context))
        return std::nullopt;
    if (isLetter(lastGrapheme(context.textBefore)) && !isLetter(first) && !guardtext::isApostrophe(first)
        && !isOneOf(first, boundaryPunctuation)) {
        logRejected("[LLM] Filtered: mid-word boundary artifact", t, 24);
        return std::nullopt;
    }
    return r;
}

std::optional<QString> applySafetyNets(const QString& text)
{
    const QString s = trimmed(text, TrimSet::spacesAndTabs);
    if (s.isEmpty())
        return std::nullopt;
    if (llm::GeneratedTextChecks::containsRefusedCharacter(s)) {
        logRejected("[LLM] SAFETY-NET: undecodable or invisible character", s);
        return std::nullopt;
    }
    const QStringList chars = guardtext::characters(s);
    if (chars.size() > 5) {
        QSet<QString> distinct;
        qsizetype letters = 0;
        for (const QString& ch : chars) {
            if (isLetter(ch)) {
                ++letters;
                distinct.insert(ch);
            }
        }
        if (distinct.size() < 2 && letters > 2) {
            logRejected("[LLM] SAFETY-NET: repetitive pattern", s);
            return std::nullopt;
        }
    }
    const auto match = escapeArtifact().firstMatch(text);
    if (!match)
        return text;
    const QString p = trimmed(text.left(match->start), TrimSet::spacesAndTabs);
    if (p.isEmpty())
        return std::nullopt;
    logChanged("[LLM] SAFETY-NET: truncated at escape artifact", text, 40, p);
    return p;
}

bool looksLikeFabricatedLink(const QString& text)
{
    const QString l = lowercased(text);
    return l.contains(QLatin1String("://")) || webAddress().contains(l) || emailAddress().contains(l);
}

bool isFormattingArtifact(const QString& text)
{
    QStringList visible;
    for (const QString& ch : guardtext::characters(text))
        if (!isWhitespace(ch) && !isNewline(ch))
            visible.append(ch);
    if (visible.size() < 3)
        return false;
    qsizetype letters = 0;
    qsizetype numbers = 0;
    for (const QString& ch : visible) {
        if (isLetter(ch))
            ++letters;
        else if (isNumber(ch))
            ++numbers;
    }
    if (letters == 0 && numbers == 0)
        return true;
    if (letters >= 3)
        return false;
    qsizetype marks = 0;
    qsizetype punctuation = 0;
    for (const QString& ch : visible) {
        if (allScalars(ch, [](char32_t c) { return c < 0x10000 && markdownMarks.contains(QChar(char16_t(c))); }))
            ++marks;
        if (allScalars(ch, isPunctuationOrSymbol))
            ++punctuation;
    }
    return marks >= 2 && 2 * punctuation >= visible.size();
}

bool startsWithRoleToken(const QString& text)
{
    const QString l = lowercased(trimmed(text, TrimSet::whitespaceAndNewlines));
    return startsWithAny(l, roleTokenPrefixes()) || l == QLatin1String("assistant") || l == QLatin1String("user")
           || l == QLatin1String("model");
}

std::optional<QString> firstWordKey(const QString& text)
{
    const QStringList pieces = guardtext::splitAtWhitespace(text);
    if (pieces.isEmpty())
        return std::nullopt;
    return wordKey(pieces.front());
}

std::optional<QString> lastWordKey(const QString& text)
{
    const QStringList pieces = guardtext::splitAtWhitespace(text);
    if (pieces.isEmpty())
        return std::nullopt;
    return wordKey(pieces.back());
}

std::optional<QString> stripPrefixOverlap(const QString& output, const QString& textBefore)
{
    const QStringList c = guardtext::splitAtWhitespace(textBefore);
    const QStringList s = guardtext::splitAtWhitespace(output);
    if (c.size() < 2 || s.size() < 2)
        return std::nullopt;
    for (qsizetype k = std::min({c.size(), s.size(), qsizetype(8)}); k >= 2; --k) {
        bool equal = true;
        for (qsizetype i = 0; i < k && equal; ++i)
            equal = lowercased(c.at(c.size() - k + i)) == lowercased(s.at(i));
        if (equal)
            return s.mid(k).join(QLatin1Char(' '));
    }
    return std::nullopt;
}

bool isVerbatimContextEcho(const QString& output, const OutputContext& context)
{
    if (Guards::containsVerbatimRun(output, context.textBefore, 4)) {
        logRejected("[LLM] Filtered: verbatim draft echo", output);
        return true;
    }
    if (context.windowContext && !context.windowContext->isEmpty()
        && Guards::containsVerbatimRun(output, *context.windowContext, 5)) {
        logRejected("[LLM] Filtered: verbatim window-context echo", output);
        return true;
    }
    return false;
}

QString trailingWordFragment(const QString& text)
{
    const std::vector<qsizetype> bounds = graphemeBoundaries(text);
    size_t start = bounds.size() - 1;
    while (start > 0) {
        const QString ch = text.mid(bounds[start - 1], bounds[start] - bounds[start - 1]);
        if (!isLetter(ch) && !guardtext::isApostrophe(ch))
            break;
        --start;
    }
    return text.mid(bounds[start]);
}

bool isSentenceEnd(const QStringList& chars, qsizetype i)
{
    if (i < 0 || i >= chars.size())
        return false;
    const QString& ch = chars.at(i);
    if (ch == QLatin1String("!") || ch == QLatin1String("?"))
        return true;
    if (ch != QLatin1String("."))
        return false;
    if (i > 0 && isNumber(chars.at(i - 1)) && i + 1 < chars.size() && isNumber(chars.at(i + 1)))
        return false;
    qsizetype tokenStart = i;
    while (tokenStart > 0 && !isWhitespace(chars.at(tokenStart - 1)))
        --tokenStart;
    qsizetype tokenEnd = i + 1;
    while (tokenEnd < chars.size() && !isWhitespace(chars.at(tokenEnd)))
        ++tokenEnd;
    qsizetype periods = 0;
    for (qsizetype k = tokenStart; k < tokenEnd; ++k)
        if (chars.at(k) == QLatin1String("."))
            ++periods;
    if (periods >= 2)
        return false;
    qsizetype j = i + 1;
    while (j < chars.size() && RequestGates::isClosingMark(chars.at(j)))
        ++j;
    if (j < chars.size()) {
        if (!isWhitespace(chars.at(j)))
            return false;
        while (j < chars.size() && isWhitespace(chars.at(j)))
            ++j;
        if (j < chars.size() && isNumber(chars.at(j)))
            return false;
    }
    const QStringList wordBefore = chars.mid(tokenStart, i - tokenStart);
    if (wordBefore.size() == 1 && isLetter(wordBefore.front()))
        return false;
    if (sentenceAbbreviations().contains(lowercased(wordBefore.join(QString()))))
        return false;
    return true;
}

QString firstSentence(const QString& text)
{
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('!')) && !text.contains(QLatin1Char('?')))
        return text;
    const QStringList chars = guardtext::characters(text);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (!isSentenceEnd(chars, i))
            continue;
        // A run of terminators ("?!", "!!") ends the sentence at its last character; cutting
        // inside it would drop the rest of the run from the suggestion.
        if (i + 1 < chars.size() && (chars.at(i + 1) == QLatin1String("!") || chars.at(i + 1) == QLatin1String("?")))
            continue;
        qsizetype j = i + 1;
        while (j < chars.size() && RequestGates::isClosingMark(chars.at(j)))
            ++j;
        bool moreFollows = false;
        for (qsizetype k = j; k < chars.size() && !moreFollows; ++k)
            moreFollows = !isWhitespace(chars.at(k));
        bool hasContent = false;
        for (qsizetype k = 0; k < j && !hasContent; ++k)
            hasContent = isLetter(chars.at(k)) || isNumber(chars.at(k));
        if (moreFollows && hasContent)
            return chars.mid(0, j).join(QString());
    }
    return text;
}

} // namespace qb::core::OutputFilters
