#pragma once
// The whole engine on the simulated desktop: a notes application with one focused text area, the
// engine composed over it with the real completion pipeline and the shipped stories model, and
// real overlay windows (run under QT_QPA_PLATFORM=offscreen where no display exists). Virtual time
// drives the desktop; the model runs on its own thread, and waits for it pump the main loop until
// a condition holds. Shared by the end-to-end test, the demo and the benchmark.
//
// Needs a Qt GUI application object for the overlay windows. Main thread only.
#include "AutoCompleteCore/engine/Engine.h"
#include "Base/io/Resources.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Base/text/Graphemes.h"
#include "Platform/fakes/FakeFontCatalog.h"
#include "Platform/fakes/FakeHardwareInfo.h"
#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/fakes/FakeLocaleServices.h"
#include "Platform/fakes/FakeSpellChecker.h"
#include "Platform/fakes/FakeTextMeasurer.h"
#include "Platform/fakes/FakeUserAccount.h"
#include "Platform/linux/QtOverlayWindowing.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <QTextStream>

#include <memory>
#include <optional>
#include <vector>

namespace qb::demo {

struct UsageRecord {
    core::UsageEventKind kind;
    QString text;
    std::optional<QString> bundleID;
};

class EngineDemoScene {
public:
    static constexpr const char* kNotesBundle = "com.example.Notes";
    static constexpr const char* kMailBundle = "com.example.Mail";
    static constexpr int kTab = 48;
    static constexpr int kEscape = 53;
    // Generous: real inference on a busy machine, including the model load and its warm-up.
    static constexpr double kModelWaitSeconds = 120.0;

    // The shipped model, found the way the program finds it; empty when missing.
    static QString modelPath() { return base::findResource(base::kBundledModelResource).value_or(QString()); }

    EngineDemoScene()
    {
        fonts.add(QStringLiteral("Helvetica"), {QStringLiteral("Helvetica")});
        desk.setTrusted(true);
    }
    ~EngineDemoScene() { release(); }
    EngineDemoScene(const EngineDemoScene&) = delete;
    EngineDemoScene& operator=(const EngineDemoScene&) = delete;

    // Composes the engine (starts nothing). The stories model's file name names no chat template,
    // so the scene gives one, as the command-line tool does.
    // With `withStoriesModel` off the settings' own model path (or none) is used unchanged.
    core::Engine& compose(core::Engine::Settings settings = {}, bool withStoriesModel = true)
    {
        if (withStoriesModel) {
            settings.modelPath = modelPath();
            settings.modelFormat = llm::ModelFormat::chatml;
        }
        core::Engine::Platform p;
        p.loop = &loop;
        p.accessibility = &desk.accessibility();
        p.eventTaps = &desk.eventTaps();
        p.keys = &desk.keySynthesis();
        p.pasteboard = &desk.pasteboard();
        p.workspace = &desk.workspace();
        p.files = &desk.fileProbe();
        p.fonts = &fonts;
        p.measurer = &measurer;
        p.windowing = &windowing;
        p.pipelineServices.languageRecognizer = std::make_shared<platform::FakeLanguageRecognizer>();
        p.pipelineServices.localeServices = std::make_shared<platform::FakeLocaleServices>();
        p.pipelineServices.userAccount = std::make_shared<platform::FakeUserAccount>();
        auto hardware = std::make_shared<platform::FakeHardwareInfo>();
        hardware->physicalCores = 1; // the tiny model gains nothing from more threads
        p.pipelineServices.hardwareInfo = hardware;
        p.pipelineServices.spellChecker = std::make_shared<platform::FakeSpellChecker>();
        engine = core::Engine::create(std::move(p), std::move(settings));
        engine->setRecordUsage([this](core::UsageEventKind kind, const QString& text,
                                      const std::optional<QString>& bundleID, const QString&) {
            usage.push_back({kind, text, bundleID});
        });
        return *engine;
    }

    // Launch (trust granted) and wait for the model.
    bool launch()
    {
        engine->applicationDidFinishLaunching();
        loop.runUntilIdle();
        return loop.runUntil([this] { return engine->isModelLoadSettled() && engine->isModelLoaded(); },
                             kModelWaitSeconds);
    }

    platform::sim::SimElement& openNotes()
    {
        platform::sim::SimFieldSpec spec;
        spec.frame = QRectF(140, 160, 520, 240);
        field = &desk.openField(QString::fromLatin1(kNotesBundle), QStringLiteral("Notes"), spec);
        loop.runUntilIdle();
        loop.advance(0.3);
        return *field;
    }

    void type(const QString& text)
    {
        desk.typeText(text, 0.01);
        loop.runUntilIdle();
    }

    // Past the debounce, then until the model's answer is on screen or the pipeline abstained.
    // True when a ghost is shown.
    bool waitForSuggestion()
    {
        const auto* pipeline = engine->pipeline();
        const auto decided = [pipeline] {
            const auto m = pipeline->metrics().summary();
            return m.completionsShown + m.abstained;
        };
        const auto before = decided();
        loop.advance(engine->controller().effectiveDebounceDelayDefault + 0.01);
        loop.runUntil([&] { return ghostVisible() || decided() > before; }, kModelWaitSeconds);
        // A result lands through the main loop after the counters moved.
        loop.runUntil([&] { return ghostVisible(); }, 0.5);
        return ghostVisible();
    }

    bool ghostVisible() const { return engine->inlineOverlay().isVisible() && !ghostText().isEmpty(); }
    QString ghostText() const
    {
        auto* vc = engine->inlineOverlay().viewController();
        return vc ? vc->ghostTextView()->currentText : QString();
    }
    // The suggestion as the controller holds it (the ghost view may trim its trailing space).
    QString suggestion() const { return engine->controller().suggestionController().currentSuggestionText(); }
    QString fieldText() const { return field ? desk.fieldState(*field).text : QString(); }
    QRectF caret() const { return field ? desk.caretRect(*field) : QRectF(); }
    // Where the ghost was anchored, in global top-left points.
    std::optional<QRectF> shownCaret() { return engine->presentation().lastShownCursorBounds; }

    void press(int keyCode)
    {
        desk.pressKey(keyCode);
        loop.runUntilIdle();
        // Insertions settle and the post-accept retrigger runs in virtual time.
        loop.advance(0.3);
    }

    // Drains the engine: the bounded stop, then the model teardown on its own queue.
    bool shutdown()
    {
        if (!engine)
            return true;
        bool done = false;
        engine->shutdown([&done] { done = true; });
        return loop.runUntil([&done] { return done; }, kModelWaitSeconds);
    }

    // Lets the engine go on this thread once every queued job has handed its references back.
    void release()
    {
        if (!engine)
            return;
        // A window walk in flight reads the desktop from its own thread: let it come home first.
        loop.runUntil([this] { return !engine->windowContextCoordinator().scrapeInFlightPid(); }, kModelWaitSeconds);
        if (auto* pipeline = engine->pipeline()) {
            pipeline->cancelInFlight();
            do {
                pipeline->inferenceQueue().drain();
            } while (loop.runUntilIdle() > 0);
        }
        engine.reset();
        loop.runUntilIdle();
    }

    base::ManualMainLoop loop;
    platform::sim::SimulatedDesktop desk{loop};
    platform::FakeFontCatalog fonts;
    platform::FakeTextMeasurer measurer;
    platform::QtOverlayWindowing windowing;
    std::shared_ptr<core::Engine> engine;
    platform::sim::SimElement* field = nullptr;
    std::vector<UsageRecord> usage;
};

} // namespace qb::demo
