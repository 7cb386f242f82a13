#include "AutoCompleteCore/engine/SuggestionPostProcessor.h"

#include "AutoCompleteCore/engine/GuardText.h"
#include "AutoCompleteCore/engine/OutputFilters.h"
#include "AutoCompleteCore/engine/OutputRepairs.h"
#include "AutoCompleteCore/engine/SpellCheckCache.h"
#include "AutoCompleteCore/models/AutoCompleteContext.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "LlamaLLM/ElisionSpacing.h"
#include "LlamaLLM/PromptContract.h"

namespace qb::core {

using namespace base::text;
namespace Guards = SuggestionOutputGuards;

namespace {

bool isLetterOrApostrophe(const QString& ch)
{
    return isLetter(ch) || guardtext::isApostrophe(ch);
}

QString straightApostrophes(QString s)
{
    s.replace(QChar(0x2019), QLatin1Char('\''));
    return s;
}

// The run of characters satisfying `pred` that ends just before the trailing blanks of
// `textBefore`; empty when the text does not end with a blank or nothing precedes the blanks.
template <class Pred>
QString wordBeforeTrailingBlanks(const QString& textBefore, Pred pred)
{
    if (!guardtext::isBlank(lastGrapheme(textBefore)))
        return {};
    bool inBlanks = true;
    QStringList word; // backwards
    guardtext::forEachCharacterBackward(textBefore, [&](const QString& ch) {
        if (inBlanks && guardtext::isBlank(ch))
            return true;
        inBlanks = false;
        if (!pred(ch))
            return false;
        word.prepend(ch);
        return true;
    });
    return word.join(QString());
}

// The leading run of characters satisfying `pred` after the suggestion's leading blanks.
template <class Pred>
QString headAfterBlanks(const QString& suggestion, Pred pred)
{
    const QStringList chars = guardtext::characters(suggestion);
    qsizetype i = 0;
    while (i < chars.size() && guardtext::isBlank(chars.at(i)))
        ++i;
    const qsizetype start = i;
    while (i < chars.size() && pred(chars.at(i)))
        ++i;
    return chars.mid(start, i - start).join(QString());
}

bool isLetterCh(const QString& ch)
{
    return isLetter(ch);
}

} // namespace

const QSet<QString>& SuggestionPostProcessor::quietAbstainReasons()
{
    static const QSet<QString> set{lowConfidenceThreshold, trailingWordFragment, filteredDisplay,
                                   writerSelfAddressCapped};
    return set;
}

SuggestionPostProcessor::SuggestionPostProcessor(const SpellCheckCache& spelling, Guards::WriterIdentity identity)
    : m_spelling(spelling)
    , m_identity(std::move(identity))
{
}

QString SuggestionPostProcessor::spellCheckLanguage(const std::optional<llm::ResolvedLanguage>& language)
{
    if (!language)
        return QStringLiteral("en");
    if (language->source == llm::ResolvedLanguage::Source::system)
        return language->code;
    return language->localeIdentifier();
}

std::optional<QString> SuggestionPostProcessor::repairLanguageCode(const std::optional<llm::ResolvedLanguage>& language)
{
    if (!language)
        return std::nullopt;
    return language->code;
}

std::optional<QString> SuggestionPostProcessor::repairLocale(const std::optional<llm::ResolvedLanguage>& language)
{
    if (!language || language->source == llm::ResolvedLanguage::Source::system)
        return std::nullopt;
    return language->localeIdentifier();
}

bool SuggestionPostProcessor::hasApostropheSeam(const QString& textBefore, const QString& suggestion)
{
    const QString first = firstGrapheme(suggestion);
    if (first.isEmpty() || !isLetterOrApostrophe(first))
        return false;
    if (!guardtext::isBlank(lastGrapheme(textBefore)))
        return false;
    enum class Stage { blanks, lastCharacter, word } stage = Stage::blanks;
    bool seam = false;
    bool decided = false;
    guardtext::forEachCharacterBackward(textBefore, [&](const QString& ch) {
        if (stage == Stage::blanks) {
            if (guardtext::isBlank(ch))
                return true;
            stage = Stage::lastCharacter;
        }
        if (stage == Stage::lastCharacter) {
            if (!isLetterOrApostrophe(ch)) {
                decided = true; // no word right before the blanks
                return false;
            }
            stage = Stage::word;
        }
        if (guardtext::isBlank(ch) || guardtext::isLineBreak(ch))
            return false;
        if (guardtext::isApostrophe(ch)) {
            seam = decided = true;
            return false;
        }
        return true;
    });
    if (decided)
        return seam;
    if (stage != Stage::word)
        return false; // only blanks
    return guardtext::isApostrophe(first);
}

QString SuggestionPostProcessor::checkedLanguage(const QString& language) const
{
    if (!language.isEmpty() && m_spelling.spellCheckerSupports(language))
        return language;
    return QStringLiteral("en");
}

bool SuggestionPostProcessor::spelledCorrectly(const QString& text, const QString& language) const
{
    return !m_spelling.checker().firstMisspelling(text, language).has_value();
}

bool SuggestionPostProcessor::formsContractionAcrossSpace(const QString& textBefore, const QString& suggestion,
                                                          const QString& language) const
{
    const QString head = headAfterBlanks(suggestion, isLetterOrApostrophe);
    if (head.isEmpty())
        return false;
    const QString word = wordBeforeTrailingBlanks(textBefore, isLetterOrApostrophe);
    if (word.isEmpty())
        return false;
    const QString joined = word + head;
    if (!joined.contains(QLatin1Char('\'')) && !joined.contains(QChar(0x2019)))
        return false;
    if (guardtext::isApostrophe(lastGrapheme(joined)))
        return false;
    return spelledCorrectly(straightApostrophes(joined), checkedLanguage(language));
}

bool SuggestionPostProcessor::formsWordAcrossSpace(const QString& textBefore, const QString& suggestion,
                                                   const QString& language) const
{
    const QString word = wordBeforeTrailingBlanks(textBefore, isLetterCh);
    if (word.isEmpty())
        return false;
    const QString head = straightApostrophes(headAfterBlanks(suggestion, isLetterCh));
    if (graphemeCount(head) < 2)
        return false;
    const QString joined = straightApostrophes(word + head);
    const QString checked = checkedLanguage(language);
    if (spelledCorrectly(head, checked))
        return false;
    return spelledCorrectly(joined, checked);
}

bool SuggestionPostProcessor::passesConfidenceGate(const std::optional<ConfidenceSignals>& confidence,
                                                   const SuggestionDecisionPolicy& policy)
{
    if (!confidence || !confidence->firstTokenGap || !confidence->meanTop2Gap || !confidence->minTop2Gap)
        return false;
    return *confidence->firstTokenGap >= policy.minimumFirstTokenGap
           && *confidence->meanTop2Gap >= policy.minimumMeanTop2Gap
           && *confidence->minTop2Gap >= policy.minimumMinTop2Gap;
}

SuggestionOutcome SuggestionPostProcessor::finalizeSuggestion(
    const std::optional<QString>& rawText, const std::optional<QString>& repairedText, const OutputContext& context,
    bool isMidWord, const std::optional<ConfidenceSignals>& confidence, const std::optional<QString>& stopReason,
    bool enforceConfidence, const PostProcessingState& state) const
{
    // 1-3. Empty output and the model's own abstention marker.
    const QString text = repairedText.value_or(rawText.value_or(QString()));
    const QString trimmedText = trimmed(text, TrimSet::whitespaceAndNewlines);
    if (trimmedText.isEmpty())
        return SuggestionOutcome::abstained(stopReason.value_or(emptyModelOutput));
    if (trimmedText.startsWith(llm::PromptContract::noSuggestionSentinel))
        return SuggestionOutcome::abstained(modelNoSuggestion);
    if (Guards::containsNoSuggestionMarker(trimmedText))
        return SuggestionOutcome::abstained(modelNoSuggestionMangled);

    // 4. Seam checks: the output continues a word the writer already closed with a blank.
    const QString checkLanguage = spellCheckLanguage(state.resolvedLanguage);
    if (hasApostropheSeam(context.textBefore, text)
        || formsContractionAcrossSpace(context.textBefore, text, checkLanguage)
        || formsWordAcrossSpace(context.textBefore, text, checkLanguage))
        return SuggestionOutcome::abstained(contractionSeamDegenerate);

    // 5. Display filter.
    const std::optional<QString> filtered = OutputFilters::filterOutput(text, context, m_identity);
    if (!filtered) {
        const bool head = Guards::isMetaCommentary(trimmedText, context.textBefore)
                          || Guards::isReplyShapedAssent(trimmedText, context.textBefore);
        return SuggestionOutcome::abstained(head ? filteredDisplayHead : filteredDisplay);
    }

    // 6-8. Spacing repairs.
    const std::optional<QString> languageCode = repairLanguageCode(state.resolvedLanguage);
    const std::optional<QString> locale = repairLocale(state.resolvedLanguage);
    QString normalised = OutputRepairs::safetyNetWordJoin(*filtered, context, isMidWord, languageCode);
    normalised = OutputRepairs::repairMidWordSpacing(normalised, context, isMidWord, locale, m_spelling.checker());
    normalised = OutputRepairs::repairContractionSpacing(normalised);
    normalised = OutputRepairs::collapseInteriorLineBreaks(normalised);
    normalised = OutputRepairs::collapseInteriorSpaceRuns(normalised);
    normalised = llm::ElisionSpacing::apply(normalised, languageCode);

    // 9-10. Sentence cap, and the writer's name that the cut may have left at the end.
    const QString capped = state.continueAfterSentenceEnd ? normalised : OutputFilters::firstSentence(normalised);
    QString result = capped;
    if (capped != normalised) {
        const Guards::WriterAddressOutcome address =
            Guards::writerAddressOutcome(capped, context.textBefore, m_identity);
        if (address.kind == Guards::WriterAddressOutcome::Kind::suppress)
            return SuggestionOutcome::abstained(writerSelfAddressCapped);
        if (address.kind == Guards::WriterAddressOutcome::Kind::trim) {
            const QString leading = capped.left(capped.size() - trimmedStart(capped, TrimSet::whitespaceAndNewlines).size());
            result = leading + address.replacement;
        }
    }

    // 11-15.
    if (trimmed(result, TrimSet::whitespaceAndNewlines).isEmpty())
        return SuggestionOutcome::abstained(emptyAfterNormalization);
    if (isMidWord)
        return SuggestionOutcome::shown(result);
    if (OutputRepairs::endsWithWordFragment(result, stopReason, locale, m_spelling.checker()))
        return SuggestionOutcome::abstained(trailingWordFragment);
    if (enforceConfidence && !passesConfidenceGate(confidence, state.decisionPolicy))
        return SuggestionOutcome::abstained(lowConfidenceThreshold);
    return SuggestionOutcome::shown(result);
}

SuggestionOutcome SuggestionPostProcessor::finalizeSuggestion(
    const std::optional<QString>& rawText, const std::optional<QString>& repairedText,
    const AutoCompleteContext& context, bool isMidWord, const std::optional<ConfidenceSignals>& confidence,
    const std::optional<QString>& stopReason, bool enforceConfidence, const PostProcessingState& state) const
{
    return finalizeSuggestion(rawText, repairedText, OutputContext::from(context), isMidWord, confidence, stopReason,
                              enforceConfidence, state);
}

} // namespace qb::core
