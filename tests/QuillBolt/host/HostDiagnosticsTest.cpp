// The engine host as the diagnostics and the status tab see it: the system report copied from the
// host reads the running engine (residency, context, key tap, metrics, a benchmark run for it), a
// model put to sleep is woken for the benchmark and a restart in between is noticed, the "[DIAG]"
// block is logged at the engine's lifecycle points, the inline-prediction status is re-read at
// launch and on every application switch, and the status tab's controls reach the host.
#include "HostFixture.h"
#include "SimulatedEnginePlatform.h"

#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/diagnostics/StatusTab.h"
#include "QuillBolt/diagnostics/SystemReport.h"
#include "Platform/fakes/FakeProcessInfo.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <mutex>

namespace qb::app::testing {
namespace {

using core::EngineAutoUnloadReason;
using core::EngineBenchmarkFailure;

std::mutex logMutex;
QStringList logged;

void captureLog(const QByteArray& utf8)
{
    std::lock_guard lock(logMutex);
    logged << QString::fromUtf8(utf8);
}

// The value of the report line that starts with `label`.
QString line(const QString& report, const QString& label)
{
    for (const QString& l : report.split(QLatin1Char('\n')))
        if (l.startsWith(label))
            return l.mid(label.size());
    return QStringLiteral("<no line %1>").arg(label);
}

core::EngineBenchmark benchmarkAt(double capturedAt)
{
    core::EngineBenchmark b;
    b.cold = {400, 500, 64, 16};
    b.warm = {100, 400, 64, 16};
    b.capturedAt = capturedAt;
    return b;
}

class HostDiagnosticsTest : public HostFixture {
protected:
    HostDiagnosticsTest()
    {
        {
            std::lock_guard lock(logMutex);
            logged.clear();
        }
        base::Logger::setSinkForTesting(&captureLog);
        settings.setLearningEnabled(false);
        learning = std::make_unique<LearningService>(LearningService::Services{
            loop, settings, *store, state, dir.filePath("Learning/learning.sqlite"), {}, [](std::function<void()>) {}});
        systemReport = [this](const DiagnosticsHost& diagnostics) {
            return systemReportText(gatherSystemReportFacts({state, settings, *store, *learning, hardware, process,
                                                             loop.clock(), &diagnostics, "3.1", "31"}));
        };
    }
    ~HostDiagnosticsTest() override
    {
        host.reset();
        learning.reset();
        base::Logger::setSinkForTesting(nullptr);
        std::lock_guard lock(logMutex);
        logged.clear();
    }

    // The "[DIAG]" entries logged so far, each one entry of several lines.
    QStringList diagBlocks()
    {
        std::lock_guard lock(logMutex);
        QStringList blocks;
        for (const QString& entry : logged)
            if (entry.contains("] [DIAG] ---- "))
                blocks << entry;
        return blocks;
    }
    bool wasLogged(const QString& text)
    {
        std::lock_guard lock(logMutex);
        return std::any_of(logged.begin(), logged.end(), [&](const QString& l) { return l.contains(text); });
    }

    // A running engine whose model has loaded.
    void launchWithLoadedModel()
    {
        settings.setModelPath(modelFile("gemma-3-1b-it.gguf"));
        launch();
        modelLoads();
        ASSERT_TRUE(state.isModelLoaded());
    }

    // The model goes to sleep after 900 s without demand.
    void modelSleeps()
    {
        loop.advance(900);
        engine().finishUnloads();
        ASSERT_EQ(state.modelAutoUnloadReason(), EngineAutoUnloadReason::idle);
        ASSERT_EQ(host->modelResidency(), ModelResidency::unloaded);
    }

    llm::HardwareProfile hardware;
    platform::FakeProcessInfo process;
    std::unique_ptr<LearningService> learning;
    // Outlives the host (reset first in the destructor), whose real engine runs on its desktop.
    std::unique_ptr<demo::EngineDemoScene> scene;
};

TEST_F(HostDiagnosticsTest, TheCopiedReportShowsTheRunningEnginesFactsAndTheBenchmarkRunForIt)
{
    launchWithLoadedModel();
    engine().metrics = core::CompletionMetricsSummary{5, 2, 0, 1, 0, 0, 0, 180};
    engine().tap.isInstalled = true;
    engine().tap.isEnabled = true;
    engine().tap.onDedicatedThread = true;
    engine().tap.keystrokesSeen = 3;
    engine().tap.lastKeystrokeName = "a";

    int completions = 0;
    host->copySystemReport([&completions] { ++completions; });
    EXPECT_EQ(engine().count("benchmark"), 1);
    EXPECT_TRUE(state.isBenchmarkRunning());
    EXPECT_TRUE(clipboard.texts.isEmpty()) << "the copy waits for the benchmark";

    const core::EngineBenchmark result = benchmarkAt(loop.clock().wallSeconds());
    engine().finishBenchmarks(result);
    loop.advance(SystemReportCopier::kWaitCheckSeconds);
    ASSERT_EQ(clipboard.texts.size(), 1);
    EXPECT_EQ(completions, 1);
    const QString report = clipboard.texts.front();
    EXPECT_EQ(line(report, "Residency:    "), "model in memory");
    EXPECT_EQ(line(report, "Context:          "), "512 tokens (n_ctx)");
    EXPECT_EQ(line(report, "Event tap:      "), "installed, enabled (dedicated thread)");
    EXPECT_EQ(line(report, "Keystrokes:     "), "3 seen (last a)");
    EXPECT_EQ(line(report, "Completions:  "), "5 shown / 2 accepted (40%) / 1 withheld");
    EXPECT_EQ(line(report, "Status:       "), "Loaded");
    EXPECT_EQ(line(report, "Benchmark:    "), result.summaryText(loop.clock().wallSeconds()));

    // A second copy within half an hour reuses the result without asking the engine again.
    host->copySystemReport([&completions] { ++completions; });
    EXPECT_EQ(engine().count("benchmark"), 1);
    EXPECT_EQ(clipboard.texts.size(), 2);
    EXPECT_EQ(completions, 2);
}

TEST_F(HostDiagnosticsTest, OverTheRealEngineTheReportCarriesItsContextKeyTapAndAMeasuredBenchmark)
{
    const auto bundled = base::findResource(base::kBundledModelResource);
    ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";
    // The host takes only models whose file name says they follow a chat template.
    const QString model = models + "/stories260K-chat.gguf";
    ASSERT_TRUE(QFile::copy(*bundled, model));
    settings.setModelPath(model);
    scene = std::make_unique<demo::EngineDemoScene>();
    engineFactory = [this](const EngineCreation& c) -> std::shared_ptr<EngineHandle> {
        auto handle = CoreEngineHandle::create(simulatedPlatform(*scene), c);
        // The scene drains the engine when it goes.
        scene->engine = std::shared_ptr<core::Engine>(handle, &handle->engine());
        return handle;
    };
    launch();
    // The engine answers on the scene's loop, the host polls on its own.
    ASSERT_TRUE(scene->loop.runUntil([&] { return host->engine()->isModelLoaded(); },
                                     demo::EngineDemoScene::kModelWaitSeconds));
    loop.advance(QuillBoltAppDelegate::kPollStep);
    ASSERT_TRUE(state.isModelLoaded());

    host->copySystemReport({});
    ASSERT_TRUE(state.isBenchmarkRunning());
    ASSERT_TRUE(scene->loop.runUntil([&] { return !state.isBenchmarkRunning(); },
                                     demo::EngineDemoScene::kModelWaitSeconds));
    loop.advance(SystemReportCopier::kWaitCheckSeconds);
    ASSERT_EQ(clipboard.texts.size(), 1);
    const QString report = clipboard.texts.front();
    EXPECT_EQ(line(report, "Residency:    "), "model in memory");
    EXPECT_TRUE(QRegularExpression("^[1-9][0-9]* tokens \\(n_ctx\\)$").match(line(report, "Context:          ")).hasMatch())
        << report.toStdString();
    EXPECT_TRUE(line(report, "Event tap:      ").startsWith("installed, enabled")) << report.toStdString();
    EXPECT_TRUE(line(report, "Benchmark:    ").startsWith("cold: encode ")) << report.toStdString();
    ASSERT_TRUE(state.engineBenchmark());
    EXPECT_GT(state.engineBenchmark()->warm.generatedTokens, 0);
}

TEST_F(HostDiagnosticsTest, ASleepingModelIsWokenThroughTheHostBeforeItsBenchmark)
{
    launchWithLoadedModel();
    modelSleeps();

    host->copySystemReport({});
    EXPECT_TRUE(wasLogged("[LIFECYCLE] Benchmark click while model sleeping — waking it (explicit demand)"));
    EXPECT_TRUE(engine().calls.contains("reload(0)"));
    EXPECT_EQ(host->modelResidency(), ModelResidency::loaded);
    EXPECT_EQ(state.modelAutoUnloadReason(), std::nullopt);
    EXPECT_TRUE(host->isModelPollActive());
    EXPECT_TRUE(host->isIdleTimerRunning());

    modelLoads();
    EXPECT_TRUE(state.isModelLoaded());
    engine().finishReloads(true);
    ASSERT_EQ(engine().count("benchmark"), 1);
    engine().finishBenchmarks(EngineBenchmarkFailure::generationFailed);
    loop.advance(SystemReportCopier::kWaitCheckSeconds);
    ASSERT_EQ(clipboard.texts.size(), 1);
    EXPECT_EQ(line(clipboard.texts.front(), "Benchmark:    "), "failed to run");
    EXPECT_EQ(state.engineBenchmarkFailure(), EngineBenchmarkFailure::generationFailed);
}

TEST_F(HostDiagnosticsTest, AReloadThatLandsAfterARestartRunsNoBenchmarkOnEitherEngine)
{
    launchWithLoadedModel();
    modelSleeps();
    host->copySystemReport({});
    FakeEngine& old = engine();

    host->restartCoreSequentially();
    std::exchange(old.shutdownCompletion, nullptr)();
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_NE(host->engineDiagnostics(), nullptr);

    old.finishReloads(true);
    EXPECT_FALSE(state.isBenchmarkRunning());
    EXPECT_EQ(old.count("benchmark"), 0);
    EXPECT_EQ(engine().count("benchmark"), 0);
    loop.advance(SystemReportCopier::kWaitCheckSeconds);
    EXPECT_EQ(clipboard.texts.size(), 1) << "the waiting copy goes ahead without a result";
}

TEST_F(HostDiagnosticsTest, ABenchmarkTheDrainedEngineNeverAnswersDoesNotBlockLaterReports)
{
    launchWithLoadedModel();
    host->copySystemReport({});
    ASSERT_EQ(engine().count("benchmark"), 1);
    FakeEngine& old = engine();

    host->restartCoreSequentially(); // a new model chosen while the benchmark waits in the queue
    std::exchange(old.shutdownCompletion, nullptr)();
    old.benchmarkCompletions.clear(); // dropped with the drained engine, never answered
    EXPECT_FALSE(state.isBenchmarkRunning());
    loop.advance(SystemReportCopier::kWaitCheckSeconds);
    EXPECT_EQ(clipboard.texts.size(), 1);

    modelLoads();
    host->copySystemReport({});
    EXPECT_EQ(engine().count("benchmark"), 1) << "the next copy measures the new engine";
}

TEST_F(HostDiagnosticsTest, WithoutALoadedModelTheReportIsCopiedAtOnceAndSaysWhy)
{
    launch(); // no model chosen
    host->copySystemReport({});
    ASSERT_EQ(clipboard.texts.size(), 1);
    EXPECT_EQ(state.engineBenchmarkFailure(), EngineBenchmarkFailure::notReady);
    const QString report = clipboard.texts.front();
    EXPECT_EQ(line(report, "Benchmark:    "), "not run (model not loaded)");
    EXPECT_EQ(line(report, "Context:          "), "—");
    EXPECT_EQ(line(report, "Residency:    "), "unloaded");
    EXPECT_EQ(engine().count("benchmark"), 0);
}

TEST_F(HostDiagnosticsTest, TheDiagBlockIsLoggedAtEachLifecyclePoint)
{
    settings.setModelPath(modelFile("gemma-3-1b-it.gguf"));
    launch();
    modelLoads();
    host->restartCoreSequentially();
    std::exchange(engines.front()->shutdownCompletion, nullptr)();
    loop.advance(QuillBoltAppDelegate::kPollStep * QuillBoltAppDelegate::kPollLimit);

    const QStringList blocks = diagBlocks();
    const QStringList reasons = {"after initial startCoreServices", "model loaded successfully",
                                 "after sequential core restart", "poll timed out"};
    ASSERT_EQ(blocks.size(), reasons.size()) << blocks.join("\n").toStdString();
    for (int i = 0; i < reasons.size(); ++i) {
        SCOPED_TRACE(reasons[i].toStdString());
        const QStringList lines = blocks[i].trimmed().split('\n');
        ASSERT_EQ(lines.size(), 18);
        EXPECT_TRUE(lines.front().endsWith("[DIAG] ---- " + reasons[i] + " ----"));
        EXPECT_EQ(lines.back(), "[DIAG] ---- end " + reasons[i] + " ----");
        EXPECT_EQ(lines[5], "[DIAG]   core running:               true");
        EXPECT_EQ(lines[6], "[DIAG]   core.hasModel:              true");
    }
    // The block reads the engine and the host as they are at that point.
    EXPECT_EQ(blocks[0].split('\n')[7], "[DIAG]   core.isModelLoaded:         false");
    EXPECT_EQ(blocks[1].split('\n')[7], "[DIAG]   core.isModelLoaded:         true");
    EXPECT_EQ(blocks[1].split('\n')[15], "[DIAG]   model load poll running:    false");
    EXPECT_EQ(blocks[2].split('\n')[15], "[DIAG]   model load poll running:    true");
    EXPECT_EQ(blocks[0].split('\n')[14], "[DIAG]   isEffectivelyEnabled:       true");
}

TEST_F(HostDiagnosticsTest, TheInlinePredictionStatusIsReadAtLaunchAndOnEveryApplicationSwitch)
{
    // This desktop keeps no such preference: every read gives unknown, so a stale value shows
    // that the host read it again.
    state.setInlinePredictionStatus(InlinePredictionStatus::disabled);
    launch();
    EXPECT_EQ(state.inlinePredictionStatus(), InlinePredictionStatus::unknown);
    EXPECT_TRUE(wasLogged("[PREDICT] Inline predictive text: unknown"));

    state.setInlinePredictionStatus(InlinePredictionStatus::enabled);
    workspace.activate(42, "org.gnome.TextEditor");
    EXPECT_EQ(state.inlinePredictionStatus(), InlinePredictionStatus::unknown);
}

TEST_F(HostDiagnosticsTest, TheStatusTabsControlsReachTheHost)
{
    launch();
    state.setInlinePredictionStatus(InlinePredictionStatus::disabled);
    StatusTab tab(state, *host, loop, "3.1");
    tab.show();
    EXPECT_EQ(state.inlinePredictionStatus(), InlinePredictionStatus::unknown) << "refreshed when shown";

    trust.trusted = false;
    auto* recheck = tab.section("accessibility")->findChild<QToolButton*>();
    ASSERT_NE(recheck, nullptr);
    recheck->click();
    EXPECT_FALSE(state.axPermissionGranted());

    const auto button = [&tab](const QString& text) -> QPushButton* {
        for (QPushButton* b : tab.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    };
    trust.trusted = true;
    button("Request Permission Prompt")->click();
    EXPECT_EQ(trust.prompts, 1);
    EXPECT_TRUE(state.axPermissionGranted());
    // "Open Accessibility Settings" asks the same way and tells the user what came of it.
    button("Open Accessibility Settings")->click();
    EXPECT_EQ(trust.prompts, 2);
    EXPECT_EQ(windows.calls.last(), "accessibility(1)");
    trust.trusted = false;
    button("Open Accessibility Settings")->click();
    EXPECT_EQ(trust.prompts, 3);
    EXPECT_FALSE(state.axPermissionGranted());
    EXPECT_EQ(windows.calls.last(), "accessibility(0)");

    tab.copyButton()->click();
    ASSERT_EQ(clipboard.texts.size(), 1);
    EXPECT_EQ(line(clipboard.texts.front(), "App:    "), "3.1 (build 31)");
    EXPECT_TRUE(tab.model().showsCopied());
}

} // namespace
} // namespace qb::app::testing
