#include "AutoCompleteCore/engine/OutputRepairs.h"

#include "AutoCompleteCore/engine/GuardText.h"
#include "AutoCompleteCore/engine/OutputFilters.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"
#include "LlamaLLM/ElisionSpacing.h"
#include "Platform/SpellChecker.h"

namespace qb::core::OutputRepairs {

using namespace base::text;
using base::Logger;

namespace {

const QStringList& bareSuffixes()
{
    static const QStringList list{QStringLiteral("clock"), QStringLiteral("re"), QStringLiteral("ve"),
                                  QStringLiteral("ll"),    QStringLiteral("em"), QStringLiteral("s"),
                                  QStringLiteral("t"),     QStringLiteral("d"),  QStringLiteral("m")};
    return list;
}

const QStringList& apostropheSuffixes()
{
    static const QStringList list = [] {
        QStringList out;
        for (const QChar apostrophe : {QChar(u'\''), QChar(0x2019)})
            for (const char* s : {"t", "s", "re", "ve", "ll", "d", "m", "em", "clock"})
                out.append(apostrophe + QString::fromLatin1(s));
        return out;
    }();
    return list;
}

bool startsWithSuffixAsWord(const QString& text, const QStringList& suffixes)
{
    const QString l = lowercased(text);
    for (const QString& suffix : suffixes) {
        if (!l.startsWith(suffix))
            continue;
        if (l.size() == suffix.size())
            return true;
        if (isGraphemeBoundary(l, suffix.size()) && !isLetter(firstGrapheme(l.mid(suffix.size()))))
            return true;
    }
    return false;
}

bool isLetterDigitOrApostrophe(const QString& ch)
{
    return isLetter(ch) || isNumber(ch) || guardtext::isApostrophe(ch);
}

const QString noBlankBefore = QStringLiteral(".,:;!?)]\u201D\u2019");
const QString noBlankBeforeFrench = QStringLiteral(".,)]\u201D\u2019");
const QString blankAfter = QStringLiteral(".?!)]}\u201D\u2019");

bool isOneOf(const QString& ch, const QString& set)
{
    return ch.size() == 1 && set.contains(ch.at(0));
}

QString withoutLeading(const QString& text, bool (*pred)(const QString&))
{
    const std::vector<qsizetype> bounds = graphemeBoundaries(text);
    size_t i = 0;
    while (i + 1 < bounds.size() && pred(text.mid(bounds[i], bounds[i + 1] - bounds[i])))
        ++i;
    return text.mid(bounds[i]);
}

const base::text::Regex* contractionSpacingRegex()
{
    static const base::text::Regex* regex = [] {
        const base::text::Regex& r = cachedRegex(
            QStringLiteral(R"((?i)(\b[\p{L}\p{N}]+)[ \t]+(['’](?:s|t|re|ve|ll|d|m|em|clock))\b)"));
        if (!r.isValid()) {
            Logger::error(QStringLiteral("[LLM] Failed to build contraction spacing regex: invalid pattern"));
            return static_cast<const base::text::Regex*>(nullptr);
        }
        return &r;
    }();
    return regex;
}

bool isPunctuationOrSymbolExceptApostrophe(char32_t c)
{
    return c != U'\'' && c != U'\u2019' && (isPunctuation(c) || isSymbol(c));
}

} // namespace

bool startsWithBareContractionSuffix(const QString& text)
{
    return startsWithSuffixAsWord(text, bareSuffixes());
}

bool startsWithContractionSuffix(const QString& text)
{
    return startsWithSuffixAsWord(text, apostropheSuffixes());
}

QString safetyNetWordJoin(const QString& text, const OutputContext& context, bool isMidWord,
                          const std::optional<QString>& languageCode)
{
    const QString& textBefore = context.textBefore;
    if (textBefore.isEmpty())
        return text;
    const QString last = lastGrapheme(textBefore);
    if (guardtext::isHorizontalBlank(last))
        return withoutLeading(text, guardtext::isHorizontalBlank);
    const QString first = firstGrapheme(text);
    const bool elision = llm::ElisionSpacing::isElisionLanguage(languageCode);
    if (isLetterDigitOrApostrophe(last) && guardtext::isBlank(first)) {
        const QString rest = withoutLeading(text, guardtext::isHorizontalBlank);
        if (guardtext::isApostrophe(last) && (startsWithBareContractionSuffix(rest) || elision))
            return rest;
        if (startsWithContractionSuffix(rest))
            return rest;
    }
    if (first == QLatin1String(" ") && graphemeCount(text) >= 2) {
        const bool french = languageCode && languageCode->startsWith(QLatin1String("fr"));
        if (isOneOf(graphemeMid(text, 1, 1), french ? noBlankBeforeFrench : noBlankBefore))
            return text.mid(1);
    }
    bool apostropheNotQuote = false;
    if (isLetter(first) && isOneOf(last, blankAfter)) {
        apostropheNotQuote = last == QStringLiteral("\u2019") && (elision || startsWithBareContractionSuffix(text));
        if (!apostropheNotQuote)
            return QLatin1Char(' ') + text;
    }
    if (!isMidWord && isLetter(first) && isLetter(last)) {
        Logger::info(QStringLiteral("[LLM] SAFETY-NET: word-join fix \u2014 inserting space between '%1' and '%2'")
                         .arg(last, first));
        return QLatin1Char(' ') + text;
    }
    return text;
}

MidWordCandidateSource midWordCandidateSource(const QString& partialWord, const QString& head,
                                              const QStringList& contextTerms, const std::optional<QString>& locale,
                                              const platform::SpellChecker& checker)
{
    const QString candidate = lowercased(partialWord + head);
    const QString lowerPartial = lowercased(partialWord);
    if (graphemeCount(candidate) <= graphemeCount(partialWord))
        return MidWordCandidateSource::none;
    for (const QString& term : contextTerms)
        if (lowercased(term) == candidate)
            return MidWordCandidateSource::contextTerm;
    for (const QString& completion : checker.completions(lowerPartial, locale))
        if (lowercased(completion) == candidate)
            return MidWordCandidateSource::dictionaryCompletion;
    return MidWordCandidateSource::none;
}

QString repairMidWordSpacing(const QString& text, const OutputContext& context, bool isMidWord,
                             const std::optional<QString>& locale, const platform::SpellChecker& checker)
{
    const QString& textBefore = context.textBefore;
    if (!isMidWord || textBefore.isEmpty() || !isLetter(lastGrapheme(textBefore))
        || !guardtext::isBlank(firstGrapheme(text)))
        return text;
    const QString stripped = withoutLeading(text, guardtext::isBlank);
    if (!isLetter(firstGrapheme(stripped)))
        return text;
    const QString partial = OutputFilters::trailingWordFragment(textBefore);
    if (graphemeCount(partial) < 3)
        return text;
    const QString head = leadingWordCharacters(stripped);
    if (head.isEmpty())
        return text;
    const MidWordCandidateSource source = midWordCandidateSource(partial, head, context.contextTerms, locale, checker);
    if (source == MidWordCandidateSource::none)
        return text;
    const QString sourceName = source == MidWordCandidateSource::contextTerm ? QStringLiteral("context-term")
                                                                             : QStringLiteral("dictionary-completion");
    Logger::info(QStringLiteral("[LLM] Mid-word spacing repair (") + sourceName + QStringLiteral("): ")
                 + guardtext::quotedHead(text, 24) + QStringLiteral(" -> ") + guardtext::quotedHead(stripped, 24));
    return stripped;
}

QString repairContractionSpacing(const QString& text)
{
    if (!text.contains(QLatin1Char('\'')) && !text.contains(QChar(0x2019)))
        return text;
    const base::text::Regex* regex = contractionSpacingRegex();
    if (!regex)
        return text;
    const QString result = regex->replaceAll(text, QStringLiteral("$1$2"));
    if (result != text)
        Logger::info(QStringLiteral("[LLM] Contraction spacing repair: ") + guardtext::quotedHead(text, 40)
                     + QStringLiteral(" \u2192 ") + guardtext::quotedHead(result, 40));
    return result;
}

QString collapseInteriorLineBreaks(const QString& text)
{
    const QStringList chars = guardtext::characters(text);
    bool anyBreak = false;
    for (const QString& ch : chars)
        anyBreak = anyBreak || guardtext::isLineBreak(ch);
    if (!anyBreak)
        return text;
    QString out;
    qsizetype i = 0;
    while (i < chars.size()) {
        if (!isWhitespace(chars.at(i))) {
            out += chars.at(i++);
            continue;
        }
        const qsizetype start = i;
        bool hasBreak = false;
        while (i < chars.size() && isWhitespace(chars.at(i)))
            hasBreak = guardtext::isLineBreak(chars.at(i++)) || hasBreak;
        const bool interior = start > 0 && i < chars.size();
        if (hasBreak && interior)
            out += QLatin1Char(' ');
        else
            out += chars.mid(start, i - start).join(QString());
    }
    return out;
}

QString collapseInteriorSpaceRuns(const QString& text)
{
    if (!text.contains(QLatin1String("  ")) && !text.contains(QLatin1Char('\t')))
        return text;
    const QStringList chars = guardtext::characters(text);
    QString out;
    qsizetype i = 0;
    while (i < chars.size()) {
        if (!guardtext::isBlank(chars.at(i))) {
            out += chars.at(i++);
            continue;
        }
        const qsizetype start = i;
        while (i < chars.size() && guardtext::isBlank(chars.at(i)))
            ++i;
        const bool interior = start > 0 && i < chars.size() && !isWhitespace(chars.at(start - 1))
                              && !isWhitespace(chars.at(i));
        if (interior)
            out += QLatin1Char(' ');
        else
            out += chars.mid(start, i - start).join(QString());
    }
    return out;
}

bool endsWithWordFragment(const QString& text, const std::optional<QString>& stopReason,
                          const std::optional<QString>& locale, const platform::SpellChecker& checker)
{
    if (!stopReason
        || !(*stopReason == QLatin1String("max-tokens") || stopReason->startsWith(QLatin1String("word-limit("))
             || stopReason->startsWith(QLatin1String("low-confidence("))))
        return false;
    const std::optional<QString> word = trailingWordForFragmentCheck(text);
    if (!word || !isLowercase(firstScalar(*word)))
        return false;
    if (!checker.firstMisspelling(*word, std::nullopt))
        return false;
    const QString lowerWord = lowercased(*word);
    for (const QString& completion : checker.completions(*word, locale)) {
        const QString c = lowercased(completion);
        if (c.size() > lowerWord.size() && c.startsWith(lowerWord))
            return true;
    }
    return false;
}

bool endsWithHorizontalSpace(const QString& text)
{
    return !text.isEmpty() && guardtext::isHorizontalBlank(lastGrapheme(text));
}

QString leadingWordCharacters(const QString& text)
{
    const std::vector<qsizetype> bounds = graphemeBoundaries(text);
    size_t i = 0;
    while (i + 1 < bounds.size()) {
        const QString ch = text.mid(bounds[i], bounds[i + 1] - bounds[i]);
        if (!isLetter(ch) && !guardtext::isApostrophe(ch))
            break;
        ++i;
    }
    return text.left(bounds[i]);
}

std::optional<QString> trailingWordForFragmentCheck(const QString& text)
{
    const QString t = trimmed(text, TrimSet::whitespaceAndNewlines);
    if (t.isEmpty() || !isLetter(lastGrapheme(t)))
        return std::nullopt;
    const QStringList parts = guardtext::splitAtWhitespace(t);
    if (parts.isEmpty())
        return std::nullopt;
    const QString& last = parts.back();
    // Trimmed scalar by scalar, so symbols outside the BMP (emoji) go as well.
    qsizetype start = 0;
    qsizetype end = last.size();
    while (start < end) {
        const bool pair = last.at(start).isHighSurrogate() && start + 1 < end && last.at(start + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(last.at(start), last.at(start + 1)) : last.at(start).unicode();
        if (!isPunctuationOrSymbolExceptApostrophe(c))
            break;
        start += pair ? 2 : 1;
    }
    while (end > start) {
        const bool pair = last.at(end - 1).isLowSurrogate() && end - 2 >= start && last.at(end - 2).isHighSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(last.at(end - 2), last.at(end - 1)) : last.at(end - 1).unicode();
        if (!isPunctuationOrSymbolExceptApostrophe(c))
            break;
        end -= pair ? 2 : 1;
    }
    const QString word = last.mid(start, end - start);
    if (graphemeCount(word) > 4 && containsLetter(word))
        return word;
    return std::nullopt;
}

bool containsLetter(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1)), ++i;
        if (isLetter(c))
            return true;
    }
    return false;
}

} // namespace qb::core::OutputRepairs
