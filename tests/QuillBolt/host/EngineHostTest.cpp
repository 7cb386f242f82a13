// Scenarios of the engine host on virtual time: launch, restarts, live settings, residency,
// memory pressure, watchdogs, the timed pause, full screen and termination.
#include "HostFixture.h"

#include "QuillBolt/download/ModelDownloadManager.h"

namespace qb::app::testing {
namespace {

using core::EngineAutoUnloadReason;
using core::EnginePressureLevel;

class EngineHostTest : public HostFixture {};

TEST_F(EngineHostTest, LaunchWithAModelCreatesTheEngineAndFollowsTheLoad)
{
    const QString path = modelFile("gemma-3-1b-it.gguf");
    settings.setModelPath(path);
    launch();

    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engine().creation.modelPath, path);
    EXPECT_FALSE(engine().creation.suspended);
    EXPECT_EQ(engine().calls.mid(0, 3), (QStringList{"setRecordUsage", "setLearningProvider", "launch"}));
    EXPECT_EQ(learningCore.lock(), engine().self.lock());
    EXPECT_EQ(lexiconRefreshes, 1);
    EXPECT_TRUE(state.isRunning());
    EXPECT_TRUE(state.isModelLoading());
    EXPECT_EQ(state.modelName(), "gemma-3-1b-it");
    EXPECT_EQ(host->modelResidency(), ModelResidency::loaded);
    EXPECT_TRUE(host->isIdleTimerRunning());

    loop.advance(1.0);
    modelLoads();
    EXPECT_TRUE(state.isModelLoaded());
    EXPECT_FALSE(state.isModelLoading());
    EXPECT_EQ(state.loadedModelPath(), path);
    EXPECT_FALSE(host->isModelPollActive());
    EXPECT_EQ(state.modelError(), std::nullopt);
}

TEST_F(EngineHostTest, LaunchWithoutAModelRunsAnEngineWithoutOneAndSaysWhy)
{
    launch();
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engine().creation.modelPath, std::nullopt);
    EXPECT_EQ(host->modelResidency(), ModelResidency::unloaded);
    EXPECT_FALSE(state.isModelLoading());
    EXPECT_EQ(state.modelError(), QuillBoltAppDelegate::noModelText);
    EXPECT_FALSE(host->isIdleTimerRunning());
}

TEST_F(EngineHostTest, ModelSelectionRefusesModelsThatAreNotInstructionTuned)
{
    struct Case {
        QString file;      // empty: no selection
        bool deleteIt;
        bool expectPath;
        QString message;
    } cases[] = {
        {"qwen2.5-0.5b-instruct.gguf", false, true, {}},
        {"llama-base.gguf", false, false, "Selected model is not instruction-tuned. Select an IT model to enable suggestions."},
        {"gemma-it.gguf", true, false, {}},
        {{}, false, false, {}},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        if (c.file.isEmpty()) {
            settings.setModelPath(std::nullopt);
        } else {
            const QString path = modelFile(c.file);
            if (c.deleteIt)
                QFile::remove(path);
            settings.setModelPath(path);
        }
        const auto choice = host->validateSelectedModel();
        EXPECT_EQ(choice.path.has_value(), c.expectPath);
        EXPECT_EQ(choice.message.value_or(QString()), c.message);
    }
}

TEST_F(EngineHostTest, ARefusedSelectionKeepsTheModelThatLastWorked)
{
    const QString good = modelFile("gemma-3-1b-it.gguf");
    settings.setModelPath(good);
    launch();
    modelLoads();

    settings.setModelPath(modelFile("llama-base.gguf"));
    loop.advance(0.5);
    ASSERT_TRUE(engines.front()->shutDown);
    engines.front()->shutdownCompletion();
    settle();

    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engine().creation.modelPath, good);
    EXPECT_EQ(state.modelError(), "QuillBolt works best with instruction-tuned models, so it kept gemma-3-1b-it running.");
}

TEST_F(EngineHostTest, AModelChangeRestartsOnceAndACosmeticChangeOnlyPushes)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();
    const int configsBefore = engine().count("config");

    settings.setSuggestionFrequency(core::SuggestionFrequency::more);
    loop.advance(1.0);
    EXPECT_EQ(engines.size(), 1u);
    EXPECT_GT(engine().count("config"), configsBefore);
    EXPECT_EQ(engine().lastConfig->frequency, core::SuggestionFrequency::more);

    const QString b = modelFile("b-it.gguf"), c = modelFile("c-it.gguf");
    settings.setModelPath(b);
    loop.advance(0.2);
    settings.setModelPath(c);
    loop.advance(0.2);
    settings.setModelPath(b);
    loop.advance(0.49);
    EXPECT_FALSE(engines.front()->shutDown);
    loop.advance(0.01);
    ASSERT_TRUE(engines.front()->shutDown);
    EXPECT_FALSE(state.isModelLoaded());
    engines.front()->shutdownCompletion();
    settle();
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engine().creation.modelPath, b);
    loop.advance(2.0);
    EXPECT_EQ(engines.size(), 2u);
}

TEST_F(EngineHostTest, ACompletedDownloadRestartsAtOnceAndOnlyOnce)
{
    launch();
    const QString path = modelFile("downloaded-it.gguf");
    settings.setModelPath(path); // the downloader stores the path, then posts
    notifications.post(kModelDownloadCompletedNotification, {{kNotificationObjectKey, path}});
    settle();
    ASSERT_TRUE(engines.front()->shutDown);
    engines.front()->shutdownCompletion();
    settle();
    loop.advance(1.0);
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engine().creation.modelPath, path);
}

TEST_F(EngineHostTest, LiveSettingsReachTheRunningEngine)
{
    launch();
    engine().calls.clear();

    settings.setAcceptAllKeyCode(36);
    loop.advance(0.05);
    settings.setAcceptWordModifiers(0x20000);
    loop.advance(0.05);
    settings.setDismissModifiers(-3); // no flag set: pushed as none
    loop.advance(0.149);
    EXPECT_EQ(engine().count("keys"), 0);
    loop.advance(0.001);
    EXPECT_EQ(engine().calls.filter("keys"), QStringList{"keys(36,0,124,131072,53,0)"});
    EXPECT_EQ(engine().count("ghost"), 0);

    settings.setGhostTextBold(true);
    settings.setWindowContextEnabled(false);
    settle();
    EXPECT_EQ(engine().count("ghost"), 1);
    EXPECT_TRUE(engine().calls.contains("windowContext(0)"));

    // A password manager from the built-in list stays suppressed until its override turns it on.
    const QString vault = QStringLiteral("com.bitwarden.desktop");
    EXPECT_TRUE(engine().suppressed.contains(vault));
    store->setSuggestionsEnabled(vault, "Bitwarden", true);
    settle();
    EXPECT_FALSE(engine().suppressed.contains(vault));
}

TEST_F(EngineHostTest, TheConfigurationFollowsTheFrontmostApplicationButNotTheProgramItself)
{
    settings.setCompletionMaxWords(0);
    launch();
    workspace.activate(10, "org.gnome.TextEditor");
    settle();
    EXPECT_EQ(engine().lastConfig->maxWords, 4);
    EXPECT_EQ(state.lastNonSelfBundleID(), "org.gnome.TextEditor");
    EXPECT_EQ(prewarmed.last(), "org.gnome.TextEditor");

    const int configs = engine().count("config");
    workspace.activate(1, AppState::defaultOwnBundleID);
    EXPECT_EQ(engine().count("config"), configs);
    EXPECT_EQ(state.currentBundleID(), AppState::defaultOwnBundleID);
    EXPECT_EQ(host->effectiveBundleID(), "org.gnome.TextEditor");
}

TEST_F(EngineHostTest, AnIdleModelSleepsAndWakesOnDemand)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    const double launchedAt = loop.now();
    launch();
    modelLoads();

    loop.advance(launchedAt + 899 - loop.now()); // 899 s without demand: not yet
    EXPECT_EQ(engine().count("unload"), 0);
    loop.advance(1); // the check at 900 s
    ASSERT_EQ(engine().count("unload"), 1);
    EXPECT_EQ(host->modelResidency(), ModelResidency::unloading);
    engine().finishUnloads();
    EXPECT_EQ(host->modelResidency(), ModelResidency::unloaded);
    EXPECT_EQ(state.modelAutoUnloadReason(), EngineAutoUnloadReason::idle);
    EXPECT_FALSE(state.isModelLoaded());
    EXPECT_FALSE(host->isIdleTimerRunning());

    engine().onDemand();
    EXPECT_TRUE(engine().calls.contains("reload(1)"));
    EXPECT_EQ(host->modelResidency(), ModelResidency::loaded);
    EXPECT_EQ(state.modelAutoUnloadReason(), std::nullopt);
    EXPECT_TRUE(state.isModelLoading());
    modelLoads();
    EXPECT_TRUE(state.isModelLoaded());
    EXPECT_TRUE(host->isIdleTimerRunning());
}

TEST_F(EngineHostTest, IdleThresholdsFollowTheOverrideAndThePressure)
{
    struct Case {
        std::optional<double> override;
        EnginePressureLevel level;
        double sleepsAfter; // the first 60 s tick at or after the threshold
    } cases[] = {
        {std::nullopt, EnginePressureLevel::normal, 900},
        {std::nullopt, EnginePressureLevel::warning, 120},
        {30, EnginePressureLevel::normal, 60},
        {90, EnginePressureLevel::warning, 120}, // threshold 90, first tick after it at 120
        {600, EnginePressureLevel::normal, 600},
        {600, EnginePressureLevel::warning, 120},
    };
    settings.setModelPath(modelFile("a-it.gguf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.override.value_or(-1) << " " << int(c.level));
        if (c.override)
            defaults.setDouble(QuillBoltAppDelegate::idleOverrideKey, *c.override);
        else
            defaults.remove(QuillBoltAppDelegate::idleOverrideKey);
        host.reset();
        engines.clear();
        launch();
        modelLoads();
        const double start = loop.now() - 0.5;
        if (c.level != EnginePressureLevel::normal)
            pressure.onLevel(c.level);
        loop.advance(c.sleepsAfter - 0.5 - 1);
        EXPECT_EQ(engine().count("unload"), 0);
        loop.advance(1);
        EXPECT_EQ(engine().count("unload"), 1);
        EXPECT_NEAR(loop.now() - start, c.sleepsAfter, 1e-6);
    }
}

TEST_F(EngineHostTest, CriticalPressureUnloadsAtOnceAndRecoversOnlyWhenItEases)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();

    pressure.onLevel(EnginePressureLevel::critical);
    ASSERT_EQ(engine().count("unload"), 1);
    pressure.onLevel(EnginePressureLevel::critical);
    EXPECT_EQ(engine().count("unload"), 1);
    engine().finishUnloads();
    EXPECT_EQ(state.modelAutoUnloadReason(), EngineAutoUnloadReason::memoryPressure);

    engine().onDemand(); // still critical: deferred
    EXPECT_EQ(engine().count("reload"), 0);

    // The first explicit resume under critical pressure stays unloaded, the second reloads.
    settings.setIsEnabled(false);
    settle();
    settings.setIsEnabled(true);
    settle();
    EXPECT_EQ(engine().count("reload"), 0);
    settings.setIsEnabled(false);
    settle();
    settings.setIsEnabled(true);
    settle();
    EXPECT_EQ(engine().count("reload"), 1);
}

TEST_F(EngineHostTest, AfterCriticalPressureEasesTheNextDemandReloads)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();
    pressure.onLevel(EnginePressureLevel::critical);
    engine().finishUnloads();

    pressure.onLevel(EnginePressureLevel::normal);
    EXPECT_EQ(engine().count("reload"), 0);
    engine().onDemand();
    EXPECT_EQ(engine().calls.filter("reload"), QStringList{"reload(1)"});
}

TEST_F(EngineHostTest, APauseUnloadsAfterTheGraceAndTheResumeReloads)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();

    host->schedulePauseResumeTimer(1800);
    EXPECT_TRUE(engine().suspended);
    EXPECT_TRUE(state.isEngineSuspendedByUser());
    EXPECT_FALSE(host->isIdleTimerRunning());
    loop.advance(300);
    ASSERT_EQ(engine().count("unload"), 1);
    engine().finishUnloads();
    EXPECT_TRUE(state.suspendedModelUnloaded());
    EXPECT_EQ(state.modelAutoUnloadReason(), std::nullopt);

    host->endPause();
    EXPECT_FALSE(engine().suspended);
    EXPECT_EQ(engine().calls.filter("reload"), QStringList{"reload(0)"});
    EXPECT_EQ(host->modelResidency(), ModelResidency::loaded);
}

TEST_F(EngineHostTest, AResumeWithinTheGraceKeepsTheModel)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();
    host->schedulePauseResumeTimer(1800);
    loop.advance(200);
    host->endPause();
    loop.advance(400);
    EXPECT_EQ(engine().count("unload"), 0);
    EXPECT_EQ(engine().count("reload"), 0);
}

TEST_F(EngineHostTest, APauseThatEndsDuringASuspendEndsOnWaking)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();
    host->schedulePauseResumeTimer(1800);

    // The machine sleeps for an hour: the wall clock jumps, the loop's clock does not.
    loop.manualClock().setWallSeconds(loop.clock().wallSeconds() + 3600);
    ASSERT_TRUE(sleep.onWake);
    sleep.onWake();
    EXPECT_EQ(state.pausedUntil(), std::nullopt);
    EXPECT_FALSE(engine().suspended);
}

TEST_F(EngineHostTest, WithoutAWakeSignalTheWallClockEndsThePauseSoonAfterWaking)
{
    launch();
    host->schedulePauseResumeTimer(1800);
    loop.manualClock().setWallSeconds(loop.clock().wallSeconds() + 1200);
    sleep.onWake(); // still running at wake: left alone
    EXPECT_TRUE(state.pausedUntil().has_value());

    loop.manualClock().setWallSeconds(loop.clock().wallSeconds() + 3600);
    loop.advance(QuillBoltAppDelegate::kPauseWallCheckInterval);
    EXPECT_EQ(state.pausedUntil(), std::nullopt);
}

TEST_F(EngineHostTest, APauseFromTheTrayReachesTheEngine)
{
    launch();
    state.setPausedUntil(loop.clock().wallSeconds() + 600);
    EXPECT_TRUE(engine().suspended);
    state.setPausedUntil(std::nullopt);
    EXPECT_FALSE(engine().suspended);
}

TEST_F(EngineHostTest, FullScreenSuppressesTheEngineWithoutUnloadingTheModel)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    settings.setDisableInFullScreenApps(true);
    launch();
    modelLoads();

    workspace.activate(42, "org.videolan.vlc", QSizeF(1439, 900));
    EXPECT_FALSE(state.isFullScreenActive());
    workspace.activate(43, "org.mozilla.firefox", QSizeF(1440, 900));
    EXPECT_TRUE(state.isFullScreenActive());
    EXPECT_TRUE(engine().suspended);
    EXPECT_FALSE(state.isEngineSuspendedByUser());
    loop.advance(400);
    EXPECT_EQ(engine().count("unload"), 0);

    workspace.activate(44, "org.gnome.TextEditor", QSizeF(800, 600));
    EXPECT_FALSE(engine().suspended);
}

TEST_F(EngineHostTest, AHungUnloadWedgesAndTheEngineIsReplacedDespiteAHungDrain)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();
    pressure.onLevel(EnginePressureLevel::critical);
    auto old = engines.front();

    loop.advance(9.9);
    EXPECT_EQ(host->modelResidency(), ModelResidency::unloading);
    loop.advance(0.1);
    EXPECT_TRUE(old->shutDown);
    EXPECT_EQ(engines.size(), 1u);
    EXPECT_TRUE(host->isRestarting());

    loop.advance(10); // the old engine never drains
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_FALSE(host->isRestarting());
    old->shutdownCompletion(); // late: ignored
    old->finishUnloads();
    settle();
    EXPECT_EQ(engines.size(), 2u);
}

TEST_F(EngineHostTest, AWedgedQueueWhilePausedIsRebuiltOnResume)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();
    host->schedulePauseResumeTimer(3600);
    loop.advance(300 + 10);
    EXPECT_EQ(host->modelResidency(), ModelResidency::wedged);
    EXPECT_FALSE(engines.front()->shutDown);

    host->endPause();
    ASSERT_TRUE(engines.front()->shutDown);
    engines.front()->shutdownCompletion();
    settle();
    EXPECT_EQ(engines.size(), 2u);
}

TEST_F(EngineHostTest, TwoRestartRequestsGiveTwoRestartsInTurn)
{
    launch();
    host->restartCoreSequentially();
    host->restartCoreSequentially();
    engines[0]->shutdownCompletion();
    settle();
    ASSERT_EQ(engines.size(), 2u);
    ASSERT_TRUE(engines[1]->shutDown);
    engines[1]->shutdownCompletion();
    settle();
    EXPECT_EQ(engines.size(), 3u);
    EXPECT_FALSE(host->isRestarting());
}

TEST_F(EngineHostTest, ARevokedPermissionRebuildsTheEngineOnceWhenGrantedAgain)
{
    trust.trusted = false;
    launch();
    trust.set(true);
    EXPECT_TRUE(state.axPermissionGranted());
    loop.advance(2);
    EXPECT_EQ(engines.size(), 1u); // a first grant needs no restart

    trust.set(false);
    EXPECT_FALSE(state.axPermissionGranted());
    trust.set(true);
    loop.advance(0.5);
    ASSERT_TRUE(engines.front()->shutDown);
    engines.front()->shutdownCompletion();
    settle();
    loop.advance(5);
    EXPECT_EQ(engines.size(), 2u);
}

// The permission follows the desktop's announcements of its switch: an idle program asks nobody
// however long nothing changes, and an announced change is taken at once.
TEST_F(EngineHostTest, ThePermissionIsNotAskedForAgainWhileNothingChanges)
{
    launch();
    EXPECT_TRUE(state.axPermissionGranted());
    const int checks = trust.checks;
    loop.advance(600);
    EXPECT_EQ(trust.checks, checks) << "the permission was asked for while nothing changed";
    trust.set(false);
    EXPECT_FALSE(state.axPermissionGranted());
    EXPECT_EQ(trust.checks, checks + 1);
    loop.advance(600);
    EXPECT_EQ(trust.checks, checks + 1);
}

TEST_F(EngineHostTest, TheLoadPollReportsAFailureAndGivesUpAfterTwoMinutes)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    engine().outcome = llm::ModelLoadOutcome::failed("bad magic");
    loop.advance(0.5);
    EXPECT_EQ(state.modelError(), "bad magic");
    EXPECT_FALSE(state.isModelLoading());

    host->restartCoreSequentially();
    engines.front()->shutdownCompletion();
    settle();
    loop.advance(119.5);
    EXPECT_TRUE(state.isModelLoading());
    loop.advance(0.5);
    EXPECT_FALSE(state.isModelLoading());
    EXPECT_EQ(state.modelError(), QuillBoltAppDelegate::pollTimeoutText);
    EXPECT_FALSE(host->isModelPollActive());
}

TEST_F(EngineHostTest, TheTaskBarEntryFollowsOnboardingTheSettingAndTheWindow)
{
    settings.setHasCompletedOnboarding(false);
    launch();
    EXPECT_EQ(windows.taskbar, true);
    loop.advance(0.8);
    EXPECT_TRUE(windows.calls.contains("onboarding"));

    settings.setHasCompletedOnboarding(true);
    settle();
    EXPECT_EQ(windows.taskbar, false);
    host->openSettingsWindow(false, std::nullopt);
    EXPECT_EQ(windows.taskbar, true);
    host->settingsWindowClosed();
    EXPECT_EQ(windows.taskbar, false);
    settings.setShowInTaskbar(true);
    settle();
    EXPECT_EQ(windows.taskbar, true);
}

TEST_F(EngineHostTest, TheLearningIntroductionShowsOnceOnboardingIsDoneAndOnlyUntilSeen)
{
    settings.setLearningIntroShown(false);
    launch();
    loop.advance(1.19);
    EXPECT_FALSE(windows.calls.contains("learningIntro"));
    loop.advance(0.01);
    EXPECT_EQ(windows.calls.filter("learningIntro").size(), 1);

    host.reset();
    windows.calls.clear();
    settings.setHasCompletedOnboarding(false);
    launch();
    loop.advance(5);
    EXPECT_FALSE(windows.calls.contains("learningIntro"));
}

// What each way out of the learning introduction records; a close by other means counts as seen
// only after 1.5 s on screen.
TEST_F(EngineHostTest, TheLearningIntroductionRecordsTheChoiceAndWhetherItWasSeen)
{
    struct Case {
        const char* name;
        LearningIntroChoice choice;
        double after; // seconds on screen
        bool learningEnabled;
        bool introShown;
        bool opensLearningTab;
    };
    const Case cases[] = {
        {"keep on", LearningIntroChoice::keepOn, 0.1, true, true, false},
        {"turn off", LearningIntroChoice::turnOff, 0.1, false, true, false},
        {"settings link", LearningIntroChoice::openSettings, 0.1, true, true, true},
        {"escape", LearningIntroChoice::dismiss, 0.1, false, true, false},
        {"closed within a second", LearningIntroChoice::closed, 1.0, false, false, false},
        {"closed after two seconds", LearningIntroChoice::closed, 2.0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        windows.calls.clear();
        windows.learningIntroChoice = nullptr;
        settings.setLearningIntroShown(false);
        settings.setLearningEnabled(false);
        launch();
        loop.advance(QuillBoltAppDelegate::kLearningIntroDelay);
        ASSERT_TRUE(windows.learningIntroChoice);
        loop.advance(c.after);
        windows.learningIntroChoice(c.choice);
        windows.learningIntroChoice(LearningIntroChoice::closed); // the window's own close afterwards
        settle();
        EXPECT_EQ(settings.learningEnabled(), c.learningEnabled);
        EXPECT_EQ(settings.learningIntroShown(), c.introShown);
        EXPECT_EQ(windows.calls.filter("closeLearningIntro").size(), 1);
        EXPECT_EQ(windows.calls.contains("settings(0,learning)"), c.opensLearningTab);
    }
}

TEST_F(EngineHostTest, OpenSettingsArgumentAndRequestsShowTheGeneralTab)
{
    launch({"quillbolt", "--open-settings"});
    loop.advance(0.8);
    notifications.post(QuillBoltAppDelegate::openSettingsNotification);
    settle();
    EXPECT_EQ(windows.calls, (QStringList{"settings(1,-)", "settings(1,-)"}));
    EXPECT_FALSE(host->applicationShouldHandleReopen(false));
    EXPECT_EQ(windows.calls.last(), "settings(0,-)");
}

TEST_F(EngineHostTest, EnvironmentSwitchesAcceptTheUsualWords)
{
    struct Case {
        std::optional<QString> value;
        bool fallback;
        bool expected;
    } cases[] = {
        {std::nullopt, true, true}, {" Off \n", true, false}, {"YES", false, true}, {"1", false, true},
        {"2", true, true},          {"", true, true},         {"nope", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuillBoltAppDelegate::environmentFlag(c.value, c.fallback), c.expected) << c.value.value_or("<unset>").toStdString();

    env["QUILLBOLT_CONTEXT_PIPELINE_ENABLED"] = " off ";
    env["QUILLBOLT_CONTEXT_INSPECTOR_ENABLED"] = "true";
    launch();
    EXPECT_FALSE(engine().creation.contextPipelineEnabled);
    EXPECT_TRUE(engine().creation.contextInspectorEnabled);
}

TEST_F(EngineHostTest, TerminationFlushesBothStoresAndStopsWithoutWaitingForTheEngine)
{
    settings.setModelPath(modelFile("a-it.gguf"));
    launch();
    modelLoads();
    store->setCustomInstructions("org.gnome.TextEditor", "Text Editor", "Be brief.");
    ASSERT_TRUE(store->isDirty());

    host->applicationWillTerminate();
    EXPECT_FALSE(store->isDirty());
    ASSERT_TRUE(onDisk().has_value());
    const auto written = onDisk()->appOverrides;
    EXPECT_TRUE(std::any_of(written.begin(), written.end(),
                            [](const core::AppOverride& o) { return o.bundleID() == "org.gnome.TextEditor"; }));
    EXPECT_EQ(usageFlushes, 1);
    EXPECT_EQ(markerDiscards, 1);
    EXPECT_TRUE(engine().terminated);
    EXPECT_FALSE(state.isRunning());

    // Nothing the host scheduled runs afterwards.
    const auto calls = engine().calls;
    settings.setModelPath(modelFile("b-it.gguf"));
    EXPECT_FALSE(pressure.onLevel);
    loop.advance(3600);
    EXPECT_EQ(engine().calls, calls);
    EXPECT_EQ(engines.size(), 1u);
}

} // namespace
} // namespace qb::app::testing
