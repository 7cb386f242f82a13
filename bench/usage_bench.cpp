// Usage ledger costs on a year of usage (365 days × 50 applications): recording one event (the
// pure update and the store's, which also asks for the user's calendar), the summaries and chart
// series of each range, the all-time ranking, and the publish copy, encode and decode of a save.
// Run with --benchmark_repetitions=10 --benchmark_report_aggregates_only=true for medians.
#include "AutoCompleteCore/usage/UsageInsightsCodec.h"
#include "AutoCompleteCore/usage/UsageMetrics.h"
#include "Base/runtime/ManualMainLoop.h"
#include "QuillBolt/insights/UsageInsightsStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace qb::core;

constexpr double kNow = 1'741'795'200.0; // 2025-03-12T16:00:00Z
constexpr int kDays = 365;
constexpr int kApps = 50;

const UsageCalendar& calendar()
{
    static const UsageCalendar cal("America/New_York", "en_US");
    return cal;
}

QString appID(int i) { return QStringLiteral("org.example.app%1").arg(i); }

// One acceptance per application per day for a year, ending today.
const UsageInsights& yearLedger()
{
    static const UsageInsights ledger = [] {
        UsageInsights l;
        for (int day = kDays - 1; day >= 0; --day)
            for (int app = 0; app < kApps; ++app)
                UsageMetrics::record(l, UsageEventKind::fullAccept, QStringLiteral("thanks for the update "), appID(app),
                                     QStringLiteral("App %1").arg(app), kNow - day * 86400.0, calendar());
        return l;
    }();
    return ledger;
}

void BM_RecordEvent(benchmark::State& state)
{
    UsageInsights ledger = yearLedger();
    const UsageCalendar cal = calendar();
    int i = 0;
    for (auto _ : state) {
        UsageMetrics::record(ledger, UsageEventKind::fullAccept, QStringLiteral("see you tomorrow "), appID(i++ % kApps),
                             QStringLiteral("App"), kNow, cal);
        benchmark::DoNotOptimize(ledger.lifetime.wordsWritten);
    }
}
BENCHMARK(BM_RecordEvent);

// Through the store with the user's calendar read from the machine on every event.
void BM_StoreRecordEvent(benchmark::State& state)
{
    QTemporaryDir dir;
    qb::base::ManualMainLoop loop;
    loop.manualClock().setWallSeconds(kNow);
    qb::app::UsageInsightsStore store(dir.path(), {loop, {}, [](const QString&) {}});
    for (int day = 0; day < kDays; ++day) // a year in the working ledger
        for (int app = 0; app < kApps; app += 10)
            store.record(UsageEventKind::fullAccept, QStringLiteral("thanks "), appID(app), QStringLiteral("App"));
    int i = 0;
    for (auto _ : state)
        store.record(UsageEventKind::fullAccept, QStringLiteral("see you tomorrow "), appID(i++ % kApps),
                     QStringLiteral("App"));
}
BENCHMARK(BM_StoreRecordEvent);

void BM_Summary(benchmark::State& state)
{
    const auto range = UsageRange(state.range(0));
    const UsageInsights& ledger = yearLedger();
    for (auto _ : state)
        benchmark::DoNotOptimize(UsageMetrics::summary(ledger, range, kNow, calendar()));
    state.SetLabel(rawValue(range).toStdString());
}
BENCHMARK(BM_Summary)->Arg(int(UsageRange::week))->Arg(int(UsageRange::month))->Arg(int(UsageRange::all));

void BM_ChartPoints(benchmark::State& state)
{
    const auto range = UsageRange(state.range(0));
    const UsageInsights& ledger = yearLedger();
    std::size_t points = 0;
    for (auto _ : state) {
        auto series = UsageMetrics::chartPoints(ledger, range, UsageMetric::words, kNow, calendar());
        points = series.size();
        benchmark::DoNotOptimize(series);
    }
    state.SetLabel(rawValue(range).toStdString() + ", " + std::to_string(points) + " points");
}
BENCHMARK(BM_ChartPoints)->Arg(int(UsageRange::week))->Arg(int(UsageRange::month))->Arg(int(UsageRange::all));

// The all-time series by week: the same year with its first active day moved to 180 days ago.
void BM_ChartPointsWeekly(benchmark::State& state)
{
    UsageInsights ledger = yearLedger();
    ledger.lifetime.firstActiveDay = UsageMetrics::dayKey(kNow - 180 * 86400.0, calendar());
    for (auto _ : state)
        benchmark::DoNotOptimize(UsageMetrics::chartPoints(ledger, UsageRange::all, UsageMetric::words, kNow, calendar()));
}
BENCHMARK(BM_ChartPointsWeekly);

void BM_TopAppsAllTime(benchmark::State& state)
{
    const UsageInsights& ledger = yearLedger();
    for (auto _ : state)
        benchmark::DoNotOptimize(UsageMetrics::topApps(ledger, UsageRange::all, UsageMetric::words, kNow, calendar()));
}
BENCHMARK(BM_TopAppsAllTime);

void BM_PublishCopy(benchmark::State& state)
{
    const UsageInsights& ledger = yearLedger();
    for (auto _ : state) {
        UsageInsights copy = ledger;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PublishCopy);

void BM_Encode(benchmark::State& state)
{
    const UsageInsights& ledger = yearLedger();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray json = UsageInsightsCodec::encode(ledger);
        bytes = std::size_t(json.size());
        benchmark::DoNotOptimize(json);
    }
    state.SetLabel(std::to_string(bytes / 1024) + " KiB");
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state)
{
    const QByteArray json = UsageInsightsCodec::encode(yearLedger());
    for (auto _ : state)
        benchmark::DoNotOptimize(UsageInsightsCodec::decode(json));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
