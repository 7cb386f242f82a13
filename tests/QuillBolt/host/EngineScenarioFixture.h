#pragma once
// The engine exactly as the desktop program makes it (engineFactoryOver and the host's engine
// handle: the same composition, wiring and process-wide objects), over the simulated desktop,
// with one difference: the controller's completions come from a script the test answers by hand
// instead of the model, so a scenario decides what is suggested and when it lands. Virtual time.
#include "SimulatedEnginePlatform.h"

#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/DesktopEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qb::app::testing {

// The requests the controller made, for the test to answer.
struct CompletionScript {
    struct Request {
        QString textBefore;
        core::CompletionSource::PartialCallback partial;
        core::CompletionSource::CompletionCallback completion;
    };
    std::vector<Request> requests;
};

class ScriptedCompletions final : public core::CompletionSource {
public:
    explicit ScriptedCompletions(std::shared_ptr<CompletionScript> script) : m_script(std::move(script)) {}
    bool isReady() const override { return true; }
    void complete(const core::AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        m_script->requests.push_back({c.textBefore(), std::move(p), std::move(f)});
    }
    void completeFromPreEncoded(const core::AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        complete(c, std::move(p), std::move(f));
    }
    void preEncode(const core::AutoCompleteContext&) override {}
    void cancelInFlight() override {}
    void startSpeculative(const core::AutoCompleteContext&, const QString&) override {}
    std::optional<QString> takeSpeculative(const QString&, const core::ContextRevision&) override { return std::nullopt; }
    void discardSpeculative() override {}
    void countTypeThroughMatch() override {}

private:
    std::shared_ptr<CompletionScript> m_script;
};

// The simulated desktop as a desktop engines are made over.
class SimulatedEngineDesktop final : public DesktopForEngines {
public:
    SimulatedEngineDesktop(demo::EngineDemoScene& scene, std::shared_ptr<CompletionScript> script)
        : m_scene(scene), m_script(std::move(script))
    {
    }
    core::Engine::Platform platformFor(base::MainLoop&) override
    {
        core::Engine::Platform p = simulatedPlatform(m_scene);
        p.completionSource = [script = m_script](std::shared_ptr<core::CompletionPipeline>) {
            return std::make_unique<ScriptedCompletions>(script);
        };
        return p;
    }

private:
    demo::EngineDemoScene& m_scene;
    std::shared_ptr<CompletionScript> m_script;
};

class EngineScenario : public ::testing::Test {
protected:
    static constexpr int kTab = 48;
    static constexpr int kRight = 124;
    static constexpr int kLeft = 123;

    EngineScenario()
    {
        factory = engineFactoryOver(scene.loop, [this]() -> DesktopForEnginesChoice {
            return {std::make_shared<SimulatedEngineDesktop>(scene, script), QString()};
        }, [this](const QString& key) { return key == QLatin1String("SlowSurfaceSuppressionDisabled") && latchDisabled; });
    }
    ~EngineScenario() override
    {
        factory = nullptr;
        handle.reset();
        // The scene lets the engine go last, once its queued work has come home.
    }

    // Makes the engine as the program does and launches it (accessibility already granted). Window
    // context is off: its scrape runs on a thread of its own and, landing at any point of a
    // scenario, would regenerate the suggestion the scenario is about.
    core::Engine& launch(EngineCreation creation = {})
    {
        creation.windowContextDisabled = true;
        handle = std::static_pointer_cast<CoreEngineHandle>(factory(creation));
        core::Engine& engine = handle->engine();
        scene.engine = std::shared_ptr<core::Engine>(handle, &engine);
        handle->applicationDidFinishLaunching();
        scene.loop.runUntilIdle();
        return engine;
    }
    core::Engine& engine() { return handle->engine(); }
    core::AppDelegate& controller() { return engine().controller(); }

    // A notes window filling most of the screen (so it never counts as covering a panel) with one
    // text area, focused.
    platform::sim::SimElement& openNotes(const QString& text = {})
    {
        notesApp = &scene.desk.addApplication(QString::fromLatin1(demo::EngineDemoScene::kNotesBundle), QStringLiteral("Notes"));
        notesWindow = &scene.desk.addWindow(*notesApp, QStringLiteral("Notes"), QRectF(0, 25, 1440, 875));
        platform::sim::SimFieldSpec spec;
        spec.frame = QRectF(140, 160, 520, 160);
        spec.text = text;
        auto& field = scene.desk.addTextField(*notesWindow, spec);
        scene.desk.activate(*notesApp);
        scene.desk.focus(field);
        if (!text.isEmpty())
            scene.desk.setSelection(field, {text.size(), 0});
        scene.field = &field;
        settle();
        return field;
    }

    void settle(double seconds = 0.3)
    {
        scene.loop.runUntilIdle();
        scene.loop.advance(seconds);
    }
    void type(const QString& text) { scene.type(text); }
    void press(int keyCode) { scene.press(keyCode); }

    // Past the debounce: the request the controller made for the text now in the field.
    CompletionScript::Request* pendingRequest()
    {
        settle(controller().effectiveDebounceDelayDefault + 0.05);
        return script->requests.empty() ? nullptr : &script->requests.back();
    }
    void answer(CompletionScript::Request& request, const QString& text)
    {
        request.completion(text, std::nullopt);
        scene.loop.runUntilIdle();
    }
    // Types `typed`, then answers the request it caused with `suggestion`.
    bool suggest(const QString& typed, const QString& suggestion)
    {
        type(typed);
        auto* request = pendingRequest();
        if (!request)
            return false;
        answer(*request, suggestion);
        return true;
    }

    QString fieldText(const platform::sim::SimElement& field) const { return scene.desk.fieldState(field).text; }
    QString fieldText() const { return fieldText(*scene.field); }
    bool inlineGhostVisible() { return engine().inlineOverlay().isVisible(); }
    bool bubbleGhostVisible() { return engine().presentation().visibilityMirror().flags().bubbleVisible; }
    // What the key tap counts as a ghost on screen.
    bool tapSeesGhost()
    {
        const auto f = engine().presentation().visibilityMirror().flags();
        return f.inlineVisible || f.bubbleVisible;
    }
    QString suggestion() { return controller().suggestionController().currentSuggestionText(); }

    demo::EngineDemoScene scene;
    std::shared_ptr<CompletionScript> script = std::make_shared<CompletionScript>();
    bool latchDisabled = false;
    EngineFactory factory;
    std::shared_ptr<CoreEngineHandle> handle;
    platform::sim::SimApplication* notesApp = nullptr;
    platform::sim::SimWindow* notesWindow = nullptr;
};

} // namespace qb::app::testing
