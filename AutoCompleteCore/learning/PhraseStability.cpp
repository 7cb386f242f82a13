#include "AutoCompleteCore/learning/PhraseStability.h"

#include "AutoCompleteCore/learning/LearningText.h"
#include "Base/text/Graphemes.h"

#include <algorithm>
#include <cmath>

namespace qb::core {

namespace {

bool containsDigit(const QString& text)
{
    const QStringList chars = base::text::graphemeList(text);
    return std::any_of(chars.begin(), chars.end(), [](const QString& c) { return learningtext::isDigit(c); });
}

} // namespace

QString PhraseStability::dayKey(double time)
{
    return QString::number(static_cast<std::int64_t>(std::trunc(time / 86'400.0)));
}

double PhraseStability::decayedCount(std::int64_t count, double lastSeen, double now)
{
    const double age = std::max(0.0, now - lastSeen);
    return static_cast<double>(count) * std::exp2(-(age / 86'400.0) / halfLifeDays);
}

bool PhraseStability::isStable(const LearnedPhrase& phrase, double now, const std::optional<QString>& bundleID,
                               bool sameDayAllowed)
{
    if (phrase.forgotten || phrase.count < minimumCount)
        return false;
    if (phrase.distinctDays < minimumDistinctDays &&
        !(sameDayAllowed && phrase.lastSeenDay && *phrase.lastSeenDay == dayKey(now)))
        return false;
    if (phrase.kind != LearnedPhraseKind::identity && containsDigit(phrase.text) &&
        (phrase.count < digitPhraseCount || phrase.distinctDays < digitPhraseDistinctDays))
        return false;
    if (decayedCount(phrase.count, phrase.lastSeen, now) < minimumDecayedCount)
        return false;
    if (phrase.rejectedRecentAt && now - *phrase.rejectedRecentAt <= recentRejectionWindow &&
        phrase.rejectedRecentCount >= recentRejectionLimit)
        return false;
    if (bundleID && phrase.count < countWithoutAppUse) {
        const auto it = phrase.scopeCounts.constFind(*bundleID);
        if (it == phrase.scopeCounts.constEnd() || *it == 0)
            return false;
    }
    return true;
}

double PhraseStability::rankingScore(const LearnedPhrase& phrase, double now, const std::optional<QString>& bundleID)
{
    double s = decayedCount(phrase.count, phrase.lastSeen, now);
    if (bundleID) {
        const auto it = phrase.scopeCounts.constFind(*bundleID);
        if (it != phrase.scopeCounts.constEnd() && *it > 0) {
            const double share =
                std::min(1.0, static_cast<double>(*it) / static_cast<double>(std::max<std::int64_t>(phrase.count, 1)));
            s *= 1.0 + share;
        }
    }
    if (phrase.kind == LearnedPhraseKind::identity)
        s *= 1.5;
    const double accepted = static_cast<double>(std::min<std::int64_t>(phrase.acceptedCount, 5));
    const double rejected = static_cast<double>(std::min<std::int64_t>(phrase.rejectedCount, 5));
    return (1.0 + 0.1 * accepted) * s / (1.0 + 0.2 * rejected);
}

} // namespace qb::core
