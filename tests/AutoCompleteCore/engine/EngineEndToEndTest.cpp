// The whole engine on the simulated desktop: composition, launch and permission wait, services,
// application switch, live suspend and resume, and the drain; end to end with the real pipeline,
// the shipped stories model and real (offscreen) overlay windows.
#include "PipelineTestSupport.h"

#include "AutoCompleteCore/accessibility/AccessibilityFieldClassifier.h"
#include "Base/log/Logger.h"
#include "tools/demo/EngineDemoScene.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace qb::core {
namespace {

using demo::EngineDemoScene;

constexpr const char* kTerminal = "com.apple.Terminal";

// --- the scenario ----------------------------------------------------------------------------------------

TEST(EngineEndToEnd, TypeSeeTheGhostAcceptDismissSwitchSuspendAndShutDown)
{
    ASSERT_TRUE(QFileInfo(EngineDemoScene::modelPath()).isFile())
        << "the bundled model share/quillbolt/models/stories260K.gguf is missing from the build tree";
    EngineDemoScene scene;
    Engine::Settings settings;
    settings.insertsSpaceAfterAcceptedWord = false; // the field then gets exactly the suggestion
    Engine& engine = scene.compose(settings);
    ASSERT_TRUE(engine.hasModel());
    ASSERT_TRUE(scene.launch()) << engine.modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
    ASSERT_TRUE(engine.accessibilityService());
    ASSERT_TRUE(engine.keyTap() && engine.keyTap()->hasEventTap());

    scene.openNotes();
    scene.type(QStringLiteral("Once upon a time"));
    EXPECT_EQ(scene.fieldText(), QStringLiteral("Once upon a time"));
    ASSERT_TRUE(scene.waitForSuggestion()) << "no suggestion for \"Once upon a time\"";
    const QString suggestion = scene.suggestion();
    ASSERT_FALSE(suggestion.isEmpty());
    const auto anchor = scene.shownCaret();
    ASSERT_TRUE(anchor);
    EXPECT_NEAR(anchor->x(), scene.caret().x(), 2.0);
    EXPECT_NEAR(anchor->y(), scene.caret().y(), 2.0);

    // Tab: exactly the suggestion goes into the field, and the host hears of it.
    const QString before = scene.fieldText();
    scene.press(EngineDemoScene::kTab);
    EXPECT_EQ(scene.fieldText(), before + suggestion);
    ASSERT_EQ(scene.usage.size(), 1u);
    EXPECT_EQ(scene.usage[0].kind, UsageEventKind::fullAccept);
    EXPECT_EQ(scene.usage[0].text, suggestion);
    EXPECT_EQ(scene.usage[0].bundleID, QString::fromLatin1(EngineDemoScene::kNotesBundle));
    EXPECT_EQ(engine.completionMetricsSummary()->accepted, 1);

    // A second suggestion, dismissed with Escape: nothing reaches the field.
    scene.type(QStringLiteral(" She"));
    ASSERT_TRUE(scene.waitForSuggestion()) << "no second suggestion";
    const QString typed = scene.fieldText();
    scene.press(EngineDemoScene::kEscape);
    EXPECT_FALSE(scene.ghostVisible());
    EXPECT_EQ(scene.fieldText(), typed);
    ASSERT_EQ(scene.usage.size(), 2u);
    EXPECT_EQ(scene.usage[1].kind, UsageEventKind::explicitDismiss);
    EXPECT_EQ(engine.completionMetricsSummary()->dismissed, 1);

    // Another application comes to the front: the watcher follows it.
    auto& mail = scene.desk.openField(QString::fromLatin1(EngineDemoScene::kMailBundle), QStringLiteral("Mail"));
    scene.loop.runUntilIdle();
    const int mailPid = scene.desk.applicationOf(mail).pid();
    EXPECT_EQ(engine.accessibilityService()->observedPid(), mailPid);
    EXPECT_EQ(engine.tapGate()->read([](const TapGate::State& s) { return s.frontmostPid; }), mailPid);
    EXPECT_FALSE(scene.ghostVisible());

    // Live suspend: quiet, model kept; resume: watching and the tap again.
    engine.setEngineSuspended(true);
    EXPECT_EQ(engine.accessibilityService()->observedPid(), 0);
    EXPECT_FALSE(engine.keyTap()->eventTap()->isEnabled());
    EXPECT_TRUE(engine.isModelLoaded());
    const auto admitted = engine.controller().completionRequestsAdmitted();
    scene.desk.typeText(QStringLiteral("Hi there"), 0.01);
    scene.loop.advance(1.0);
    EXPECT_EQ(engine.controller().completionRequestsAdmitted(), admitted);
    engine.setEngineSuspended(false);
    EXPECT_EQ(engine.accessibilityService()->observedPid(), mailPid);
    EXPECT_TRUE(engine.keyTap()->eventTap()->isEnabled());
    // The first keys after Resume bring a suggestion request, as any typing does.
    scene.desk.typeText(QStringLiteral(" and"), 0.01);
    scene.loop.advance(1.0);
    EXPECT_GT(engine.controller().completionRequestsAdmitted(), admitted) << "nothing asked for after Resume";

    // The drain: taps and watcher gone, the model freed on its queue, the completion last.
    ASSERT_TRUE(scene.shutdown());
    EXPECT_FALSE(engine.accessibilityService());
    EXPECT_FALSE(engine.keyTap());
    EXPECT_FALSE(engine.keyTapHealth().isInstalled);
    EXPECT_FALSE(engine.isModelLoaded());
    EXPECT_EQ(engine.presentation().state(), PresentationState::hidden(HideReason::engineStop));
}

// Pause keeps what the model has already encoded: the first prompt after Resume starts from it
// instead of encoding the whole text again.
TEST(EngineEndToEnd, TheFirstPromptAfterResumeReusesWhatTheModelEncodedBeforePause)
{
    EngineDemoScene scene;
    Engine& engine = scene.compose({});
    ASSERT_TRUE(scene.launch()) << engine.modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
    scene.openNotes();
    scene.type(QStringLiteral("Once upon a time"));
    ASSERT_TRUE(scene.waitForSuggestion()) << "no suggestion for \"Once upon a time\"";
    test::LogCapture log;
    engine.setEngineSuspended(true);
    scene.loop.advance(0.5);
    engine.setEngineSuspended(false);
    const bool debug = base::Logger::debugEnabled.exchange(true);
    scene.type(QStringLiteral(" there"));
    ASSERT_TRUE(scene.waitForSuggestion()) << "no suggestion after Resume";
    base::Logger::debugEnabled = debug;
    // The first encode after Resume, by the count of tokens it took over from the cache.
    std::optional<int> reused;
    bool resumed = false;
    for (const QString& line : log.lines()) {
        resumed = resumed || line.contains(QStringLiteral("[LIFECYCLE] Engine resumed live"));
        if (const auto at = line.indexOf(QStringLiteral("(reuse=")); resumed && at >= 0 && !reused
            && line.contains(QStringLiteral("[ENCODE]")))
            reused = line.mid(at + 7).section(QLatin1Char('/'), 0, 0).section(QLatin1Char(','), 0, 0).toInt();
    }
    ASSERT_TRUE(reused) << "no prompt was encoded after Resume";
    EXPECT_GT(*reused, 0) << "the whole prompt was encoded again";
}

// A dismissed suggestion stays away while the user does nothing, whatever the application
// announces about the unchanged field (here it announces the focused field again, as toolkits do
// when their accessible objects churn); the user's next key brings suggestions back.
TEST(EngineEndToEnd, ADismissedSuggestionStaysAwayUntilTheUserTypes)
{
    EngineDemoScene scene;
    Engine::Settings settings;
    settings.insertsSpaceAfterAcceptedWord = false;
    Engine& engine = scene.compose(settings);
    ASSERT_TRUE(scene.launch()) << engine.modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
    scene.openNotes();
    scene.type(QStringLiteral("Once upon a time"));
    ASSERT_TRUE(scene.waitForSuggestion()) << "no suggestion for \"Once upon a time\"";
    scene.press(EngineDemoScene::kEscape);
    ASSERT_FALSE(scene.ghostVisible());

    // Requests are admitted on the main loop when the debounce fires, so none admitted by then is
    // none made.
    const auto admitted = engine.controller().completionRequestsAdmitted();
    for (int i = 0; i < 3; ++i) {
        const auto info = engine.accessibilityService()->currentTextFieldInfo();
        ASSERT_TRUE(info);
        engine.controller().focusChanged(*info);
        engine.controller().textChanged(*info);
        scene.loop.advance(7.5);
        EXPECT_EQ(engine.controller().completionRequestsAdmitted(), admitted) << "a request for the dismissed text, round " << i;
        EXPECT_FALSE(scene.ghostVisible()) << "the dismissed suggestion came back, round " << i;
    }

    scene.type(QStringLiteral(" there"));
    EXPECT_TRUE(scene.waitForSuggestion()) << "typing brought no suggestion back";
    ASSERT_TRUE(scene.shutdown());
}

// A key-monitor thread that does not stop in time holds nothing up: the stop gives up after its
// bound, says so, and the drain completes.
TEST(EngineEndToEnd, ShutdownCompletesWhenTheKeyThreadDoesNotStop)
{
    test::LogCapture log;
    EngineDemoScene scene;
    Engine& engine = scene.compose({}, false);
    engine.applicationDidFinishLaunching();
    scene.openNotes();
    ASSERT_TRUE(engine.keyTap() && engine.keyTap()->monitorThreadRunning());
    scene.desk.setTapThreadStopTimesOut(true);
    ASSERT_TRUE(scene.shutdown());
    EXPECT_TRUE(log.contains(QStringLiteral("[KEY] Key-monitor thread did not stop within 1s")));
    EXPECT_FALSE(engine.keyTap());
    EXPECT_FALSE(engine.accessibilityService());
}

// --- composition ---------------------------------------------------------------------------------------

// With or without a pipeline, the window-context coordinator never scrapes a suppressed
// application or a terminal the user did not enable.
TEST(EngineComposition, ScrapeBlockedSetOnEveryPath)
{
    struct Case {
        const char* name;
        std::optional<QString> modelPath;
        bool warns;
    };
    const Case cases[] = {
        {"no model path", std::nullopt, false},
        {"unrecognised format", QStringLiteral("/models/llama-base.gguf"), true},
        {"stories model", EngineDemoScene::modelPath(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EngineDemoScene scene;
        Engine::Settings settings;
        settings.suppressedBundleIDs = {QStringLiteral("com.example.Bank")};
        settings.modelPath = c.modelPath;
        if (c.modelPath == EngineDemoScene::modelPath())
            settings.modelFormat = llm::ModelFormat::chatml;
        Engine& engine = scene.compose(settings, false);
        const auto& blocked = engine.windowContextCoordinator().scrapeBlockedBundleIDs;
        EXPECT_TRUE(blocked.contains(QStringLiteral("com.example.Bank")));
        EXPECT_TRUE(blocked.contains(QString::fromLatin1(kTerminal)));
        EXPECT_EQ(engine.hasModel(), c.modelPath && !c.warns);
        EXPECT_EQ(log.count(QStringLiteral("[LLM] Unsupported model format for path: /models/llama-base.gguf")),
                  c.warns ? 1 : 0);
        EXPECT_EQ(log.count(QStringLiteral("[LLM] Instruct model detected (chatml): using chat-template prompt format")),
                  engine.hasModel() ? 1 : 0);
        EXPECT_FALSE(engine.accessibilityService()) << "creating the engine starts nothing";
        EXPECT_FALSE(engine.keyTap());
        EXPECT_FALSE(engine.isModelLoaded());
    }
}

// A reload the user's demand did not cause replaces an earlier demand's arming: its landing
// requests nothing.
TEST(EngineLifecycle, AReloadWithoutDemandDisarmsAnEarlierDemand)
{
    EngineDemoScene scene;
    Engine& engine = scene.compose();
    ASSERT_TRUE(engine.hasModel());
    engine.controller().armDemandReloadRetrigger();
    std::optional<bool> loaded;
    engine.reloadModel(false, [&loaded](bool ok) { loaded = ok; });
    EXPECT_FALSE(engine.controller().isDemandReloadRetriggerArmed());
    ASSERT_TRUE(scene.loop.runUntil([&] { return loaded.has_value(); }, EngineDemoScene::kModelWaitSeconds));
    engine.reloadModel(true);
    EXPECT_TRUE(engine.controller().isDemandReloadRetriggerArmed());
    ASSERT_TRUE(scene.shutdown());
}

TEST(EngineComposition, SuppressionAndTheBlockedSetFollowTheHost)
{
    EngineDemoScene scene;
    Engine& engine = scene.compose({}, false);
    const QString terminal = QString::fromLatin1(kTerminal);
    ASSERT_TRUE(AccessibilityFieldClassifier::terminalBundleIDs().contains(terminal));
    const std::pair<std::optional<QString>, bool> before[] = {
        {std::nullopt, false}, {QString(), false}, {terminal, true}, {QStringLiteral("com.example.Notes"), false}};
    for (const auto& [id, suppressed] : before)
        EXPECT_EQ(engine.isBundleSuppressed(id), suppressed) << id.value_or(QStringLiteral("none")).toStdString();

    engine.setTerminalEnabledBundleIDs({terminal});
    engine.setSuppressedBundleIDs({QStringLiteral("com.example.Notes")});
    EXPECT_FALSE(engine.isBundleSuppressed(terminal));
    EXPECT_TRUE(engine.isBundleSuppressed(QStringLiteral("com.example.Notes")));
    const auto& blocked = engine.windowContextCoordinator().scrapeBlockedBundleIDs;
    EXPECT_FALSE(blocked.contains(terminal));
    EXPECT_TRUE(blocked.contains(QStringLiteral("com.example.Notes")));
}

// --- launch ----------------------------------------------------------------------------------------------

TEST(EngineLaunch, WaitsForPermissionThenStartsOrDefers)
{
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended" : "running");
        test::LogCapture log;
        EngineDemoScene scene;
        scene.desk.setTrusted(false);
        Engine::Settings settings;
        settings.engineSuspended = suspended;
        Engine& engine = scene.compose(settings, false);
        engine.applicationDidFinishLaunching();
        scene.loop.advance(3.0);
        EXPECT_TRUE(engine.isPermissionPollRunning());
        EXPECT_FALSE(engine.accessibilityService());
        EXPECT_TRUE(engine.isObservingActivation());

        scene.desk.setTrusted(true);
        scene.loop.advance(1.0);
        EXPECT_FALSE(engine.isPermissionPollRunning());
        EXPECT_TRUE(engine.hasAccessibilityPermission());
        EXPECT_EQ(engine.accessibilityService() != nullptr, !suspended);
        EXPECT_EQ(log.count(QStringLiteral("[LIFECYCLE] AX granted while suspended")), suspended ? 1 : 0);

        // A resume starts the services that never started.
        engine.setEngineSuspended(false);
        EXPECT_TRUE(engine.accessibilityService());
        EXPECT_TRUE(engine.keyTap() && engine.keyTap()->hasEventTap());
        ASSERT_TRUE(scene.shutdown());
    }
}

TEST(EngineLaunch, HeadlessEngineStartsNothing)
{
    test::LogCapture log;
    EngineDemoScene scene;
    Engine::Settings settings;
    settings.overlayEnabled = false;
    settings.engineSuspended = true;
    Engine& engine = scene.compose(settings);
    engine.applicationDidFinishLaunching();
    scene.loop.advance(2.0);
    EXPECT_TRUE(engine.hasAccessibilityPermission());
    EXPECT_FALSE(engine.accessibilityService());
    EXPECT_FALSE(engine.isObservingActivation());
    EXPECT_FALSE(engine.isPermissionPollRunning());
    EXPECT_EQ(engine.pipeline()->modelLoadsInFlight(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[LIFECYCLE] Engine launched suspended — model load deferred until resume")));
    EXPECT_TRUE(log.contains(QStringLiteral("Overlay disabled: skipping AX monitor and overlay services")));
}

// --- lifecycle without a model -----------------------------------------------------------------------

TEST(EngineLifecycle, EveryOperationHasAPathWithoutAModel)
{
    test::LogCapture log;
    EngineDemoScene scene;
    Engine& engine = scene.compose({}, false);
    engine.applicationDidFinishLaunching();
    scene.openNotes();

    engine.setEngineSuspended(true);
    engine.setEngineSuspended(true);
    EXPECT_EQ(log.count(QStringLiteral("[LIFECYCLE] Engine suspended live")), 1);
    EXPECT_EQ(engine.presentation().state(), PresentationState::hidden(HideReason::engineSuspend));

    std::optional<bool> reloaded;
    engine.reloadModel(true, [&](bool ok) { reloaded = ok; });
    EXPECT_EQ(reloaded, false) << "answered at once";

    bool benchmarkFailed = false;
    engine.runEngineBenchmark([&](const CompletionPipeline::BenchmarkOutcome& o) {
        benchmarkFailed = std::holds_alternative<EngineBenchmarkFailure>(o);
    });
    EXPECT_TRUE(benchmarkFailed);
    EXPECT_FALSE(engine.completionMetricsSummary());
    EXPECT_FALSE(engine.modelContextSize());
    EXPECT_FALSE(engine.modelLoadOutcome());
    EXPECT_TRUE(engine.isModelLoadSettled());

    bool unloaded = false;
    engine.unloadModel([&] { unloaded = true; });
    EXPECT_FALSE(unloaded) << "queued, not called inline";
    scene.loop.runUntilIdle();
    EXPECT_TRUE(unloaded);

    bool drained = false;
    engine.shutdown([&] { drained = true; });
    EXPECT_EQ(engine.presentation().state(), PresentationState::hidden(HideReason::engineStop));
    scene.loop.runUntilIdle();
    EXPECT_TRUE(drained);
}

// An application switch to a suppressed application still moves the watcher, but reads none of
// its windows.
// The application reported as its window names it ("Thunar") is the one the table lists ("thunar").
TEST(EngineLifecycle, SwitchToASuppressedApplicationSkipsTheScrape)
{
    const std::pair<const char*, const char*> cases[] = {
        {"com.example.Bank", "com.example.Bank"},
        {"thunar", "Thunar"},
    };
    for (const auto& [listed, reported] : cases) {
        SCOPED_TRACE(reported);
        EngineDemoScene scene;
        Engine::Settings settings;
        settings.suppressedBundleIDs = {QString::fromLatin1(listed)};
        Engine& engine = scene.compose(settings, false);
        engine.applicationDidFinishLaunching();
        scene.openNotes();
        auto& bank = scene.desk.openField(QString::fromLatin1(reported), QStringLiteral("Bank"));
        scene.loop.runUntilIdle();
        const int pid = scene.desk.applicationOf(bank).pid();
        EXPECT_TRUE(engine.isBundleSuppressed(QString::fromLatin1(reported)));
        EXPECT_EQ(engine.accessibilityService()->observedPid(), pid);
        EXPECT_NE(engine.windowContextCoordinator().activeContextPid, std::optional<qint32>(pid));
        EXPECT_NE(engine.windowContextCoordinator().scrapeInFlightPid(), std::optional<qint32>(pid));
        ASSERT_TRUE(scene.shutdown());
    }
}

} // namespace
} // namespace qb::core

// --- configuration pushed by the host -------------------------------------------------------------

namespace qb::core {
namespace {

TEST(EngineConfiguration, EffectiveConfigChangesTakeEffectAndHideOnlyForStyle)
{
    EngineDemoScene scene;
    Engine& engine = scene.compose({}, false);
    AppDelegate& c = engine.controller();
    const auto shown = PresentationState::shown(OverlayStyle::inline_);

    // The first configuration always applies, even when equal to the one given at creation.
    EffectiveConfig config = engine.activeConfig();
    config.cadence = SuggestionCadence::relaxed;
    engine.presentation().setState(shown);
    engine.applyEffectiveConfig(config);
    EXPECT_EQ(c.effectiveDebounceDelayDefault, 0.5);
    EXPECT_EQ(c.effectiveDebounceDelayMidWord, 0.4);
    EXPECT_EQ(engine.presentation().state(), shown) << "a cadence change hides nothing";

    struct Case {
        const char* name;
        std::function<void(EffectiveConfig&)> change;
        bool hides;
        bool newGeneration;
    };
    const Case cases[] = {
        {"same again", [](EffectiveConfig&) {}, false, false},
        {"overlay mode", [](EffectiveConfig& e) { e.overlayMode = OverlayMode::bubble; }, true, false},
        {"language", [](EffectiveConfig& e) { e.language = QStringLiteral("de"); }, true, true},
        {"instructions", [](EffectiveConfig& e) { e.customInstructions = QStringLiteral("Be brief."); }, true, true},
        {"field policy", [](EffectiveConfig& e) { e.fieldPolicy = InputFieldPolicy::everywhere; }, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.change(config);
        engine.presentation().setState(shown);
        const auto generation = c.displayGenerationId();
        engine.applyEffectiveConfig(config);
        EXPECT_EQ(engine.presentation().state() != shown, k.hides);
        EXPECT_EQ(c.displayGenerationId() != generation, k.newGeneration);
        EXPECT_EQ(c.decisionEngine().overlayMode, config.overlayMode);
        EXPECT_EQ(c.decisionEngine().inputFieldPolicy, config.fieldPolicy);
    }
}

TEST(EngineConfiguration, ShortcutKeysReachTheTapGate)
{
    EngineDemoScene scene;
    Engine& engine = scene.compose({}, false);
    engine.updateShortcutKeys(36, 0x40000, 124, 0, 51, 0x20000);
    const ShortcutKeys keys = engine.tapGate()->read([](const TapGate::State& s) { return s.keys; });
    EXPECT_EQ(keys.acceptAllKeyCode, 36);
    EXPECT_EQ(keys.acceptAllModifiers, 0x40000u);
    EXPECT_EQ(keys.dismissKeyCode, 51);
    EXPECT_EQ(keys.dismissModifiers, 0x20000u);
}

} // namespace
} // namespace qb::core
