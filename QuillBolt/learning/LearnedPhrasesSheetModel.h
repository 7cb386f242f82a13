#pragma once
// What the learned-phrases sheet shows, without widgets: the loaded phrases, the search and the
// four choices of the filter panel, and every list, count and text derived from them. Derived
// values are recomputed from the current state on each call (nothing is cached), so they always
// agree with the fields. Main thread only.
#include "AutoCompleteCore/learning/LearningTypes.h"
#include "QuillBolt/learning/LearnedPhraseTexts.h"
#include "QuillBolt/learning/LearningService.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qb::app {

enum class PhraseStateFilter { any, active, learning, notSuggested };
enum class PhraseKindFilter { any, phrases, details };
QString label(PhraseStateFilter filter);
QString label(PhraseKindFilter filter);

// How firmly a phrase is learned, for display: the number of lit bars of its meter.
enum class PhraseStrength { learning = 1, established = 2, strong = 3 };
std::optional<PhraseStrength> phraseStrengthFromRaw(int raw);
QString stateLabel(LearningService::OfferState state);

// The learning facts a phrase's grading needs, read afresh at every use.
struct PhraseJudge {
    std::function<LearningService::OfferState(const core::LearnedPhrase&)> offerState;
    std::function<bool()> recallSameDay;
    std::function<bool()> isLearningActive;
    std::function<double()> now; // seconds since 1970

    static PhraseJudge of(const LearningService& service, std::function<double()> now = {});
};

class LearnedPhrasesSheetModel {
public:
    static constexpr qsizetype loadLimit = 1000;
    static constexpr std::int64_t anyAppCount = 5;

    explicit LearnedPhrasesSheetModel(PhraseJudge judge) : m_judge(std::move(judge)) {}

    // State.
    QString query;
    std::optional<QString> appFilter;
    PhraseStateFilter stateFilter = PhraseStateFilter::any;
    PhraseKindFilter kindFilter = PhraseKindFilter::any;
    LearnedPhraseSortOrder sortOrder = LearnedPhraseSortOrder::mostWritten;
    std::vector<core::LearnedPhrase> allPhrases;
    bool hasLoaded = false;

    // A completed load.
    void setLoaded(std::vector<core::LearnedPhrase> phrases);
    // A successful forget: every phrase with that id leaves the list.
    void removePhrase(std::int64_t id);
    void resetFilters();

    // Derived.
    QString needle() const;
    std::vector<core::LearnedPhrase> visiblePhrases() const;
    bool hasActiveFilters() const;
    bool isFiltering() const;
    int activeFilterCount() const;
    QStringList appBundleIDs() const;
    bool isCapped() const { return static_cast<qsizetype>(allPhrases.size()) >= loadLimit; }

    // Texts and grades.
    // Judged once per phrase between two clearJudgements() calls (a load, a forget and every
    // redraw of the sheet clear them), so one redraw asks the service once per phrase.
    LearningService::OfferState offerState(const core::LearnedPhrase& phrase) const;
    void clearJudgements() { m_states.clear(); }
    PhraseStrength strength(const core::LearnedPhrase& phrase) const;
    QString helpText(const core::LearnedPhrase& phrase) const;
    QString factsText(const core::LearnedPhrase& phrase) const;
    QString countsSummary() const;
    // The footer's summary; empty when nothing is loaded. `shown`: the number of visible phrases
    // when the caller already has it.
    QString footerText(std::optional<std::int64_t> shown = std::nullopt) const;
    // The no-match line, quoting the query as typed when it holds more than white space.
    QString noMatchText() const;
    // The three applications a row shows, most written first.
    static QStringList topBundleIDs(const core::LearnedPhrase& phrase);

private:
    bool isStable(const core::LearnedPhrase& phrase) const;
    PhraseJudge m_judge;
    mutable std::unordered_map<std::int64_t, LearningService::OfferState> m_states;
};

} // namespace qb::app
