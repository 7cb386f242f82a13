#pragma once
// The last gate between the language model and the screen: turns the text of one generation
// into either a displayable suggestion or a named abstention, never both. It runs, in order:
// the model's abstention markers, the seam checks against the text before the caret, the display
// filter, the spacing repairs, the sentence cap with the writer self-address check, the
// normalisation check, the trailing word-fragment check and the confidence gate.
//
// Runs on the inference queue. The pipeline passes the settings it holds at call time
// (`PostProcessingState`); the processor keeps no state of its own between calls and writes no
// log line itself (the filters and repairs it calls do).
#include "AutoCompleteCore/configuration/SuggestionDecisionPolicy.h"
#include "AutoCompleteCore/engine/OutputContext.h"
#include "AutoCompleteCore/engine/SuggestionOutputGuards.h"
#include "LlamaLLM/LanguageResolver.h"

#include <QSet>
#include <QString>

#include <optional>

namespace qb::core {

class AutoCompleteContext;
class SpellCheckCache;

// The generation's top-2 confidence figures; higher gaps mean a more confident model.
struct ConfidenceSignals {
    std::optional<float> firstTokenGap;
    std::optional<float> meanTop2Gap;
    std::optional<float> minTop2Gap;
};

// Exactly one of the two is present.
struct SuggestionOutcome {
    std::optional<QString> text;          // untrimmed: a leading blank belongs to the suggestion
    std::optional<QString> abstainReason; // lower-case words joined by hyphens

    static SuggestionOutcome shown(QString text) { return {std::move(text), std::nullopt}; }
    static SuggestionOutcome abstained(QString reason) { return {std::nullopt, std::move(reason)}; }
    bool operator==(const SuggestionOutcome&) const = default;
};

// The pipeline's fields the post-processing reads.
struct PostProcessingState {
    std::optional<llm::ResolvedLanguage> resolvedLanguage;
    SuggestionDecisionPolicy decisionPolicy{SuggestionFrequency::standard};
    bool continueAfterSentenceEnd = false;
};

class SuggestionPostProcessor {
public:
    // Abstention reasons of the post-processing, in the order the checks run (an empty generation
    // abstains with the generation's own stop reason, else with `emptyModelOutput`).
    static inline const QString emptyModelOutput = QStringLiteral("empty-model-output");
    static inline const QString modelNoSuggestion = QStringLiteral("model-no-suggestion");
    static inline const QString modelNoSuggestionMangled = QStringLiteral("model-no-suggestion-mangled");
    static inline const QString contractionSeamDegenerate = QStringLiteral("contraction-seam-degenerate");
    static inline const QString filteredDisplayHead = QStringLiteral("filtered-display-head");
    static inline const QString filteredDisplay = QStringLiteral("filtered-display");
    static inline const QString writerSelfAddressCapped = QStringLiteral("writer-self-address-capped");
    static inline const QString emptyAfterNormalization = QStringLiteral("empty-after-normalization");
    static inline const QString trailingWordFragment = QStringLiteral("trailing-word-fragment");
    static inline const QString lowConfidenceThreshold = QStringLiteral("low-confidence-threshold");

    // The four reasons for which a suggestion already on screen stays in place.
    static const QSet<QString>& quietAbstainReasons();

    // `spelling` must outlive the processor; `identity` is the writer's (WriterIdentity::current).
    SuggestionPostProcessor(const SpellCheckCache& spelling, SuggestionOutputGuards::WriterIdentity identity);

    // `rawText` is the generation's text; `repairedText`, when present, is the text judged.
    // `isMidWord`: the text before the caret ends inside a word (letter, digit or apostrophe).
    // `confidence` absent: the caller has no confidence data (a partial text).
    SuggestionOutcome finalizeSuggestion(const std::optional<QString>& rawText,
                                         const std::optional<QString>& repairedText, const OutputContext& context,
                                         bool isMidWord, const std::optional<ConfidenceSignals>& confidence,
                                         const std::optional<QString>& stopReason, bool enforceConfidence,
                                         const PostProcessingState& state) const;
    SuggestionOutcome finalizeSuggestion(const std::optional<QString>& rawText,
                                         const std::optional<QString>& repairedText,
                                         const AutoCompleteContext& context, bool isMidWord,
                                         const std::optional<ConfidenceSignals>& confidence,
                                         const std::optional<QString>& stopReason, bool enforceConfidence,
                                         const PostProcessingState& state) const;

    // Seam checks: the suggestion continues a word the writer already closed with a blank.
    // «I'm » + «going», «it » + «'s».
    static bool hasApostropheSeam(const QString& textBefore, const QString& suggestion);
    // «I don » + «'t know» joins to a real contraction.
    bool formsContractionAcrossSpace(const QString& textBefore, const QString& suggestion,
                                     const QString& language) const;
    // «I was walk » + «ing home»: the head is no word but the joined word is.
    bool formsWordAcrossSpace(const QString& textBefore, const QString& suggestion, const QString& language) const;

    // Every signal present and at least the policy's minimum (single precision; NaN fails).
    static bool passesConfidenceGate(const std::optional<ConfidenceSignals>& confidence,
                                     const SuggestionDecisionPolicy& policy);

    // "en" without a resolved language; the code when it came from the system; else its locale
    // identifier ("en_GB").
    static QString spellCheckLanguage(const std::optional<llm::ResolvedLanguage>& language);
    // The resolved language's code, or none.
    static std::optional<QString> repairLanguageCode(const std::optional<llm::ResolvedLanguage>& language);
    // The locale identifier of a resolved language that did not come from the system, or none.
    static std::optional<QString> repairLocale(const std::optional<llm::ResolvedLanguage>& language);

private:
    QString checkedLanguage(const QString& language) const;
    bool spelledCorrectly(const QString& text, const QString& language) const;

    const SpellCheckCache& m_spelling;
    const SuggestionOutputGuards::WriterIdentity m_identity;
};

} // namespace qb::core
