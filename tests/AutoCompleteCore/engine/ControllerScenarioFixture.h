#pragma once
// The engine controller over a simulated desktop: the real accessibility service watching the
// desktop and calling the controller, the real inline panel (offscreen), a scripted completion
// source whose requests the test answers by hand, a recording bubble mirror and a scriptable
// window-context source. Time is virtual.
#include "../accessibility/PacingGate.h"

#include "AutoCompleteCore/accessibility/AccessibilityService.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "AutoCompleteCore/engine/AppDelegate.h"
#include "AutoCompleteCore/fonts/FontService.h"
#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/fakes/FakeFontCatalog.h"
#include "Platform/fakes/FakeOverlayWindowing.h"
#include "Platform/fakes/FakeTextMeasurer.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qb::core {
inline void PrintTo(const PresentationState& s, std::ostream* os)
{
    *os << s.description().toStdString();
}
} // namespace qb::core

namespace qb::core::testing {

class ScriptedCompletionSource final : public CompletionSource {
public:
    struct Request {
        QString textBefore;
        bool preEncoded = false;
        PartialCallback partial;
        CompletionCallback completion;
        ContextRevision revision;
    };
    bool ready = true;
    std::vector<Request> requests;
    QStringList preEncodes; // text before the caret of each pre-encode
    int cancels = 0;
    int discards = 0;
    int typeThroughMatches = 0;
    QStringList speculativeStarts;
    std::optional<QString> speculative;

    bool isReady() const override { return ready; }
    void complete(const AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        requests.push_back({c.textBefore(), false, std::move(p), std::move(f), c.contextRevision});
    }
    void completeFromPreEncoded(const AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        requests.push_back({c.textBefore(), true, std::move(p), std::move(f), c.contextRevision});
    }
    void preEncode(const AutoCompleteContext& c) override { preEncodes << c.textBefore(); }
    void cancelInFlight() override { ++cancels; }
    void startSpeculative(const AutoCompleteContext&, const QString& shown) override { speculativeStarts << shown; }
    std::optional<QString> takeSpeculative(const QString&, const ContextRevision&) override
    {
        return std::exchange(speculative, std::nullopt);
    }
    void discardSpeculative() override { ++discards; }
    void countTypeThroughMatch() override { ++typeThroughMatches; }
};

class RecordingMirror final : public FieldMirrorSink {
public:
    struct Shown {
        QString before, after, ghost;
    };
    std::vector<Shown> shows;
    int gracedHides = 0;
    bool visible = false;
    bool persisting = false;
    bool placeable = false;
    QString ghost;

    void showMirror(const QRectF&, const QString& b, const QString& a, const QString& g, const std::optional<QRectF>&) override
    {
        shows.push_back({b, a, g});
        visible = true;
        ghost = g;
    }
    void hideGraced() override
    {
        ++gracedHides;
        visible = false;
    }
    bool updateGhostText(const QString& text) override
    {
        if (!visible)
            return false;
        ghost = text;
        return true;
    }
    bool isFieldMirrorPersisting() const override { return persisting; }
    bool isVisible() const override { return visible; }
    bool positionMirror(const QRectF&, const std::optional<QRectF>&) override { return placeable; }
    std::optional<QRectF> caret; // as the bubble is told it
    void setFieldLook(const std::optional<QRectF>& c, const std::optional<QString>&) override { caret = c; }
};

// A window-context source whose revision the test sets.
class ScriptedWindowContext final : public WindowContextSource {
public:
    ContextRevision revision;
    bool forceRefresh(const TextFieldInfo&, double) override { return false; }
    void startRefreshTimer(qint32, RefreshProviders) override {}
    void stopRefreshTimer() override {}
    bool isEnabled() const override { return false; }
    bool hasFreshExtraction(qint32, double) const override { return false; }
    void resetCachedContext() override {}
    void setActiveContextPid(std::optional<qint32>) override {}
    void scrapeWindowContext(qint32, const std::optional<QString>&, const std::optional<QString>&) override {}
    void clearActiveContext() override {}
    ContextRevision currentContextRevision(const TextFieldInfo& info) override
    {
        ContextRevision r = revision;
        r.pid = info.pid;
        return r;
    }
    QStringList cachedTerms(qint32, const std::optional<QString>&, const std::optional<QString>&) override { return {}; }
    std::optional<QString> isCachedContextStale(qint32, const std::optional<QString>&, const std::optional<QString>&,
                                                qsizetype) override
    {
        return std::nullopt;
    }
};

// Collects log lines while alive.
class LogLines {
public:
    LogLines()
    {
        std::lock_guard l(mutex());
        lines().clear();
        base::Logger::debugEnabled = true;
        base::Logger::setSinkForTesting(&sink);
    }
    ~LogLines()
    {
        base::Logger::setSinkForTesting(nullptr);
        base::Logger::debugEnabled = false;
    }
    bool contains(const QString& needle) const
    {
        std::lock_guard l(mutex());
        for (const QString& line : lines())
            if (line.contains(needle))
                return true;
        return false;
    }
    int count(const QString& needle) const
    {
        std::lock_guard l(mutex());
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(needle) ? 1 : 0;
        return n;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void sink(const QByteArray& utf8)
    {
        std::lock_guard l(mutex());
        lines() << QString::fromUtf8(utf8);
    }
};

class ControllerScenario : public ::testing::Test {
protected:
    ControllerScenario() : enabler(desk.accessibility(), desk.workspace(), desk.fileProbe(), loop.clock())
    {
        fonts.add(QStringLiteral("Helvetica"), {QStringLiteral("Helvetica")});
        inlineManager.workspace = &desk.workspace();
    }
    ~ControllerScenario() override
    {
        pacing.openAll();
        typed.drain();
        if (service)
            service->stop();
        service.reset();
        controller.reset();
    }

    // Starts the controller and the service over the scene built so far.
    void start(OverlayMode mode = OverlayMode::auto_)
    {
        AppDelegate::Services s;
        s.loop = &loop;
        s.tapGate = tapGate;
        s.fonts = &fontService;
        s.fontCatalog = &fonts;
        auto scripted = std::make_unique<ScriptedCompletionSource>();
        source = scripted.get();
        s.completion = std::move(scripted);
        s.coordinator = &coordinator;
        s.paddingStore = &paddingStore;
        s.inlineOverlay = &inlineManager;
        s.fieldMirror = &mirrorSink;
        s.windowContext = &windowContext;
        s.typedInsertion = &typed;
        s.workspace = &desk.workspace();
        s.keys = &desk.keySynthesis();
        AppDelegate::Options o;
        o.overlayMode = mode;
        controller = AppDelegate::create(std::move(s), o);
        controller->suppressedBundleIDs = suppressed;
        service = std::make_unique<AccessibilityService>(AccessibilityService::Environment{
            desk.accessibility(), desk.workspace(), desk.pasteboard(), desk.keySynthesis(), fonts, measurer, paddingStore,
            enabler, typed, loop, false, {}, runRead, 0.0});
        service->delegate = controller;
        service->tapSeqProvider = [this] { return std::optional<quint64>(tapGate->keystrokeSeq()); };
        service->wakeOnNextInput = [this](std::function<void()> fn) { tapGate->callOnNextInput(std::move(fn)); };
        controller->attachAccessibilityService(service.get());
        service->start();
        loop.runUntilIdle();
    }

    platform::sim::SimElement& openNotes(const QString& text = {})
    {
        platform::sim::SimFieldSpec spec;
        spec.text = text;
        field = &desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), spec);
        if (!text.isEmpty())
            desk.setSelection(*field, {text.size(), 0});
        return *field;
    }

    // Types with 10 ms between keys: the service drops value notifications closer than 5 ms.
    void type(const QString& text)
    {
        desk.typeText(text, 0.01);
        loop.runUntilIdle();
    }

    ScriptedCompletionSource::Request& lastRequest()
    {
        EXPECT_FALSE(source->requests.empty());
        return source->requests.back();
    }

    QString ghostText() const
    {
        auto* vc = inlineManager.viewController();
        return vc && inlineManager.isVisible() ? vc->ghostTextView()->currentText : QString();
    }

    PresentationState state() const { return coordinator.state(); }

    base::ManualMainLoop loop;
    platform::sim::SimulatedDesktop desk{loop};
    platform::FakeFontCatalog fonts;
    platform::FakeTextMeasurer measurer;
    AppPaddingStore paddingStore;
    ManualAccessibilityEnabler enabler;
    test::PacingGate pacing{false}; // typed insertions wait in it until a test opens it
    TypedInsertion typed{desk.keySynthesis(), loop.clock(), {}, pacing.sleeper()};
    FontService fontService{fonts};
    platform::FakeOverlayWindowing windowing;
    OverlayVisibilityMirror visibility;
    PresentationCoordinator coordinator{visibility};
    OverlayManager inlineManager{loop, windowing, coordinator, paddingStore, visibility};
    RecordingMirror mirrorSink;
    ScriptedWindowContext windowContext;
    std::shared_ptr<TapGate> tapGate = std::make_shared<TapGate>();
    // Where the service's snapshot and caret reads run (no waiting for them); empty: in place.
    std::function<void(std::function<void()>)> runRead;
    // Reads wait in `held` while `holdReads` (a field that answers late); call before start().
    void queueReads()
    {
        runRead = [this](std::function<void()> job) {
            if (holdReads)
                held.push_back(std::move(job));
            else
                job();
        };
    }
    // Answers every held read, and those they lead to, from now on in place.
    void answerHeldReads()
    {
        holdReads = false;
        while (!held.empty()) {
            auto jobs = std::move(held);
            held.clear();
            for (auto& job : jobs)
                job();
            loop.runUntilIdle();
        }
    }
    bool holdReads = false;
    std::vector<std::function<void()>> held;
    // Whether `step`, run on the main thread, came back while the lane still held its reads. A step
    // that waits for the lane would never come back: after a bound that only a hang reaches, the
    // held reads are answered from another thread (the main thread is blocked meanwhile), so the
    // test ends and fails instead.
    bool returnsWhileTheLaneHolds(const std::function<void()>& step)
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool rescued = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
                return;
            rescued = true;
            lock.unlock();
            holdReads = false;
            auto jobs = std::move(held);
            held.clear();
            for (auto& job : jobs)
                job();
        });
        step();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        watchdog.join();
        return !rescued;
    }
    QSet<QString> suppressed;
    ScriptedCompletionSource* source = nullptr;
    std::shared_ptr<AppDelegate> controller;
    std::unique_ptr<AccessibilityService> service;
    platform::sim::SimElement* field = nullptr;
};

} // namespace qb::core::testing
