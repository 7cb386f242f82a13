#pragma once
// The focused-field watcher over a simulated desktop, with a delegate that records what it is
// told, a keystroke sequence the test moves by hand and a typed-insertion queue that never
// really sleeps.
#include "PacingGate.h"

#include "AutoCompleteCore/accessibility/AccessibilityService.h"
#include "Platform/fakes/FakeFontCatalog.h"
#include "Platform/fakes/FakeTextMeasurer.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

namespace qb::test {

class RecordingWatcherDelegate final : public core::AccessibilityServiceDelegate {
public:
    QStringList events;
    std::vector<core::TextFieldInfo> snapshots; // of focusChanged and textChanged, in order

    void focusChanged(const core::TextFieldInfo& info) override { record("focusChanged", &info); }
    void textChanged(const core::TextFieldInfo& info) override { record("textChanged", &info); }
    void fieldGeometryMoved(const core::TextFieldInfo&) override { record("fieldGeometryMoved"); }
    void focusLost() override { record("focusLost"); }
    void positionInvalidated() override { record("positionInvalidated"); }
    void cancelTypedBurstOnFocusChange() override { record("cancelTypedBurstOnFocusChange"); }
    void handleSlowSurfaceLatch() override { record("handleSlowSurfaceLatch"); }

    int count(const char* event) const { return int(events.count(QString::fromLatin1(event))); }
    void clear()
    {
        events.clear();
        snapshots.clear();
    }

private:
    void record(const char* event, const core::TextFieldInfo* info = nullptr)
    {
        events << QString::fromLatin1(event);
        if (info)
            snapshots.push_back(*info);
    }
};

class WatcherFixture : public ::testing::Test {
protected:
    explicit WatcherFixture(bool gateOpen = true)
        : gate(gateOpen)
        , desk(loop)
        , enabler(desk.accessibility(), desk.workspace(), desk.fileProbe(), loop.clock())
        , typed(desk.keySynthesis(), loop.clock(), {}, gate.sleeper())
        , delegate(std::make_shared<RecordingWatcherDelegate>())
    {
        fonts.add(QStringLiteral("Helvetica"), {QStringLiteral("Helvetica")});
    }
    // A typing job still held in the gate would keep the queue from shutting down.
    ~WatcherFixture() override { gate.openAll(); }

    core::AccessibilityService::Environment environment()
    {
        return {accessibility ? *accessibility : desk.accessibility(),
                workspace ? *workspace : desk.workspace(),
                desk.pasteboard(),
                desk.keySynthesis(),
                fonts,
                measurer,
                paddingStore,
                enabler,
                typed,
                loop,
                quiesceBurstReads,
                runLook,
                runRead,
                readWaitBudget};
    }

    void startService()
    {
        service = std::make_unique<core::AccessibilityService>(environment());
        service->delegate = delegate;
        service->tapSeqProvider = [this] { return std::optional<quint64>(keystrokeSequence); };
        service->wakeOnNextInput = [this](std::function<void()> fn) { inputWaiter = std::move(fn); };
        service->start();
        loop.runUntilIdle();
    }

    platform::sim::SimElement& addField(platform::sim::SimApplication& app, const QString& dom, QRectF frame,
                                        const QString& role = QStringLiteral("AXTextArea"), bool secure = false)
    {
        platform::sim::SimFieldSpec spec;
        spec.role = role;
        spec.domIdentifier = dom;
        spec.frame = frame;
        spec.secure = secure;
        return desk.addTextField(*app.windows.front(), spec);
    }

    // A chat application whose composer has a DOM identifier (so it has a logical identity) and a
    // second field beside it; the composer has the focus.
    void openComposer()
    {
        app = &desk.addApplication(QStringLiteral("com.example.Chat"), QStringLiteral("Messages"));
        desk.addWindow(*app, QStringLiteral("Chat"), QRectF(100, 100, 600, 400));
        composer = &addField(*app, QStringLiteral("composer"), QRectF(120, 400, 400, 60));
        other = &addField(*app, QStringLiteral("search"), QRectF(120, 150, 200, 24), QStringLiteral("AXTextField"));
        desk.activate(*app);
        desk.focus(*composer);
    }
    platform::sim::SimApplication* app = nullptr;
    platform::sim::SimElement* composer = nullptr;
    platform::sim::SimElement* other = nullptr;

    // Reads handed to the lane wait in `reads` until the test answers them (at once while
    // `answerInPlace`). Call before startService.
    void holdReads(bool inPlace)
    {
        answerInPlace = inPlace;
        runRead = [this](std::function<void()> job) {
            if (answerInPlace)
                job();
            else
                reads.push_back(std::move(job));
        };
    }
    // Runs the oldest read handed over; its answer waits in the main loop.
    void answerOldest()
    {
        ASSERT_FALSE(reads.empty());
        auto job = std::move(reads.front());
        reads.erase(reads.begin());
        job();
        loop.runUntilIdle();
    }
    void answerAll()
    {
        while (!reads.empty())
            answerOldest();
    }
    bool answerInPlace = false;
    std::vector<std::function<void()>> reads;

    test::PacingGate gate;
    base::ManualMainLoop loop;
    platform::sim::SimulatedDesktop desk;
    platform::FakeFontCatalog fonts;
    platform::FakeTextMeasurer measurer;
    core::AppPaddingStore paddingStore;
    core::ManualAccessibilityEnabler enabler;
    core::TypedInsertion typed;
    std::shared_ptr<RecordingWatcherDelegate> delegate;
    quint64 keystrokeSequence = 0;
    // What the service asked the taps to call at the next press.
    std::function<void()> inputWaiter;
    // A key press as the taps record it: the sequence moves on and a waiting service is told.
    void pressKey()
    {
        ++keystrokeSequence;
        if (auto waiter = std::exchange(inputWaiter, nullptr))
            waiter();
    }
    bool quiesceBurstReads = false;
    std::function<void(std::function<void()>)> runLook; // empty: looks run in place
    std::function<void(std::function<void()>)> runRead; // empty: snapshot and caret reads run in place
    double readWaitBudget = 0; // no real waiting in tests
    // What the service reads through instead of the simulated desktop's own interfaces (a
    // decorator over them); null: the desktop's.
    platform::Accessibility* accessibility = nullptr;
    const platform::Workspace* workspace = nullptr;
    std::unique_ptr<core::AccessibilityService> service;
};

} // namespace qb::test
