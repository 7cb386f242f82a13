#include "LlamaLLM/PromptAssembler.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"
#include "Platform/LanguageRecognizer.h"

#include <algorithm>

namespace qb::llm::PromptAssembler {

namespace text = qb::base::text;

namespace {

constexpr qsizetype echoMinimumChars = 32;
constexpr qsizetype echoReplacementMinimumChars = 16;
constexpr qsizetype visibleTermsLimit = 8;
constexpr qsizetype visibleTermChars = 30;
constexpr qsizetype mismatchMinimumChars = 120;
constexpr qsizetype mismatchSampleChars = 400;
constexpr double mismatchMinimumProbability = 0.8;

enum class CutStart { afterBoundary, atBoundary };

// Keeps the last n characters, moving the start to the first `boundary` among the `window`
// characters after the hard cut.
QString tailAtBoundary(const QString& s, std::int64_t n, const QString& boundary, std::int64_t window, CutStart start)
{
    if (n < 0)
        n = 0;
    const QStringList chars = text::graphemeList(s);
    const qsizetype count = chars.size();
    if (count <= n)
        return s;
    const qsizetype hardCut = count - static_cast<qsizetype>(n);
    const qsizetype windowEnd = hardCut + static_cast<qsizetype>(std::min<std::int64_t>(n, window));
    qsizetype from = hardCut;
    for (qsizetype i = hardCut; i < windowEnd; ++i) {
        if (chars[i] == boundary) {
            from = start == CutStart::afterBoundary ? i + 1 : i;
            break;
        }
    }
    QString out;
    for (qsizetype i = from; i < count; ++i)
        out += chars[i];
    return out;
}

bool present(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

QString baseOf(const QString& code)
{
    return code.section(QLatin1Char('-'), 0, 0);
}

} // namespace

bool endsAtWeakAnchor(const QString& s)
{
    if (s.isEmpty())
        return true;
    const QString last = text::lastGrapheme(s);
    return text::isWhitespace(last) || text::isNewline(last);
}

QString tailAtWordBoundary(const QString& s, std::int64_t n)
{
    return tailAtBoundary(s, n, QStringLiteral(" "), 50, CutStart::afterBoundary);
}

QString steppedTailAtWordBoundary(const QString& s, std::int64_t n, std::int64_t step)
{
    if (n <= 0)
        return QString();
    // The boundary window after the cut lies within the text: no cut falls inside the last word
    // typed and moves again once it is finished.
    step = std::clamp<std::int64_t>(step, 1, std::max<std::int64_t>(1, n - 50));
    const QStringList chars = text::graphemeList(s);
    const auto count = static_cast<std::int64_t>(chars.size());
    if (count <= n)
        return s;
    const std::int64_t hardCut = count - n;
    const std::int64_t gridCut = (hardCut + step - 1) / step * step;
    const std::int64_t windowEnd = std::min(count, gridCut + std::min<std::int64_t>(n, 50));
    std::int64_t from = gridCut;
    for (std::int64_t i = gridCut; i < windowEnd; ++i) {
        if (chars[qsizetype(i)] == QLatin1String(" ")) {
            from = i + 1;
            break;
        }
    }
    QString out;
    for (std::int64_t i = from; i < count; ++i)
        out += chars[qsizetype(i)];
    return out;
}

QString tailAtLineBoundary(const QString& s, std::int64_t n)
{
    return tailAtBoundary(s, n, QStringLiteral("\n"), 50, CutStart::afterBoundary);
}

QString modelTurnPrefix(const QString& s, std::int64_t n)
{
    return text::trimmed(tailAtBoundary(s, n, QStringLiteral(" "), 20, CutStart::atBoundary));
}

QString collapseWhitespace(const QString& s)
{
    return text::splitOnSet(s, text::TrimSet::whitespaceAndNewlines).join(u' ');
}

QString removeEchoedLines(const QString& windowText, const QString& textBefore)
{
    const QString typed = collapseWhitespace(textBefore);
    if (text::graphemeCount(typed) < echoMinimumChars)
        return windowText;
    const QStringList lines = windowText.split(QLatin1Char('\n'));
    QStringList kept;
    bool changed = false;
    for (const QString& line : lines) {
        const QString collapsed = collapseWhitespace(line);
        if (text::graphemeCount(collapsed) >= echoMinimumChars && typed.contains(collapsed)) {
            changed = true;
            continue;
        }
        if (collapsed.contains(typed)) {
            changed = true;
            QString rest = collapsed;
            rest.replace(typed, QStringLiteral(" "));
            rest = text::cachedRegex(QStringLiteral(" {2,}")).replaceAll(rest, QStringLiteral(" "));
            rest = text::trimmed(rest, text::TrimSet::horizontalBlanks);
            if (text::graphemeCount(rest) >= echoReplacementMinimumChars)
                kept.append(rest);
            continue;
        }
        kept.append(line);
    }
    return changed ? kept.join(QLatin1Char('\n')) : windowText;
}

bool windowContextLanguageMismatch(const QString& windowText, const std::optional<ResolvedLanguage>& language,
                                   const platform::LanguageRecognizer& recognizer)
{
    if (!language || language->source == ResolvedLanguage::Source::system)
        return false;
    if (text::graphemeCount(windowText) < mismatchMinimumChars)
        return false;
    const auto hypothesis = recognizer.dominantLanguage(text::graphemePrefix(windowText, mismatchSampleChars));
    if (!hypothesis || hypothesis->probability < mismatchMinimumProbability)
        return false;
    return baseOf(hypothesis->code) != baseOf(language->code);
}

QString assemble(const PromptContract& c, const platform::LanguageRecognizer& recognizer)
{
    QStringList sections;
    if (present(c.userPrompt))
        sections.append(QStringLiteral("Writer preference: ") + *c.userPrompt);
    if (!c.writerPhrases.isEmpty()) {
        QStringList block{PromptContract::writerPhrasesSectionHeader};
        for (const QString& phrase : c.writerPhrases)
            block.append(QStringLiteral("- ") + phrase);
        sections.append(block.join(QLatin1Char('\n')));
    }
    if (!c.recentCompositions.isEmpty()) {
        QStringList block{PromptContract::recentCompositionsSectionHeader};
        for (const QString& composition : c.recentCompositions)
            block.append(QStringLiteral("- ") + composition);
        sections.append(block.join(QLatin1Char('\n')));
    }
    if (present(c.appName))
        sections.append(QStringLiteral("App: ") + *c.appName);
    if (present(c.windowTitle)
        && !(c.appName && text::lowercased(*c.windowTitle) == text::lowercased(*c.appName)))
        sections.append(QStringLiteral("Window: ") + *c.windowTitle);
    if (present(c.typingContext) && *c.typingContext != QLatin1String("-"))
        sections.append(QStringLiteral("Typing context: ") + *c.typingContext);
    if (present(c.windowContext) && !windowContextLanguageMismatch(*c.windowContext, c.language, recognizer)) {
        const QString window = removeEchoedLines(*c.windowContext, c.textBefore);
        if (!window.isEmpty()) {
            const std::int64_t budget = std::min(c.maxWindowContextChars, windowContextCap);
            sections.append(QStringLiteral("Visible text:\n") + tailAtLineBoundary(window, budget));
        }
    }
    if (!c.visibleTerms.isEmpty()) {
        QStringList terms;
        for (qsizetype i = 0; i < std::min(c.visibleTerms.size(), visibleTermsLimit); ++i)
            terms.append(text::graphemePrefix(c.visibleTerms[i], visibleTermChars));
        sections.append(QStringLiteral("Visible terms (use only if relevant): ") + terms.join(QStringLiteral(", ")));
    }
    if (present(c.clipboardContext)) {
        const qsizetype budget = static_cast<qsizetype>(std::max<std::int64_t>(0, c.maxClipboardContextChars));
        sections.append(PromptContract::clipboardSectionHeader + QLatin1Char('\n')
                        + text::graphemePrefix(*c.clipboardContext, budget));
    }
    return sections.join(QLatin1Char('\n'));
}

} // namespace qb::llm::PromptAssembler
