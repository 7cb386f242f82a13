#include "AutoCompleteCore/engine/RequestGates.h"

#include "AutoCompleteCore/engine/GuardText.h"
#include "Base/text/Canonical.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

namespace qb::core::RequestGates {

namespace {

const base::text::Regex& dottedIdentifier()
{
    return base::text::cachedRegex(QStringLiteral(R"([\p{L}\p{N}]{2,}\.[\p{Ll}]{2,})"));
}

[[maybe_unused]] const bool kRegexesDeclared = base::text::declareRegexes([] { dottedIdentifier(); });

} // namespace

using namespace base::text;

bool isClosingMark(const QString& ch)
{
    if (ch.size() != 1)
        return false;
    switch (ch.at(0).unicode()) {
    case u'"':
    case u'\'':
    case 0x201D:
    case 0x2019:
    case u')':
    case u']':
    case u'}':
        return true;
    default:
        return false;
    }
}

QString trimmingTrailingClosers(const QString& text)
{
    const std::vector<qsizetype> bounds = graphemeBoundaries(text);
    size_t end = bounds.size() - 1;
    while (end > 0) {
        const QString ch = text.mid(bounds[end - 1], bounds[end] - bounds[end - 1]);
        if (!isWhitespace(ch) && !isClosingMark(ch))
            break;
        --end;
    }
    return text.left(bounds[end]);
}

bool shouldPauseAtSentenceEnd(const QString& text, bool continueAfterSentenceEnd)
{
    if (continueAfterSentenceEnd)
        return false;
    const QString last = lastGrapheme(trimmingTrailingClosers(text));
    return last == QLatin1String(".") || last == QLatin1String("!") || last == QLatin1String("?");
}

bool isPendingQuestion(const QString& text)
{
    if (lastGrapheme(trimmingTrailingClosers(text)) != QLatin1String("?"))
        return false;
    return lastGrapheme(text) != QLatin1String("?");
}

bool endsWithAcceptedCompletion(const QString& textBefore, const QString& terminator,
                                const std::optional<QString>& lastShownCompletion)
{
    if (!lastShownCompletion || lastShownCompletion->isEmpty())
        return false;
    return lastGrapheme(*lastShownCompletion) == terminator && hasCanonicalSuffix(textBefore, *lastShownCompletion);
}

std::optional<QString> specialTokenKind(const QString& textBefore)
{
    if (textBefore.isEmpty() || isWhitespace(lastGrapheme(textBefore)))
        return std::nullopt;
    const QStringList parts = guardtext::splitAtWhitespace(textBefore);
    if (parts.isEmpty())
        return std::nullopt;
    const QString& token = parts.back();
    const QStringList chars = guardtext::characters(token);
    const QString lower = lowercased(token);
    const QStringList lowerChars = guardtext::characters(lower);
    qsizetype coreStart = 0;
    while (coreStart < lowerChars.size() && !isLetter(lowerChars.at(coreStart)) && !isNumber(lowerChars.at(coreStart)))
        ++coreStart;
    const QString core = lowerChars.mid(coreStart).join(QString());

    if (lower.contains(QLatin1String("://")))
        return urlOrEmail;
    if (core.startsWith(QLatin1String("www.")))
        return urlOrEmail;
    if (chars.size() >= 2 && chars.at(0) == QLatin1String(":") && isLetter(chars.at(1)))
        return emojiShortcode;
    if (chars.size() >= 2 && chars.at(0) == QLatin1String("@") && (isLetter(chars.at(1)) || isNumber(chars.at(1))))
        return mention;
    if (const qsizetype at = chars.indexOf(QStringLiteral("@")); at >= 0) {
        for (qsizetype i = 0; i < at; ++i)
            if (isLetter(chars.at(i)) || isNumber(chars.at(i)))
                return urlOrEmail;
    }
    if (dottedIdentifier().contains(token))
        return identifier;
    return std::nullopt;
}

bool endsWithKissSignOff(const QString& textBefore)
{
    const QStringList parts = guardtext::splitAtWhitespace(textBefore);
    if (parts.isEmpty())
        return false;
    QStringList chars = guardtext::characters(parts.back());
    if (!chars.isEmpty() && (chars.back() == QLatin1String(".") || chars.back() == QLatin1String("!")))
        chars.removeLast();
    if (chars.size() < 2)
        return false;
    for (const QString& ch : chars)
        if (ch != QLatin1String("x") && ch != QLatin1String("X"))
            return false;
    return true;
}

std::optional<QString> lowContextDetail(const QString& textBefore, qint64 minimumWords, qint64 minimumChars)
{
    // A line feed that is not the second half of a CR LF character.
    qsizetype lineStart = 0;
    for (qsizetype i = textBefore.size() - 1; i >= 0; --i) {
        if (textBefore.at(i) == QLatin1Char('\n') && (i == 0 || textBefore.at(i - 1) != QLatin1Char('\r'))) {
            lineStart = i + 1;
            break;
        }
    }
    const QString line = textBefore.mid(lineStart);
    const qint64 words = guardtext::splitAtWhitespace(line).size();
    const qint64 chars = graphemeCount(line);
    if (words >= minimumWords || chars >= minimumChars)
        return std::nullopt;
    const QString prior = textBefore.left(lineStart);
    qint64 priorCount = 0;
    const std::vector<qsizetype> bounds = graphemeBoundaries(prior);
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        if (!isWhitespace(prior.mid(bounds[i], bounds[i + 1] - bounds[i])))
            ++priorCount;
    if (priorCount >= minimumChars)
        return std::nullopt;
    return QStringLiteral("%1 words, %2 chars, prior %3").arg(words).arg(chars).arg(priorCount);
}

qsizetype leadingLetterCount(const QString& text)
{
    qsizetype n = 0;
    for (const QString& ch : guardtext::characters(text)) {
        if (!isLetter(ch))
            break;
        ++n;
    }
    return n;
}

std::optional<QString> combinedUserPrompt(const std::optional<QString>& base,
                                          const std::optional<QString>& customInstructions)
{
    if (customInstructions) {
        const QString custom = trimmed(*customInstructions, TrimSet::whitespaceAndNewlines);
        if (!custom.isEmpty()) {
            if (!base || base->isEmpty())
                return custom;
            return *base + QStringLiteral("\n\n") + custom;
        }
    }
    return base;
}

} // namespace qb::core::RequestGates
