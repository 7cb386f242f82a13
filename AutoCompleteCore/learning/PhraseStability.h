#pragma once
// When a learned phrase has been written often enough, recently enough and on enough days to be
// offered back, and how strongly it ranks. Pure functions, safe on any thread. Times are seconds
// since 1970.
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core {

class PhraseStability {
public:
    PhraseStability() = delete;

    static constexpr std::int64_t minimumCount = 3;
    static constexpr std::int64_t minimumDistinctDays = 2;
    static constexpr double halfLifeDays = 30.0;
    static constexpr double minimumDecayedCount = 1.5;
    static constexpr std::int64_t recentRejectionLimit = 2;
    static constexpr double recentRejectionWindow = 1'209'600.0; // 14 days
    static constexpr std::int64_t digitPhraseCount = 5;
    static constexpr std::int64_t digitPhraseDistinctDays = 4;
    static constexpr std::int64_t countWithoutAppUse = 5;

    // Whole days since 1970 (midnight UTC boundaries) in decimal.
    static QString dayKey(double time);
    // count halved every 30 days since lastSeen; a future lastSeen counts as now.
    static double decayedCount(std::int64_t count, double lastSeen, double now);
    static bool isStable(const LearnedPhrase& phrase, double now, const std::optional<QString>& bundleID,
                         bool sameDayAllowed);
    static double rankingScore(const LearnedPhrase& phrase, double now, const std::optional<QString>& bundleID);
};

} // namespace qb::core
