#pragma once
// The application's owner of the learning store. One instance lives for the whole run of the
// program (created at start-up, passed to the screens and the engine host): it decides when the
// store is opened, turns every outcome of an open into an observable state, keeps the store's
// statistics for the screens, serves the engine through LearningProviding from in-memory
// per-application snapshots built off the main thread, hands the learned vocabulary to the
// engine, and carries out forgetting a phrase, clearing one application and clearing everything.
//
// Threads: every member is main-thread only. Store opens, statistics, phrase lists, lexicon reads
// and snapshot builds run on the injected background executor; recent-context queries on their
// own serial queue; results come back through the main loop, where a generation (or a
// cancellation token) taken when the work started decides whether they still count.
//
// Observation: observe(property) is told after a real change of that property only (value
// equality; identity for the engine link).
//
// Learning failures never reach the engine as errors: it receives empty indexes and blocks.
#include "AutoCompleteCore/learning/LearningProviding.h"
#include "AutoCompleteCore/learning/LearningStore.h"
#include "Base/runtime/MainLoop.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/SerialQueue.h"
#include "QuillBolt/stores/PropertyObservers.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace qb::llm { class LanguageResolver; }
namespace qb::platform { class SpellChecker; }

namespace qb::app {

class AppState;
class SettingsManager;
class WritingConfigStore;

// What the service asks of the running engine. The host hands it an object (normally an adapter
// over the engine controller) at every engine start; the service holds it weakly.
class LearningEngineLink {
public:
    virtual ~LearningEngineLink() = default;
    // The learned words; an empty set removes the lexicon.
    virtual void pushLexicon(const QSet<QString>& words) = 0;
    // Applications in which the learned lexicon is withheld.
    virtual void pushLexiconOptOutApps(const QSet<QString>& bundleIDs) = 0;
};

class LearningService final : public core::LearningProviding {
public:
    struct State {
        enum class Kind { readOnly, unavailable, closed, opening, available };
        Kind kind = Kind::closed;
        core::LearningStore::ReadOnlyReason readOnlyReason; // readOnly only
        QString reason;                                     // unavailable only

        static State closed() { return {}; }
        static State opening() { return {Kind::opening, {}, {}}; }
        static State available() { return {Kind::available, {}, {}}; }
        static State readOnly(core::LearningStore::ReadOnlyReason r) { return {Kind::readOnly, r, {}}; }
        static State unavailable(QString r) { return {Kind::unavailable, {}, std::move(r)}; }
        friend bool operator==(const State& a, const State& b)
        {
            return a.kind == b.kind && (a.kind != Kind::readOnly || a.readOnlyReason == b.readOnlyReason) &&
                   (a.kind != Kind::unavailable || a.reason == b.reason);
        }
    };

    // How a learned phrase is used right now.
    enum class OfferState { offered, learning, notSuggested };

    enum class Property { core, state, stats, unavailableStoreHasFiles, unavailableStoreSizeBytes, isStoreHeldByAnotherCopy };

    using StoreResult = base::Expected<std::shared_ptr<core::LearningStore>, core::LearningStore::Failure>;
    // Creates the store at a location; runs on a background thread.
    using StoreFactory = std::function<StoreResult(const QString& location)>;
    // Runs a job on some background thread (the shared utility pool in production).
    using Executor = std::function<void(std::function<void()>)>;

    struct Services {
        base::MainLoop& loop;
        SettingsManager& settings;
        WritingConfigStore& styles;
        const AppState& appState;
        QString fileURL;      // the store file; see defaultStoreLocation()
        StoreFactory createStore;
        Executor background;  // empty: the global Qt thread pool
    };

    static constexpr double heldStoreWindow = 30.0;
    static constexpr qsizetype snapshotPhraseLimit = 2000;
    static inline const QString closedUntilRelaunchReason =
        QStringLiteral("the store could not be reopened; relaunch QuillBolt");
    static inline const QString recentContextQueueLabel = QStringLiteral("ai.quillbolt.learning.recent-context");

    // "<dataRoot>/Learning/learning.sqlite".
    static QString defaultStoreLocation();
    // The production factory: a file store on `loop`, the spell checker as its known-word test
    // and the language resolver as its detector of a composition's language. Both services must
    // outlive every store the factory makes.
    static StoreFactory makeStoreFactory(base::MainLoop& loop, const platform::SpellChecker& spelling,
                                         const llm::LanguageResolver& languages);

    // Opens the store at once when learning is on; registers for the learning switch and the
    // per-application overrides.
    explicit LearningService(Services services);
    ~LearningService() override;
    LearningService(const LearningService&) = delete;
    LearningService& operator=(const LearningService&) = delete;

    base::Subscription observe(Property property, std::function<void()> observer)
    {
        return m_observers.observe(property, std::move(observer));
    }

    // ---- Store ownership and state -------------------------------------------------------------
    void openStore();
    void learningSurfaceAppeared();
    void learningSurfaceDisappeared();
    int visibleLearningSurfaces() const { return m_visibleLearningSurfaces; }
    void setCore(const std::shared_ptr<LearningEngineLink>& core);
    std::shared_ptr<LearningEngineLink> core() const { return m_core.lock(); }

    const State& state() const { return m_state; }
    const core::LearningStats& stats() const { return m_stats; }
    bool unavailableStoreHasFiles() const { return m_unavailableStoreHasFiles; }
    std::int64_t unavailableStoreSizeBytes() const { return m_unavailableStoreSizeBytes; }
    bool isStoreHeldByAnotherCopy() const { return m_isStoreHeldByAnotherCopy; }
    bool isReadOnly() const { return m_state.kind == State::Kind::readOnly; }
    bool isStoreOpen() const;
    bool hasLearnedData() const;
    bool recallSameDayEnabled() const;
    const QString& fileURL() const { return m_fileURL; }
    // The held store object (tests and the system report); null while none is held.
    const std::shared_ptr<core::LearningStore>& store() const { return m_store; }
    bool isHeldStoreRetryPending() const { return m_heldStoreRetry.isValid(); }

    // ---- Reactions, statistics and lexicon -----------------------------------------------------
    void learningEnabledDidChange();
    void storeDidChange();
    void refreshStats();
    void refreshLexicon();
    void refreshStateFromStore();
    void prewarm(const std::optional<QString>& bundleID);

    // ---- Snapshots -------------------------------------------------------------------------------
    void buildSnapshot(const std::optional<QString>& bundleID, const std::optional<QString>& language);
    void invalidateSnapshots();

    // ---- LearningProviding -----------------------------------------------------------------------
    bool isLearningActive() const override;
    bool recallEnabled() const override;
    bool voiceEnabled() const override;
    bool recentContextEnabled() const override;
    bool isLearningDisabled(const std::optional<QString>& bundleID) const override;
    void recordEvent(const core::LearningEvent& event) override;
    void recordComposition(const core::CompositionRecord& record) override;
    const core::PhraseIndex& phraseIndex(const std::optional<QString>& bundleID) override;
    const core::WriterVoiceBlock& writerVoice(const std::optional<QString>& bundleID,
                                              const std::optional<QString>& language) override;
    void recentContext(const std::optional<QString>& bundleID, const std::optional<QString>& language,
                       const QString& currentText, const QString& sessionID,
                       RecentContextCompletion completion) override;
    SnapshotsUpdated& onSnapshotsUpdated() override { return m_onSnapshotsUpdated; }
    // The application quits: the held store removes its migration marker.
    void discardMigrationMarker();
    base::SerialQueue& recentContextQueue() { return m_recentContextQueue; }

    // ---- Clearing and phrase operations (completions run on the main thread) -------------------
    void clearAllLearnedData(std::function<void(core::LearningStore::ClearOutcome)> completion);
    // No store: called with the empty list before returning.
    void phrases(const std::optional<QString>& matching, qsizetype limit,
                 std::function<void(std::vector<core::LearnedPhrase>)> completion);
    void compositionCount(const QString& bundleID, std::function<void(std::int64_t)> completion);
    void clear(const QString& bundleID, std::function<void(bool)> completion);
    void forget(std::int64_t phraseID, std::function<void(bool)> completion);
    OfferState offerState(const core::LearnedPhrase& phrase) const;

    // Cache lookups for tests and diagnostics.
    bool hasCachedIndex(const QString& bundleKey) const { return m_indexCache.contains(bundleKey); }
    bool hasCachedVoice(const QString& voiceKey) const { return m_voiceCache.contains(voiceKey); }
    const std::set<QString>& buildsInFlight() const { return m_buildsInFlight; }

private:
    struct OpenOutcome {
        std::optional<StoreResult> result; // none: nothing was opened
        bool filesOnDisk = false;
        std::int64_t bytesOnDisk = 0;
    };
    struct Snapshot {
        core::PhraseIndex index;
        std::map<QString, core::WriterVoiceBlock> voices;
    };

    void startOpen();
    void applyOpenResult(StoreResult result, bool filesOnDisk, std::int64_t bytesOnDisk);
    void scheduleHeldStoreRetry(double delay);
    void clearUnopenedStore(std::function<void(core::LearningStore::ClearOutcome)> completion);
    void applySnapshot(const QString& buildKey, const QString& bundleKey, std::uint64_t generation,
                       std::shared_ptr<Snapshot> snapshot, const std::optional<QString>& bundleID);
    void pushOptOutApps();
    void pushLexicon(const QSet<QString>& words);
    void runInBackground(std::function<void()> job);
    // Posts `fn` to main; it runs only while this service lives.
    std::function<void(std::function<void()>)> mainPoster();
    void observeLearningSwitch();
    void observeOverrides();

    void setState(const State& s);
    void setStats(const core::LearningStats& s);
    void setUnavailableStoreHasFiles(bool v);
    void setUnavailableStoreSizeBytes(std::int64_t v);
    void setIsStoreHeldByAnotherCopy(bool v);

    Services m_s;
    std::weak_ptr<LearningEngineLink> m_core;
    State m_state;
    core::LearningStats m_stats;
    bool m_unavailableStoreHasFiles = false;
    std::int64_t m_unavailableStoreSizeBytes = 0;
    bool m_isStoreHeldByAnotherCopy = false;
    std::optional<double> m_heldVerdictAt;
    base::Timer m_heldStoreRetry;
    int m_visibleLearningSurfaces = 0;
    std::shared_ptr<core::LearningStore> m_store;
    const QString m_fileURL;
    std::map<QString, core::PhraseIndex> m_indexCache;
    std::map<QString, core::WriterVoiceBlock> m_voiceCache;
    std::map<QString, std::uint64_t> m_snapshotGeneration;
    std::set<QString> m_buildsInFlight;
    std::uint64_t m_lexiconGeneration = 0;
    std::uint64_t m_openGeneration = 0;
    std::uint64_t m_recentContextGeneration = 0;
    std::shared_ptr<bool> m_statsRefreshCancelled; // the running statistics read's token
    base::SerialQueue m_recentContextQueue;
    SnapshotsUpdated m_onSnapshotsUpdated;

    PropertyObservers<Property> m_observers;
    base::Subscription m_switchSubscription;
    base::Subscription m_overridesSubscription;
    // Lets background work and posted jobs find out whether the service still exists.
    std::shared_ptr<LearningService*> m_self;
    // The loop background work posts to, cleared when the service goes: work still running on a
    // pool thread after that (the process is quitting) posts nothing to a loop that may be gone.
    struct PostGate {
        std::mutex mutex;
        base::MainLoop* loop = nullptr;
    };
    std::shared_ptr<PostGate> m_postGate;
};

} // namespace qb::app
