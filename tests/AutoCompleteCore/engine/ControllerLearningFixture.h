#pragma once
// The engine controller on the simulated desktop with a real key tap (so typed keys are counted
// as the user's) and a learning provider that records what the controller hands it and forwards
// it to a real file store in a temporary folder.
#include "../learning/LearningTestSupport.h"
#include "ControllerScenarioFixture.h"
#include "GuardsTestSupport.h" // readable texts in failure messages

#include "AutoCompleteCore/input/KeyTap.h"
#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/learning/PhraseIndex.h"

namespace qb::core::testing {

class RecordingLearningProvider final : public LearningProviding {
public:
    struct RecentRequest {
        std::optional<QString> bundleID;
        std::optional<QString> language;
        QString sessionID;
        RecentContextCompletion completion;
    };

    bool active = true;
    bool recall = true;
    bool voiceOn = true;
    bool recentOn = true;
    QSet<QString> disabledApps;
    std::vector<CompositionRecord> compositions;
    std::vector<LearningEvent> events;
    std::vector<RecentRequest> recentRequests;
    PhraseIndex index;
    WriterVoiceBlock voice;
    std::shared_ptr<LearningStore> store; // records are forwarded when set

    bool isLearningActive() const override { return active; }
    bool recallEnabled() const override { return recall; }
    bool voiceEnabled() const override { return voiceOn; }
    bool recentContextEnabled() const override { return recentOn; }
    bool isLearningDisabled(const std::optional<QString>& bundleID) const override
    {
        return bundleID && disabledApps.contains(*bundleID);
    }
    void recordEvent(const LearningEvent& event) override
    {
        events.push_back(event);
        if (store)
            store->recordEvent(event);
    }
    void recordComposition(const CompositionRecord& record) override
    {
        compositions.push_back(record);
        if (store)
            store->recordComposition(record);
    }
    const PhraseIndex& phraseIndex(const std::optional<QString>&) override { return index; }
    const WriterVoiceBlock& writerVoice(const std::optional<QString>&, const std::optional<QString>&) override
    {
        return voice;
    }
    void recentContext(const std::optional<QString>& bundleID, const std::optional<QString>& language, const QString&,
                       const QString& sessionID, RecentContextCompletion completion) override
    {
        recentRequests.push_back({bundleID, language, sessionID, std::move(completion)});
    }
    SnapshotsUpdated& onSnapshotsUpdated() override { return snapshots; }

    std::vector<LearningEventKind> eventKinds() const
    {
        std::vector<LearningEventKind> kinds;
        for (const auto& e : events)
            kinds.push_back(e.kind);
        return kinds;
    }

    SnapshotsUpdated snapshots;
};

class LearningScenario : public ControllerScenario {
protected:
    static inline const QString kBundle = QStringLiteral("com.example.Notes");

    LearningScenario() { base::Logger::learningLogEnabled = true; }
    ~LearningScenario() override
    {
        base::Logger::learningLogEnabled = false;
        if (tap)
            tap->stop();
        if (controller)
            controller->setLearningProvider(nullptr);
        // The store's queued writes post their completions and last references to this fixture's
        // main loop, which goes before the provider's members would: finish them while it runs.
        if (provider.store) {
            provider.store->queue().drain();
            loop.runUntilIdle();
            provider.store.reset();
            loop.runUntilIdle();
        }
    }

    // Starts the controller over an empty Notes field, installs the provider and focuses the field
    // again, so the session begins with the provider in place. The key tap watches `taps` (the
    // desktop's own by default).
    void startLearning(platform::EventTaps* taps = nullptr)
    {
        openNotes();
        start();
        KeyTapEnvironment env;
        env.taps = taps ? taps : &desk.eventTaps();
        env.loop = &loop;
        env.ghostVisible = [this] { return controller && controller->isGhostVisible(); };
        tap = KeyTap::create(tapGate, env, controller->keyHandlers(), false);
        tap->installEventTap();
        controller->learningSettings.resolveLanguage = [](const QString&, const std::optional<QString>&) {
            return QStringLiteral("en");
        };
        controller->setLearningProvider(&provider);
        refocus();
    }

    // The field reports the focus again (an application re-focusing its own field).
    void refocus()
    {
        controller->focusChanged(*service->currentTextFieldInfo());
        loop.runUntilIdle();
    }

    void openStore()
    {
        LearningStore::Options options;
        options.mainLoop = &loop;
        options.now = [this] { return loop.clock().wallSeconds(); };
        provider.store = testing::openStore(storeFolder.path(), std::move(options));
        ASSERT_TRUE(provider.store);
    }

    void settleStore()
    {
        provider.store->queue().drain();
        loop.runUntilIdle();
    }

    // The user empties the field, as a chat application does when the message is sent.
    void send()
    {
        desk.setText(*field, QString());
        loop.runUntilIdle();
    }

    // The focus moves to an element that takes no text (focus provably elsewhere): the service
    // reports the loss at once.
    void loseFocus()
    {
        platform::sim::SimApplication& app = desk.applicationOf(*field);
        desk.focus(desk.addElement(*app.windows.front(), nullptr, QStringLiteral("AXButton")));
        loop.advance(3);
    }

    void nextDay() { loop.manualClock().setWallSeconds(loop.clock().wallSeconds() + 86400); }

    // Rebuilds the provider's recall index from the store, as the learning service does.
    void rebuildIndex()
    {
        settleStore();
        const double now = loop.clock().wallSeconds();
        provider.index = PhraseIndex::build(provider.store->stablePhrases(std::nullopt, kBundle, 2000, now, false), kBundle,
                                            now, provider.store->openerTotals(), false);
    }

    TextFieldInfo fieldInfo() { return *service->currentTextFieldInfo(); }
    QString fieldText() const { return desk.fieldState(*field).text; }

    StoreFolder storeFolder; // outlives the store the provider holds
    RecordingLearningProvider provider;
    std::shared_ptr<KeyTap> tap;
    LogLines logs;
};

} // namespace qb::core::testing
