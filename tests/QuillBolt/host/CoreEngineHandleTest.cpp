// The host's engine handle over the real engine on the simulated desktop with the shipped model:
// the residency operations the host drives (launch, suspend and resume, unload and reload, the
// drain) and the diagnostics it asks for (context, key tap, metrics, benchmark) do what the host
// expects of them, and the keys the desktop holds back follow the visible suggestion.
#include "QuillBolt/host/CoreEngineHandle.h"

#include "QuillBolt/learning/LearningService.h"
#include "SimulatedEnginePlatform.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace qb::app {
namespace {

using demo::EngineDemoScene;
using platform::KeyChord;

TEST(CoreEngineHandle, LaunchSuspendUnloadReloadAndShutdownDoWhatTheHostExpects)
{
    ASSERT_TRUE(QFileInfo(EngineDemoScene::modelPath()).isFile()) << "the bundled model is missing from the build tree";
    EngineDemoScene scene;
    EngineCreation creation;
    creation.modelPath = EngineDemoScene::modelPath();
    creation.modelFormat = llm::ModelFormat::chatml;
    creation.insertsSpaceAfterAcceptedWord = false;
    auto handle = CoreEngineHandle::create(simulatedPlatform(scene), creation);
    core::Engine& engine = handle->engine();
    // The scene drives and finally drains the handle's engine.
    scene.engine = std::shared_ptr<core::Engine>(handle, &engine);
    ASSERT_TRUE(handle->hasCompletionPipeline());
    EXPECT_FALSE(handle->isModelLoaded());
    EXPECT_FALSE(handle->modelLoadOutcome());

    handle->applicationDidFinishLaunching();
    ASSERT_TRUE(scene.loop.runUntil([&] { return handle->isModelLoaded() && handle->modelLoadOutcome(); },
                                    EngineDemoScene::kModelWaitSeconds));
    EXPECT_EQ(handle->modelLoadOutcome(), llm::ModelLoadOutcome::loaded());
    ASSERT_TRUE(engine.keyTap() && engine.keyTap()->eventTap());

    // A visible suggestion has the desktop hold back its keys; taking it away releases them.
    scene.openNotes();
    scene.type(QStringLiteral("Once upon a time"));
    ASSERT_TRUE(scene.field);
    EXPECT_TRUE(scene.desk.consumableKeys().empty());
    if (scene.waitForSuggestion()) {
        EXPECT_EQ(scene.desk.consumableKeys(),
                  (std::vector<KeyChord>{{48, 0}, {124, 0}, {53, 0}, {36, 0x80000}, {76, 0x80000}}));
        scene.press(EngineDemoScene::kEscape);
        scene.loop.runUntil([&] { return scene.desk.consumableKeys().empty(); }, 5);
        EXPECT_TRUE(scene.desk.consumableKeys().empty());
    } else {
        ADD_FAILURE() << "no suggestion for \"Once upon a time\"";
    }

    handle->setEngineSuspended(true);
    EXPECT_TRUE(engine.engineSuspended());
    EXPECT_FALSE(engine.keyTap()->eventTap()->isEnabled());
    std::optional<EngineHandle::BenchmarkOutcome> benchmark;
    handle->runEngineBenchmark([&benchmark](EngineHandle::BenchmarkOutcome o) { benchmark = std::move(o); });
    ASSERT_TRUE(benchmark) << "a suspended engine answers at once";
    EXPECT_EQ(std::get<core::EngineBenchmarkFailure>(*benchmark), core::EngineBenchmarkFailure::notReady);
    handle->setEngineSuspended(false);
    EXPECT_FALSE(engine.engineSuspended());
    EXPECT_TRUE(engine.keyTap()->eventTap()->isEnabled());

    bool unloaded = false;
    handle->unloadModel([&unloaded] { unloaded = true; });
    ASSERT_TRUE(scene.loop.runUntil([&] { return unloaded; }, EngineDemoScene::kModelWaitSeconds));
    EXPECT_FALSE(handle->isModelLoaded());

    std::optional<bool> reloaded;
    handle->reloadModel(false, [&reloaded](bool loaded) { reloaded = loaded; });
    ASSERT_TRUE(scene.loop.runUntil([&] { return reloaded.has_value(); }, EngineDemoScene::kModelWaitSeconds));
    EXPECT_TRUE(*reloaded);
    EXPECT_TRUE(handle->isModelLoaded());
    EXPECT_EQ(handle->modelLoadOutcome(), llm::ModelLoadOutcome::loaded());

    // What the system report reads of the live engine, and a benchmark over the reloaded model.
    EXPECT_GT(handle->modelContextSize().value_or(0), 0);
    const core::KeyTapHealth tap = handle->keyTapHealth();
    EXPECT_TRUE(tap.isInstalled && tap.isEnabled);
    EXPECT_GT(tap.keystrokesSeen, 0u) << "the typed text passed the tap";
    EXPECT_TRUE(handle->completionMetricsSummary());
    benchmark.reset();
    handle->runEngineBenchmark([&benchmark](EngineHandle::BenchmarkOutcome o) { benchmark = std::move(o); });
    ASSERT_TRUE(scene.loop.runUntil([&] { return benchmark.has_value(); }, EngineDemoScene::kModelWaitSeconds));
    EXPECT_TRUE(std::holds_alternative<core::EngineBenchmark>(*benchmark));

    bool drained = false;
    handle->shutdown([&drained] { drained = true; });
    ASSERT_TRUE(scene.loop.runUntil([&] { return drained; }, EngineDemoScene::kModelWaitSeconds));
    EXPECT_FALSE(handle->isModelLoaded());
    EXPECT_TRUE(scene.desk.consumableKeys().empty());
}

TEST(CoreEngineHandle, WithoutAModelThereIsNoPipelineAndTheDrainStillCompletes)
{
    EngineDemoScene scene;
    auto handle = CoreEngineHandle::create(simulatedPlatform(scene), EngineCreation{});
    EXPECT_FALSE(handle->hasCompletionPipeline());
    handle->applicationDidFinishLaunching();
    scene.loop.runUntilIdle();
    EXPECT_FALSE(handle->isModelLoaded());
    EXPECT_FALSE(handle->modelLoadOutcome());
    // The learning service may push into a link whose engine is gone.
    auto link = handle->learningLink();
    link->pushLexicon({QStringLiteral("quill")});
    bool drained = false;
    handle->shutdown([&drained] { drained = true; });
    ASSERT_TRUE(scene.loop.runUntil([&] { return drained; }, 5));
    handle.reset();
    scene.loop.runUntilIdle();
    link->pushLexicon({QStringLiteral("bolt")});
    link->pushLexiconOptOutApps({QStringLiteral("com.example.Mail")});
}

} // namespace
} // namespace qb::app
