#pragma once
// The orders and short texts the learned-phrases sheet and the learning tab share: the three list
// orders, the application orders, the count lines, the per-application summary, and an
// application's display name and icon from its identifier. Pure functions of their inputs, the
// current locale and the installed applications; the name-and-icon lookup keeps a process-wide
// cache. Main thread only (the cache has no lock).
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace qb::app {

enum class LearnedPhraseSortOrder { mostWritten, mostRecent, alphabetical };
QString label(LearnedPhraseSortOrder order);
// Stable-sort comparison: true when a comes before b.
bool isOrderedBefore(LearnedPhraseSortOrder order, const core::LearnedPhrase& a, const core::LearnedPhrase& b);

using AppCount = std::pair<QString, std::int64_t>;
// Larger count first; equal counts by identifier in plain (case-sensitive) string order. Stable.
void sortAppCountsByCount(std::vector<AppCount>& counts);
// By display name, localized and case-insensitive. Stable.
void sortBundleIDsByAppName(QStringList& bundleIDs);
// The phrase's applications with a positive count, in count order.
std::vector<AppCount> positiveAppCounts(const core::LearnedPhrase& phrase);

struct LearnedPhrasesSummary {
    struct App {
        QString bundleID;
        std::int64_t phraseCount = 0;
        friend bool operator==(const App&, const App&) = default;
    };
    std::int64_t totalCount = 0;
    std::vector<App> apps;

    static LearnedPhrasesSummary from(const std::vector<core::LearnedPhrase>& phrases);
    friend bool operator==(const LearnedPhrasesSummary&, const LearnedPhrasesSummary&) = default;
};

QString showingCountText(std::int64_t shown, std::int64_t total);
QString writtenSummaryText(const core::LearnedPhrase& phrase);
// Whole calendar days between the start of the day of `lastSeen` and the start of today, both in
// the local time zone of `now`.
QString lastWrittenText(double lastSeen, const QDateTime& now = QDateTime::currentDateTime());
// "1,234 KB" style sizes: kilobytes, megabytes or gigabytes, 1000-based; negative as 0.
QString byteCountText(std::int64_t bytes);

struct AppIconAndName {
    QIcon icon;
    QString name;
};
// The desktop entry named after the identifier ("<id>.desktop" in the XDG applications folders)
// gives the name and icon; otherwise a dashed placeholder icon and prettyAppName. Cached for the
// life of the process.
const AppIconAndName& appIconAndName(const QString& bundleID);
// The readable name made from an identifier: its last piece that is not a noise word ("com",
// "app", "beta" …), dashes and underscores as spaces, lower-case words capitalised.
QString prettyAppName(const QString& bundleID);

} // namespace qb::app
