#pragma once
// What the Insights page shows, as plain values: the choice between the empty state and the
// dashboard, the three stat cards, the chart's inputs and the per-application rows with their
// bar fractions, shares and overflow line. Built from the store's query results for one range and
// metric; the page's widgets only draw it. Pure; main thread (it formats with InsightsFormat).
#include "AutoCompleteCore/usage/UsageMetrics.h"

#include <QString>

#include <optional>
#include <vector>

namespace qb::app {

class InsightsFormat;
class UsageInsightsStore;

struct StatCardModel {
    QString icon;  // symbol name
    QString value; // shown verbatim
    QString label; // translated
    QString accessibleText() const { return label + QStringLiteral(": ") + value; }

    friend bool operator==(const StatCardModel&, const StatCardModel&) = default;
};

struct AppUsageRowModel {
    core::AppUsage app;
    double fraction = 0; // bar length relative to the largest listed application
    double share = 0;    // part of the period's total over every application, listed or not
    bool showsBar = false;
    QString metricName;
    QString valueText;   // the value, grouped
    QString percentText; // "· 42%", empty without a bar
    QString accessibleText; // "Editor: 1,204 Words, 42 percent" (not translated)
    bool dividerAbove = false;

    friend bool operator==(const AppUsageRowModel&, const AppUsageRowModel&) = default;
};

struct ActivityChartInput {
    std::vector<core::DayPoint> points;
    core::UsageRange range = core::UsageRange::week;
    core::UsageMetric metric = core::UsageMetric::words;
    core::ChartBucket bucket = core::ChartBucket::day;
};

// The query results the page is built from, for one range and metric.
struct InsightsQueryResults {
    bool hasActivity = false;
    core::RangeSummary summary;
    std::vector<core::DayPoint> points;
    core::ChartBucket bucket = core::ChartBucket::day;
    std::vector<core::AppUsage> apps; // largest first
};

struct InsightsDashboard {
    static constexpr std::size_t kListedApps = 8;

    bool showsDashboard = false; // false: the empty state
    std::vector<StatCardModel> stats;
    ActivityChartInput chart;
    std::vector<AppUsageRowModel> rows;   // at most eight
    bool showsNoActivityText = false;     // "No activity in this period."
    std::optional<QString> overflowText;  // "And 1 more app", "And 4 more apps"

    static InsightsQueryResults query(const UsageInsightsStore& store, core::UsageRange range, core::UsageMetric metric);
    static InsightsDashboard build(const InsightsQueryResults& results, core::UsageRange range,
                                   core::UsageMetric metric, const InsightsFormat& format);
};

} // namespace qb::app
