#include "QuillBolt/insights/InsightsDashboard.h"

#include "QuillBolt/insights/InsightsFormat.h"
#include "QuillBolt/insights/UsageInsightsStore.h"

#include <QCoreApplication>

#include <algorithm>

namespace qb::app {

namespace {

QString tr(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

} // namespace

InsightsQueryResults InsightsDashboard::query(const UsageInsightsStore& store, core::UsageRange range,
                                              core::UsageMetric metric)
{
    InsightsQueryResults r;
    r.hasActivity = store.hasActivity();
    r.summary = store.summary(range);
    r.points = store.chartPoints(range, metric);
    r.bucket = store.chartBucket(range);
    r.apps = store.topApps(range, metric);
    return r;
}

InsightsDashboard InsightsDashboard::build(const InsightsQueryResults& results, core::UsageRange range,
                                           core::UsageMetric metric, const InsightsFormat& format)
{
    InsightsDashboard d;
    d.showsDashboard = results.hasActivity;
    const core::RangeSummary& s = results.summary;
    d.stats = {
        {QStringLiteral("pencil.line"), format.integer(s.wordsWritten), tr("Words Accepted")},
        {QStringLiteral("keyboard"), format.integer(s.keystrokesSaved), tr("Keystrokes Saved")},
        {QStringLiteral("clock"), format.timeSavedText(s.keystrokesSaved), tr("Time Saved")},
    };
    d.chart = {results.points, range, metric, results.bucket};

    const std::size_t listed = std::min(results.apps.size(), kListedApps);
    const std::int64_t maxValue = listed > 0 ? results.apps.front().value : 0;
    std::int64_t total = 0;
    for (const core::AppUsage& app : results.apps)
        total += app.value;
    total = std::max<std::int64_t>(total, 1);
    const QString metricName = InsightsFormat::displayName(metric);
    for (std::size_t i = 0; i < listed; ++i) {
        AppUsageRowModel row;
        row.app = results.apps[i];
        row.fraction = maxValue > 0 ? double(row.app.value) / double(maxValue) : 0.0;
        row.share = double(row.app.value) / double(total);
        row.showsBar = listed >= 2;
        row.metricName = metricName;
        row.valueText = format.integer(row.app.value);
        row.percentText = row.showsBar ? format.percentText(row.share) : QString();
        row.accessibleText = row.app.appName + QStringLiteral(": ") + row.valueText + u' ' + metricName;
        if (row.showsBar)
            row.accessibleText += QStringLiteral(", %1 percent").arg(InsightsFormat::roundedPercent(row.share));
        row.dividerAbove = i > 0;
        d.rows.push_back(std::move(row));
    }
    d.showsNoActivityText = d.rows.empty();
    const std::size_t remaining = results.apps.size() - listed;
    if (remaining == 1)
        d.overflowText = tr("And 1 more app");
    else if (remaining > 1)
        d.overflowText = tr("And %1 more apps").arg(qulonglong(remaining));
    return d;
}

} // namespace qb::app
