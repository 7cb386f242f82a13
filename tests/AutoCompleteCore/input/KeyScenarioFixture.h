#pragma once
// A simulated desktop with the key tap installed, the key handlers behind it, and a small engine
// controller stand-in that shows ghosts, hides them and inserts accepted text by posting tagged
// key events to the focused application (so the system's own keys go through the taps too).
#include "AutoCompleteCore/engine/SuggestionController.h"
#include "AutoCompleteCore/input/KeyHandlers.h"
#include "AutoCompleteCore/input/KeyTap.h"
#include "AutoCompleteCore/input/TapGate.h"
#include "AutoCompleteCore/input/TextModel.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/KeySynthesis.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace qb::core::testing {

class FakeHost : public KeyHandlerHost {
public:
    bool authority = false;
    bool activeField = true;
    OverlayStyle style = OverlayStyle::inline_;
    std::optional<QString> bundle;
    std::optional<QString> visibleBundle;
    QString observedTail;
    std::atomic<bool> ghost = false;
    std::optional<GhostWindowGeometry> ghostWindow;
    std::vector<HideReason> hides;
    std::vector<std::pair<UsageEventKind, QString>> usage;
    std::vector<QString> retriggers;
    int cancelPendingWorkCount = 0;
    int learningAccepts = 0;
    int learningDismisses = 0;
    std::vector<std::int64_t> zooms;
    bool typingInFlight = false;
    std::function<void()> onHide; // the stand-in controller's side of hiding

    bool isTextAuthoritySurface() const override { return authority; }
    bool hasActiveTextField() const override { return activeField; }
    OverlayStyle overlayStyle() const override { return style; }
    std::optional<QString> lastBundleID() const override { return bundle; }
    std::optional<QString> lastAppName() const override { return QStringLiteral("App"); }
    std::optional<QString> visibleSuggestionBundleID() const override { return visibleBundle; }
    std::optional<LogicalFieldIdentity> visibleSuggestionFieldIdentity() const override { return std::nullopt; }
    QString lastObservedFieldTail() const override { return observedTail; }
    bool isGhostVisible() const override { return ghost; }
    std::optional<GhostWindowGeometry> visibleGhostWindow() const override { return ghost ? ghostWindow : std::nullopt; }
    void hideNow(HideReason r) override
    {
        ghost = false;
        hides.push_back(r);
        if (onHide)
            onHide();
    }
    void cancelPendingWork() override { ++cancelPendingWorkCount; }
    void schedulePostAcceptRetrigger(const QString& t) override { retriggers.push_back(t); }
    void cancelPostAcceptRetrigger() override {}
    bool cancelTypedInsertions() override { return std::exchange(typingInFlight, false); }
    void recordLearningAccept(bool, const QString&, const std::optional<QString>&, const QString&) override { ++learningAccepts; }
    void recordLearningDismiss(const QString&, const std::optional<QString>&) override { ++learningDismisses; }
    void recordUsage(UsageEventKind k, const QString& t, const std::optional<QString>&, const std::optional<QString>&) override
    {
        usage.emplace_back(k, t);
    }
    void handleZoomShortcut(std::int64_t keyCode) override { zooms.push_back(keyCode); }
};

class KeyScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        field = &desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
        setFocusedBundle(QStringLiteral("com.example.Notes"));
        suggestions.onInsertionLatchChange = [this](bool v) { gate->update([v](TapGate::State& s) { s.insertionLatched = v; }); };
        SuggestionController::Callbacks cb;
        cb.insertText = [this](const QString& text, SuggestionController::InsertDone done) { done(insertByTyping(text)); };
        cb.hideAllOverlays = [this](HideReason r) { host.hideNow(r); };
        cb.hideAllOverlaysAnimated = [this](HideReason r) { host.hideNow(r); };
        cb.isAnyOverlayVisible = [this] { return host.ghost.load(); };
        cb.surfaceKeepsTrailingPasteSpace = [] { return true; };
        suggestions.setCallbacks(cb);
        handlers = std::make_shared<KeyHandlers>(host, gate, suggestions, textModel, loop, &desk.workspace(),
                                                 QSet<QString>{typedUnicodeBundle}, &desk.keySynthesis());
        KeyTapEnvironment env;
        env.taps = &desk.eventTaps();
        env.loop = &loop;
        env.ghostVisible = [this] { return host.ghost.load(); };
        env.cancelTypedInsertions = [this] { return host.cancelTypedInsertions(); };
        env.typedUnicodeBundleIDs = {typedUnicodeBundle};
        tap = KeyTap::create(gate, env, handlers, offMainTap);
        tap->installEventTap();
        host.onHide = [this] {
            host.visibleBundle.reset();
            gate->update([](TapGate::State& s) { s.visibleSuggestionBundleID.reset(); });
            tap->refreshConsumableKeys();
        };
        loop.runUntilIdle();
    }

    void TearDown() override { tap->stop(); }

    void setFocusedBundle(const QString& bundle)
    {
        host.bundle = bundle;
        gate->update([bundle](TapGate::State& s) { s.lastBundleID = bundle; });
    }

    // The engine controller shows `text` continuing the text before the caret; the desktop holds
    // back the keys the tap may take from then on.
    void showGhost(const QString& text)
    {
        const QString before = desk.fieldState(*field).text.left(desk.fieldState(*field).selection.location);
        ContextRevision rev;
        rev.pid = field->pid;
        suggestions.installSuggestion(text, before, rev);
        host.ghost = true;
        host.visibleBundle = host.bundle;
        gate->update([b = host.bundle](TapGate::State& s) { s.visibleSuggestionBundleID = b; });
        tap->refreshConsumableKeys();
    }

    SuggestionInsertResult insertByTyping(const QString& text)
    {
        for (QChar c : text) {
            platform::SynthesizedKeyEvent e;
            e.unicodeString = QString(c);
            desk.keySynthesis().postToPid(field->pid, e);
            e.keyDown = false;
            desk.keySynthesis().postToPid(field->pid, e);
        }
        return {true, true, 0.05};
    }

    QString fieldText() const { return desk.fieldState(*field).text; }

    int deliveredKeyDowns(int keyCode) const
    {
        int n = 0;
        for (const auto& e : desk.deliveredKeyEvents())
            if (e.type == platform::EventType::keyDown && e.keyCode == keyCode && e.sourceUserData == 0)
                ++n;
        return n;
    }

    TextFieldInfo snapshot() const
    {
        TextFieldInfo info;
        info.pid = field->pid;
        info.bundleID = host.bundle;
        info.textContent = fieldText();
        info.cursorPosition = desk.fieldState(*field).selection.location;
        return info;
    }

    std::optional<ContextRevision> revision() const
    {
        ContextRevision rev;
        rev.pid = field->pid;
        return rev;
    }

    const QString typedUnicodeBundle = QStringLiteral("ch.protonmail.desktop");
    bool offMainTap = true;
    base::ManualMainLoop loop;
    platform::sim::SimulatedDesktop desk{loop};
    platform::sim::SimElement* field = nullptr;
    std::shared_ptr<TapGate> gate = std::make_shared<TapGate>();
    SuggestionController suggestions{loop};
    TextModel textModel{loop};
    FakeHost host;
    std::shared_ptr<KeyHandlers> handlers;
    std::shared_ptr<KeyTap> tap;
};

} // namespace qb::core::testing
