#pragma once
// What the learning tab shows, derived from the learning switch, the learning service's state and
// statistics, the loaded phrase summary and whether the settings window is active. Pure functions
// of their inputs; the widget recomputes them whenever one of those changes.
#include "AutoCompleteCore/learning/LearningStore.h"
#include "QuillBolt/learning/LearnedPhraseTexts.h"
#include "QuillBolt/learning/LearningService.h"

#include <QString>

#include <optional>

namespace qb::app {

struct LearningTabInputs {
    bool learningEnabled = true;
    LearningService::State state;
    bool isStoreHeldByAnotherCopy = false;
    core::LearningStats stats;
    std::int64_t unavailableStoreSizeBytes = 0;
    bool hasLearnedData = false;
    LearnedPhrasesSummary summary;
    bool windowActive = true;

    static LearningTabInputs of(const LearningService& service, bool learningEnabled, const LearnedPhrasesSummary& summary,
                                bool windowActive);
};

enum class StatusDot { dimmed, orange, green };
enum class ClearLabelStyle { tertiary, secondary, red };

StatusDot statusDotColor(const LearningTabInputs& in);
std::optional<QString> storeNoticeText(const LearningTabInputs& in);
QString clearFailureMessage(std::optional<core::LearningStore::ClearFailure> failure);
QString learnedPhrasesTitle(const LearningTabInputs& in);
bool canBrowseLearnedPhrases(const LearningTabInputs& in);
QString appBreakdownLine(const LearnedPhrasesSummary::App& app);
QString appBreakdownText(const LearnedPhrasesSummary& summary);
// The date of the oldest stored composition in the locale's long style, or "Not yet".
QString learningSinceText(const core::LearningStats& stats);
QString sizeOnDiskText(const LearningTabInputs& in);
ClearLabelStyle clearButtonLabelStyle(const LearningTabInputs& in);

inline constexpr int kLearningTabMaxIcons = 10;

} // namespace qb::app
