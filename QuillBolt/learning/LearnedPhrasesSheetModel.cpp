#include "QuillBolt/learning/LearnedPhrasesSheetModel.h"

#include "AutoCompleteCore/learning/PhraseStability.h"
#include "Base/runtime/Clock.h"
#include "QuillBolt/app/Text.h"

#include <QSet>

#include <algorithm>

namespace qb::app {

namespace {
const QString kDot = QStringLiteral(" \u00B7 ");
}

QString label(PhraseStateFilter filter)
{
    switch (filter) {
    case PhraseStateFilter::any:
        return localized("Any State");
    case PhraseStateFilter::active:
        return localized("Active");
    case PhraseStateFilter::learning:
        return localized("Learning");
    case PhraseStateFilter::notSuggested:
        return localized("Not suggested");
    }
    return {};
}

QString label(PhraseKindFilter filter)
{
    switch (filter) {
    case PhraseKindFilter::any:
        return localized("All Kinds");
    case PhraseKindFilter::phrases:
        return localized("Phrases");
    case PhraseKindFilter::details:
        return localized("Your details");
    }
    return {};
}

std::optional<PhraseStrength> phraseStrengthFromRaw(int raw)
{
    if (raw < 1 || raw > 3)
        return std::nullopt;
    return static_cast<PhraseStrength>(raw);
}

QString stateLabel(LearningService::OfferState state)
{
    switch (state) {
    case LearningService::OfferState::offered:
        return localized("Active");
    case LearningService::OfferState::learning:
        return localized("Learning");
    case LearningService::OfferState::notSuggested:
        return localized("Not suggested");
    }
    return {};
}

PhraseJudge PhraseJudge::of(const LearningService& service, std::function<double()> now)
{
    if (!now)
        now = [] { return base::Clock::system().wallSeconds(); };
    return {[&service](const core::LearnedPhrase& p) { return service.offerState(p); },
            [&service] { return service.recallSameDayEnabled(); }, [&service] { return service.isLearningActive(); },
            std::move(now)};
}

LearningService::OfferState LearnedPhrasesSheetModel::offerState(const core::LearnedPhrase& phrase) const
{
    const auto it = m_states.find(phrase.id);
    if (it != m_states.end())
        return it->second;
    return m_states.emplace(phrase.id, m_judge.offerState(phrase)).first->second;
}

void LearnedPhrasesSheetModel::setLoaded(std::vector<core::LearnedPhrase> phrases)
{
    m_states.clear();
    allPhrases = std::move(phrases);
    hasLoaded = true;
}

void LearnedPhrasesSheetModel::removePhrase(std::int64_t id)
{
    std::erase_if(allPhrases, [id](const core::LearnedPhrase& p) { return p.id == id; });
    m_states.erase(id);
}

void LearnedPhrasesSheetModel::resetFilters()
{
    appFilter.reset();
    stateFilter = PhraseStateFilter::any;
    kindFilter = PhraseKindFilter::any;
    sortOrder = LearnedPhraseSortOrder::mostWritten;
}

QString LearnedPhrasesSheetModel::needle() const
{
    return query.trimmed().toLower();
}

std::vector<core::LearnedPhrase> LearnedPhrasesSheetModel::visiblePhrases() const
{
    const QString n = needle().normalized(QString::NormalizationForm_C);
    std::vector<core::LearnedPhrase> out;
    for (const core::LearnedPhrase& p : allPhrases) {
        if (!n.isEmpty() && !p.norm.normalized(QString::NormalizationForm_C).contains(n) &&
            !p.text.toLower().normalized(QString::NormalizationForm_C).contains(n))
            continue;
        if (appFilter && p.scopeCounts.value(*appFilter, 0) <= 0)
            continue;
        const LearningService::OfferState state = offerState(p);
        using O = LearningService::OfferState;
        switch (stateFilter) {
        case PhraseStateFilter::any:
            break;
        case PhraseStateFilter::active:
            if (state != O::offered)
                continue;
            break;
        case PhraseStateFilter::learning:
            if (state != O::learning)
                continue;
            break;
        case PhraseStateFilter::notSuggested:
            if (state != O::notSuggested)
                continue;
            break;
        }
        if (kindFilter == PhraseKindFilter::phrases && p.kind != core::LearnedPhraseKind::phrase)
            continue;
        if (kindFilter == PhraseKindFilter::details && p.kind != core::LearnedPhraseKind::identity)
            continue;
        out.push_back(p);
    }
    std::stable_sort(out.begin(), out.end(), [order = sortOrder](const core::LearnedPhrase& a, const core::LearnedPhrase& b) {
        return isOrderedBefore(order, a, b);
    });
    return out;
}

bool LearnedPhrasesSheetModel::hasActiveFilters() const
{
    return appFilter.has_value() || stateFilter != PhraseStateFilter::any || kindFilter != PhraseKindFilter::any;
}

bool LearnedPhrasesSheetModel::isFiltering() const
{
    return hasActiveFilters() || !needle().isEmpty();
}

int LearnedPhrasesSheetModel::activeFilterCount() const
{
    return int(appFilter.has_value()) + int(stateFilter != PhraseStateFilter::any) +
           int(kindFilter != PhraseKindFilter::any) + int(sortOrder != LearnedPhraseSortOrder::mostWritten);
}

QStringList LearnedPhrasesSheetModel::appBundleIDs() const
{
    QStringList ids;
    QSet<QString> seen;
    for (const core::LearnedPhrase& p : allPhrases) {
        for (auto it = p.scopeCounts.cbegin(); it != p.scopeCounts.cend(); ++it) {
            if (it.value() > 0 && !seen.contains(it.key())) {
                seen.insert(it.key());
                ids << it.key();
            }
        }
    }
    sortBundleIDsByAppName(ids);
    return ids;
}

bool LearnedPhrasesSheetModel::isStable(const core::LearnedPhrase& phrase) const
{
    return core::PhraseStability::isStable(phrase, m_judge.now(), std::nullopt, m_judge.recallSameDay());
}

PhraseStrength LearnedPhrasesSheetModel::strength(const core::LearnedPhrase& phrase) const
{
    if (!isStable(phrase))
        return PhraseStrength::learning;
    return phrase.count < anyAppCount ? PhraseStrength::established : PhraseStrength::strong;
}

QString LearnedPhrasesSheetModel::helpText(const core::LearnedPhrase& phrase) const
{
    switch (offerState(phrase)) {
    case LearningService::OfferState::offered:
        if (isStable(phrase) && phrase.count >= anyAppCount)
            return localized("QuillBolt offers this phrase when you start typing it, in any app.");
        return localized("QuillBolt offers this phrase when you start typing it in the apps you wrote it in.");
    case LearningService::OfferState::learning:
        return localized("QuillBolt offers a phrase once you've written it a few times on more than one day.");
    case LearningService::OfferState::notSuggested:
        if (m_judge.isLearningActive())
            return localized("Too short to suggest on its own.");
        return localized("Learning is off, so nothing learned is offered.");
    }
    return {};
}

QString LearnedPhrasesSheetModel::factsText(const core::LearnedPhrase& phrase) const
{
    QStringList parts{writtenSummaryText(phrase), lastWrittenText(phrase.lastSeen, QDateTime::fromMSecsSinceEpoch(
                                                                                      qint64(m_judge.now() * 1000.0)))};
    if (phrase.acceptedCount == 1)
        parts << localized("Accepted once");
    else if (phrase.acceptedCount > 1)
        parts << localized("Accepted %1 times").arg(phrase.acceptedCount);
    return parts.join(kDot) + QLatin1Char('\n') + helpText(phrase);
}

QString LearnedPhrasesSheetModel::countsSummary() const
{
    std::int64_t offered = 0, learning = 0, notSuggested = 0;
    for (const core::LearnedPhrase& p : allPhrases) {
        switch (offerState(p)) {
        case LearningService::OfferState::offered:
            ++offered;
            break;
        case LearningService::OfferState::learning:
            ++learning;
            break;
        case LearningService::OfferState::notSuggested:
            ++notSuggested;
            break;
        }
    }
    QStringList parts;
    parts << (allPhrases.size() == 1 ? localized("1 phrase") : localized("%1 phrases").arg(allPhrases.size()));
    if (offered > 0)
        parts << localized("%1 active").arg(offered);
    if (learning > 0)
        parts << localized("%1 learning").arg(learning);
    if (notSuggested > 0)
        parts << localized("%1 not suggested").arg(notSuggested);
    return parts.join(kDot);
}

QString LearnedPhrasesSheetModel::footerText(std::optional<std::int64_t> shown) const
{
    if (allPhrases.empty())
        return {};
    if (isFiltering())
        return showingCountText(shown ? *shown : static_cast<std::int64_t>(visiblePhrases().size()),
                                static_cast<std::int64_t>(allPhrases.size()));
    return countsSummary();
}

QString LearnedPhrasesSheetModel::noMatchText() const
{
    if (!needle().isEmpty())
        return localized("No phrases match \u201C%1\u201D.").arg(query);
    return localized("No phrases match these filters.");
}

QStringList LearnedPhrasesSheetModel::topBundleIDs(const core::LearnedPhrase& phrase)
{
    QStringList ids;
    for (const auto& [bundle, count] : positiveAppCounts(phrase)) {
        if (ids.size() == 3)
            break;
        ids << bundle;
    }
    return ids;
}

} // namespace qb::app
