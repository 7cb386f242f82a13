#include "AutoCompleteCore/engine/CompletionMetrics.h"

#include "Base/log/Logger.h"

#include <cmath>

namespace qb::core {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr std::int64_t kSummaryEvery = 50;

std::int64_t roundedPercent(std::int64_t part, std::int64_t whole)
{
    if (whole < 1)
        return 0;
    return std::int64_t(std::round(double(part) / double(whole) * 100.0));
}

QString percent0(double value)
{
    return QString::asprintf("%.0f", value);
}

} // namespace

std::int64_t CompletionMetricsSummary::acceptRatePercent() const
{
    return roundedPercent(accepted, completionsShown);
}

std::int64_t CompletionMetricsSummary::abstainRatePercent() const
{
    return roundedPercent(abstained, totalDecisions());
}

void CompletionMetrics::recordShown(double totalMs)
{
    completionsShown.fetch_add(1, relaxed);
    totalLatencyMs.store(totalLatencyMs.load(relaxed) + totalMs, relaxed);
    latencyCount.fetch_add(1, relaxed);
    logSummaryIfDue();
}

QString CompletionMetrics::summaryLine() const
{
    const std::int64_t shown = completionsShown.load(relaxed);
    const std::int64_t acc = accepted.load(relaxed);
    const std::int64_t through = typeThroughMatches.load(relaxed);
    const std::int64_t samples = latencyCount.load(relaxed);
    const double shownD = shown > 0 ? double(shown) : 1.0;
    const double meanLatency = samples < 1 ? 0.0 : totalLatencyMs.load(relaxed) / double(samples);
    return QStringLiteral("[METRICS] After %1 completions: accepted=%2 (%3%) dismissed=%4 abstained=%5 "
                          "typeThrough=%6 (%7%) specHit=%8 specMiss=%9 avgLatency=%10ms")
        .arg(shown)
        .arg(acc)
        .arg(percent0(double(acc) / shownD * 100.0))
        .arg(dismissed.load(relaxed))
        .arg(abstained.load(relaxed))
        .arg(through)
        .arg(percent0(double(through) / shownD * 100.0))
        .arg(speculativeHits.load(relaxed))
        .arg(speculativeMisses.load(relaxed))
        .arg(percent0(meanLatency));
}

void CompletionMetrics::logSummaryIfDue() const
{
    const std::int64_t shown = completionsShown.load(relaxed);
    if (shown > 0 && shown % kSummaryEvery == 0)
        base::Logger::info(summaryLine());
}

CompletionMetricsSummary CompletionMetrics::summary() const
{
    CompletionMetricsSummary s;
    s.completionsShown = completionsShown.load(relaxed);
    s.accepted = accepted.load(relaxed);
    s.dismissed = dismissed.load(relaxed);
    s.abstained = abstained.load(relaxed);
    s.typeThroughMatches = typeThroughMatches.load(relaxed);
    s.speculativeHits = speculativeHits.load(relaxed);
    s.speculativeMisses = speculativeMisses.load(relaxed);
    const std::int64_t samples = latencyCount.load(relaxed);
    s.averageLatencyMs = samples < 1 ? 0.0 : totalLatencyMs.load(relaxed) / double(samples);
    return s;
}

} // namespace qb::core
