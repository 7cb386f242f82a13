#include "QuillBolt/diagnostics/SystemReportCopier.h"

#include "Base/runtime/ManualMainLoop.h"
#include "QuillBolt/diagnostics/SystemReport.h"
#include "DiagnosticsFakes.h"

#include <gtest/gtest.h>

using namespace qb;
using namespace qb::app;
using namespace qb::app::testing;

namespace {

const core::EngineBenchmark kFresh{{100, 200, 64, 16}, {50, 100, 64, 16}, 0};

struct Rig {
    Rig()
    {
        host.engineRef = engine;
        state.setAxPermissionGranted(true);
        state.setIsRunning(true);
        state.setIsModelLoaded(true);
    }

    // The report line the copy carried; the report is built from AppState when copied.
    QString copiedBenchmarkLine() const
    {
        if (clipboard.texts.isEmpty())
            return QStringLiteral("<nothing copied>");
        return clipboard.texts.back();
    }
    double wallNow() { return loop.clock().wallSeconds(); }
    void copy() { copier->copySystemReport([this] { ++completions; }); }
    auto parts() { return std::tie(loop, state, engine, host, clipboard, completions, copier); }

    base::ManualMainLoop loop;
    AppState state{loop.clock()};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    FakeHost host;
    RecordingClipboard clipboard;
    int completions = 0;
    std::unique_ptr<SystemReportCopier> copier = std::make_unique<SystemReportCopier>(SystemReportCopier::Services{
        state, loop, clipboard, [this] { return benchmarkStatusText(ReportAppState::from(state), wallNow()); }, &host});
};

TEST(SystemReportCopierTest, ABenchmarkYoungerThanHalfAnHourIsReusedAndAnOlderOneRunsAgain)
{
    Rig r;
    auto [loop, state, engine, host, clipboard, completions, copier] = r.parts();
    struct Case {
        double age;
        bool runs;
    };
    for (const Case c : {Case{29 * 60, false}, Case{30 * 60, true}}) {
        SCOPED_TRACE(c.age);
        core::EngineBenchmark old = kFresh;
        old.capturedAt = r.wallNow() - c.age;
        state.setEngineBenchmark(old);
        engine->benchmarkRuns = 0;
        completions = 0;
        clipboard.texts.clear();
        r.copy();
        EXPECT_EQ(engine->benchmarkRuns, c.runs ? 1 : 0);
        EXPECT_EQ(completions, c.runs ? 0 : 1);
        if (c.runs) {
            EXPECT_TRUE(state.isBenchmarkRunning());
            core::EngineBenchmark fresh = kFresh;
            fresh.capturedAt = r.wallNow();
            engine->finishBenchmark(fresh);
            loop.advance(0.25);
            EXPECT_EQ(completions, 1);
            EXPECT_EQ(state.engineBenchmark(), fresh);
        }
        EXPECT_EQ(clipboard.texts.size(), 1);
    }
}

TEST(SystemReportCopierTest, ASleepingModelIsWokenReloadedMeasuredAndThenCopied)
{
    Rig r;
    auto [loop, state, engine, host, clipboard, completions, copier] = r.parts();
    state.setIsModelLoaded(false);
    state.setModelAutoUnloadReason(core::EngineAutoUnloadReason::idle);
    host.residency = DiagnosticsHost::Residency::unloaded;

    r.copy();
    EXPECT_EQ(engine->reloadRetriggers, std::vector<bool>{false});
    EXPECT_EQ(engine->benchmarkRuns, 0); // only once the reload landed
    EXPECT_TRUE(state.isBenchmarkRunning());
    EXPECT_TRUE(state.isModelLoading());
    EXPECT_EQ(state.modelAutoUnloadReason(), std::nullopt);
    EXPECT_EQ(host.residency, DiagnosticsHost::Residency::loaded);
    EXPECT_FALSE(host.criticalResumeAttempted);
    EXPECT_EQ(host.pollStarts, 1);
    EXPECT_EQ(host.idleRearms, 1);

    loop.advance(2);
    engine->finishReload(true);
    EXPECT_EQ(engine->benchmarkRuns, 1);
    core::EngineBenchmark fresh = kFresh;
    fresh.capturedAt = r.wallNow();
    engine->finishBenchmark(fresh);
    EXPECT_EQ(completions, 0);
    loop.advance(0.25);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(r.copiedBenchmarkLine().startsWith("cold: encode 100 ms"));
    EXPECT_FALSE(copier->isWaiting());
}

TEST(SystemReportCopierTest, WithoutARunnableModelNothingRunsAndTheReportSaysNotReady)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
    };
    const Case cases[] = {
        {"paused by the user", [](Rig& t) { t.state.setIsEngineSuspendedByUser(true); }},
        {"no engine", [](Rig& t) { t.host.engineRef = nullptr; }},
        {"restarting", [](Rig& t) { t.host.restarting = true; }},
        {"not resident", [](Rig& t) { t.host.residency = DiagnosticsHost::Residency::unloading; }},
        {"low memory while pressure is critical",
         [](Rig& t) {
             t.state.setModelAutoUnloadReason(core::EngineAutoUnloadReason::memoryPressure);
             t.host.pressure = core::EnginePressureLevel::critical;
         }},
        {"asleep but unload wedged",
         [](Rig& t) {
             t.state.setModelAutoUnloadReason(core::EngineAutoUnloadReason::idle);
             t.host.residency = DiagnosticsHost::Residency::wedged;
         }},
        {"asleep during a timed pause",
         [](Rig& t) {
             t.state.setModelAutoUnloadReason(core::EngineAutoUnloadReason::idle);
             t.host.suspended = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        c.arrange(t);
        t.copy();
        EXPECT_EQ(t.completions, 1);
        EXPECT_EQ(t.engine->benchmarkRuns, 0);
        EXPECT_TRUE(t.engine->reloadRetriggers.empty());
        EXPECT_EQ(t.state.engineBenchmarkFailure(), core::EngineBenchmarkFailure::notReady);
        EXPECT_EQ(t.copiedBenchmarkLine(), "not run (model not loaded)");
    }
}

TEST(SystemReportCopierTest, ASecondCopyDuringTheWaitReplacesTheFirst)
{
    Rig r;
    auto [loop, state, engine, host, clipboard, completions, copier] = r.parts();
    state.setEngineBenchmark(std::nullopt);
    int first = 0;
    int second = 0;
    copier->copySystemReport([&first] { ++first; });
    loop.advance(1);
    copier->copySystemReport([&second] { ++second; });
    EXPECT_EQ(engine->benchmarkRuns, 1); // the running benchmark is waited for, not started again
    engine->finishBenchmark(core::EngineBenchmarkFailure::interrupted);
    loop.advance(1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(clipboard.texts.size(), 1);
    EXPECT_EQ(r.copiedBenchmarkLine(), "not run (stepped aside for typing)");
}

TEST(SystemReportCopierTest, TheWaitEndsAfterThirtySecondsAndALateResultIsKept)
{
    Rig r;
    auto [loop, state, engine, host, clipboard, completions, copier] = r.parts();
    r.copy();
    loop.advance(29.75);
    EXPECT_EQ(completions, 0);
    loop.advance(0.25);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(r.copiedBenchmarkLine(), "still running — copy this report again shortly for the result");

    core::EngineBenchmark late = kFresh;
    late.capturedAt = r.wallNow();
    engine->finishBenchmark(late);
    EXPECT_EQ(state.engineBenchmark(), late);
    r.copy(); // reused: copied at once
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(engine->benchmarkRuns, 1);
}

TEST(SystemReportCopierTest, AFailedWakeOrAReplacedEngineEndsTheRun)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        Rig t;
        t.state.setIsModelLoaded(false);
        t.state.setModelAutoUnloadReason(core::EngineAutoUnloadReason::memoryPressure);
        t.copy();
        if (replaced)
            t.host.engineRef = std::make_shared<FakeEngine>();
        t.engine->finishReload(replaced); // a replaced engine ends the run even after a good reload
        EXPECT_FALSE(t.state.isBenchmarkRunning());
        EXPECT_EQ(t.engine->benchmarkRuns, 0);
        EXPECT_EQ(t.state.engineBenchmarkFailure(),
                  replaced ? std::nullopt : std::optional(core::EngineBenchmarkFailure::notReady));
        t.loop.advance(0.25);
        EXPECT_EQ(t.completions, 1);
    }
}

TEST(SystemReportCopierTest, ACopierDestroyedDuringTheWaitCopiesNothingButTheResultStillLands)
{
    Rig r;
    auto [loop, state, engine, host, clipboard, completions, copier] = r.parts();
    r.copy();
    copier.reset();
    core::EngineBenchmark fresh = kFresh;
    fresh.capturedAt = r.wallNow();
    engine->finishBenchmark(fresh);
    loop.advance(1);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(clipboard.texts.isEmpty());
    EXPECT_FALSE(state.isBenchmarkRunning());
    EXPECT_EQ(state.engineBenchmark(), fresh);
}

} // namespace
