#pragma once
// Decides when the focused window's text is read again and keeps the last usable result for
// completion requests: the window text, its salient terms, their hashes and the process, title and
// document they belong to. It answers the engine controller's questions (the window text for a
// prompt, the terms, the context revision a suggestion is tied to), starts extractions through
// WindowContextService (focus moves, title or document changes, a 5 s timer with a backoff, settle
// re-reads after an Electron application's tree was woken), and processes each result: context
// profile, relevance to the conversation named in the title, salient terms, terms-only reduction,
// hashes, and a published ContextStateChange when the state differs from the last one.
//
// While the user does nothing, the timer reads nothing: a window nobody touched (no key, no focus
// change) since its last refresh, whose application has announced no change since its walk (where
// the accessibility implementation counts them), keeps its context, fresh, without a read. Only
// where changes are not counted, or one was announced, does an untouched window get read again.
//
// Window text reaches the cache only through the secret gate (WindowContextService::redactSecrets):
// the walk gates every element and the processing gates the final text again, so that a label and
// its value from two elements cannot pass together.
//
// Threads: main thread only, no locks. Late results are told apart by the wanted process and a
// generation counter. Timers, delayed re-reads and extraction completions hold the coordinator
// weakly and do nothing once it is gone; create it with create().
//
// The engine controller calls: focus change → forceRefresh (greatest finite seconds), then
// startRefreshTimer, then (when forceRefresh returned false, the service has no result younger than
// 5 s for the pid and window context is allowed) resetCachedContext + activeContextPid +
// scrapeWindowContext; text change → forceRefresh; focus loss → clearActiveContext; application
// switch or live resume → resetCachedContext + activeContextPid + scrapeWindowContext; each request
// → isCachedContextStale, cachedTerms, currentContextRevision.
#include "AutoCompleteCore/context/AppContextProfileRegistry.h"
#include "AutoCompleteCore/context/ContextProfileTransformer.h"
#include "AutoCompleteCore/context/WindowContextService.h"
#include "AutoCompleteCore/models/ContextRevision.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"
#include "Base/runtime/MainLoop.h"
#include "Platform/Workspace.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb::core {

class ContextInspectorManager;
class ManualAccessibilityEnabler;

class WindowContextCoordinator : public std::enable_shared_from_this<WindowContextCoordinator> {
public:
    enum class ContextDeltaSeverity { minor, moderate, major };

    struct ContextStateChange {
        qint32 pid = 0;
        std::optional<QString> windowTitle;
        bool hasUsableContext = false;
        ContextRevision contextRevision;
        ContextDeltaSeverity deltaSeverity = ContextDeltaSeverity::major;
        bool semanticChanged = false; // usability or the volatility-stripped hashes changed
    };

    // The summary of one result: "empty", "discarded", "cached" or "terms-only".
    struct ContextLogEntry {
        QString event;
        QString appName;
        std::optional<QString> bundleID;
        std::optional<QString> windowTitle;
        QString profileID;
        qint64 rawChars = 0;
        qint64 outputChars = 0;
        qint64 elementCount = 0;
        double extractionDuration = 0;
        qint64 termCount = 0;
        std::optional<qint64> keptCount;
        std::optional<qint64> droppedCount;
        std::optional<QString> note;
    };

    struct ContextRelevanceDecision {
        bool shouldEnforce = false;
        bool isRelevant = true;
        double score = 1.0;
        int matchedTokens = 0;
        int totalTokens = 0;
        QString strategy; // "disabled", "no-signal", "chat-channel-empty", "chat-channel-phrase", "chat-channel-token" (+ "+dm-first")
    };

    struct ChannelSignal {
        QString phrase;
        QStringList tokens;
        bool isDM = false;
    };

    struct FocusedFieldSnapshot {
        std::optional<QString> focusedText;
        std::optional<QString> documentURL;
    };
    // Reads the focused field and answers once, now or later on the main loop (the read itself
    // may run on another thread: the main thread does not wait for the field's application).
    using SnapshotReader = std::function<void(std::function<void(FocusedFieldSnapshot)>)>;

    // Defaults as the host's environment switches default.
    struct Switches {
        bool contextPipelineEnabled = true;
        bool contextPipelineApplyDefaultProfile = true;
        bool contextPipelineTraceEnabled = false;
        bool contextInspectorEnabled = false;
    };

    // Collaborators outlive the coordinator; `enabler` and `inspector` may be null.
    struct Dependencies {
        std::shared_ptr<WindowContextService> windowContextService;
        const AppContextProfileRegistryProtocol& profileRegistry;
        const ContextProfileTransformer& profileTransformer;
        const platform::Workspace& workspace;
        base::MainLoop& loop;
        ManualAccessibilityEnabler* enabler = nullptr;
        ContextInspectorManager* inspector = nullptr;
    };

    static constexpr double refreshInterval = 5.0;
    static constexpr double typingQuietSeconds = 3.0;
    static constexpr double forceRefreshMinimumQuiet = 1.2;
    static constexpr double staleAfterSeconds = 30.0;
    static constexpr qsizetype usableFieldLengthLimit = 500;

    static std::shared_ptr<WindowContextCoordinator> create(Dependencies dependencies, Switches switches);
    WindowContextCoordinator(const WindowContextCoordinator&) = delete;
    WindowContextCoordinator& operator=(const WindowContextCoordinator&) = delete;

    // --- operations of the engine controller -----------------------------------------------
    // Starts a scrape when the field's process, title or document no longer matches the cache;
    // true when one was started.
    bool forceRefresh(const TextFieldInfo& field, double secondsSinceLastTextChange);
    // Replaces the 5 s refresh timer for a newly focused field.
    void startRefreshTimer(qint32 pid, std::function<bool()> isEditing, std::function<double()> secondsSinceTyping,
                           SnapshotReader snapshot);
    // Starts one extraction unless a skip rule applies (self process, suggestions off, window
    // context off for the application) or one is in flight for the pid.
    void scrapeWindowContext(qint32 pid, const std::optional<QString>& focusedText, const std::optional<QString>& documentURL);
    // Stops the periodic refresh (engine shutdown); focus loss leaves it running, idle.
    void stopRefreshTimer();
    void resetCachedContext();
    void clearActiveContext();
    ContextRevision currentContextRevision(const TextFieldInfo& field) const;
    // The cached window text when it belongs to this field and is fresh; absent otherwise.
    std::optional<QString> isCachedContextStale(qint32 pid, const std::optional<QString>& windowTitle,
                                                const std::optional<QString>& documentURL, qsizetype fieldTextLength) const;
    QStringList cachedTerms(qint32 pid, const std::optional<QString>& windowTitle,
                            const std::optional<QString>& documentURL) const;

    // Written by the engine controller.
    QSet<QString> windowContextDisabledBundleIDs;
    QSet<QString> windowContextForceOnBundleIDs;
    QSet<QString> scrapeBlockedBundleIDs;
    std::optional<qint32> activeContextPid;
    std::function<void(const ContextStateChange&)> onContextStateChange;
    std::function<bool()> isEngineSuspended = [] { return false; };
    // Clears the completion pipeline's "window context overflows" flag (on the pipeline's own
    // queue); called by every reset of the cached context. May be empty.
    std::function<void()> clearWindowContextOverflows;

    // --- result processing ----------------------------------------------------------------------
    void processScrapeResult(std::optional<WindowContext> context, qint32 pid, quint64 generation,
                             const std::optional<QString>& documentURL, const std::optional<QString>& focusedText);
    std::vector<double> scheduleElectronSettleReextract(qint32 pid);
    static ContextDeltaSeverity deltaSeverity(const std::optional<ContextRevision>& previous, const ContextRevision& next);
    void recordLogEntry(const ContextLogEntry& entry);

    // --- title relevance and text signals (pure) ----------------------------------------------
    static ContextRelevanceDecision relevanceDecision(const QString& text, const QString& windowTitle,
                                                      const AppContextProfile* profile);
    static std::optional<ChannelSignal> chatChannelTitleSignal(const QString& windowTitle);
    static QString normalizeForMatch(const QString& text);
    static QStringList titleTokens(const QString& title);
    static double titleOverlap(const std::optional<QString>& title, const QString& text);
    static QString stableText(const QString& text);
    static qint64 stableTermsHash(const QStringList& terms);
    static qint64 textHash(const QString& text);
    static qint64 termsHash(const QStringList& terms);

    // --- state, for the controller's decisions and for tests ------------------------------------
    // The extractor; the controller asks it whether a result for a pid is younger than 5 s.
    WindowContextService& windowContextService() const { return *m_service; }
    const std::optional<QString>& cachedWindowContextText() const { return m_cachedText; }
    const QStringList& cachedWindowContextTerms() const { return m_cachedTerms; }
    std::optional<qint32> cachedWindowContextPid() const { return m_cachedPid; }
    std::optional<qint32> scrapeInFlightPid() const { return m_scrapeInFlightPid; }
    quint64 refreshGeneration() const { return m_refreshGeneration; }
    quint64 contextRevisionCounter() const { return m_contextRevisionCounter; }
    const std::optional<ContextRevision>& latestPublishedContextRevision() const { return m_latestPublished; }
    const std::optional<QString>& lastWindowContextSummaryKey() const { return m_lastSummaryKey; }
    int periodicChurnStreak() const { return m_periodicChurnStreak; }
    bool windowContextAllowed() const;

private:
    WindowContextCoordinator(Dependencies dependencies, Switches switches);

    struct TickInputs {
        qint32 pid = 0;
        std::function<bool()> isEditing;
        std::function<double()> secondsSinceTyping;
        SnapshotReader snapshot;
    };
    void timerTick(const TickInputs& inputs);
    // Reads the field through `reader` (none: no field text) and then scrapes the pid's window,
    // unless the refresh timer was started again for another field meanwhile.
    void scrapeWithSnapshot(qint32 pid, const SnapshotReader& reader, bool keepForTicks);
    void skipScrape();
    void emptyCache();
    void forgetPublication();
    void settleReextract(qint32 pid);
    void publish(qint32 pid, const std::optional<QString>& title, const std::optional<QString>& documentURL,
                 bool hasUsableContext, qint64 windowHash, qint64 termsHashValue, qint64 stableHash, qint64 stableTermsHashValue,
                 bool cutShort = false);
    bool isCurrent(qint32 pid, quint64 generation) const;
    bool cacheMatches(qint32 pid, const std::optional<QString>& title, const std::optional<QString>& documentURL) const;
    double wallNow() const;
    void traceInfo(const QString& message) const;

    std::shared_ptr<WindowContextService> m_service;
    const AppContextProfileRegistryProtocol& m_registry;
    const ContextProfileTransformer& m_transformer;
    const platform::Workspace& m_workspace;
    base::MainLoop& m_loop;
    ManualAccessibilityEnabler* m_enabler;
    ContextInspectorManager* m_inspector;
    Switches m_switches;

    std::optional<QString> m_cachedText;
    double m_cachedExtractedAt = 0; // wall-clock seconds
    std::optional<qint32> m_cachedPid;
    std::optional<QString> m_cachedTitle;
    std::optional<QString> m_cachedDocumentURL;
    QStringList m_cachedTerms;
    qint64 m_cachedHash = 0;
    qint64 m_cachedTermsHash = 0;
    qint64 m_cachedStableHash = 0;
    qint64 m_cachedStableTermsHash = 0;

    std::optional<QString> m_lastSummaryKey;
    std::optional<QString> m_lastPublishedStateKey;
    base::Timer m_refreshTimer;
    quint64 m_refreshGeneration = 0;
    std::optional<qint32> m_scrapeInFlightPid;
    quint64 m_contextRevisionCounter = 0;
    std::optional<ContextRevision> m_latestPublished;
    // The meanings (stable hashes and usability) the current window was read with lately, newest
    // last; a window read by turns with and without some element comes back to one of them.
    struct Reading {
        bool usable = false;
        qint64 stableHash = 0;
        qint64 stableTermsHash = 0;
        friend bool operator==(const Reading&, const Reading&) = default;
    };
    std::vector<Reading> m_recentReadings;
    bool m_publishedCutShort = false; // the reading published last ran out of time before its end
    int m_periodicChurnStreak = 0;
    bool m_lastReadingCutShort = false; // the reading processed last ran out of time before its end
    std::optional<qint64> m_lastPeriodicHash;
    double m_lastPeriodicRefreshAt = 0; // monotonic seconds; 0: never
    bool m_touchedSinceRefresh = false;  // a key or the timer's start since the last periodic refresh
    QHash<qint32, double> m_electronSettleRetryPids;
    std::optional<std::pair<qint32, SnapshotReader>> m_focusedFieldSnapshotProvider;
    quint64 m_refreshTimerGeneration = 0; // one more at every start of the refresh timer
    double m_tickSnapshotAskedAt = -1;    // when the timer's field read went out; -1: none out
    // The snapshot the timer took last for the field it refreshes. While the service holds a walk
    // of that window its application has announced no change since, the field (one of the window's
    // texts) has not changed either: the tick hands this one on instead of reading the field again.
    std::optional<FocusedFieldSnapshot> m_lastTickSnapshot;
    // What the cached context was made from. The same reading handed again (the walk of a window
    // unchanged since, which the refresh is answered with for up to half a minute) makes the same
    // context: it is not made again, only its age is renewed. Forgotten whenever the cache or the
    // publication changes by another way.
    struct ProcessedReading {
        qint32 pid = 0;
        WindowContext context; // its times left out
        std::optional<QString> bundleID;
        std::optional<AppContextProfile> profile;
        std::optional<QString> documentURL;
        std::optional<QString> focusedText;
    };
    std::optional<ProcessedReading> m_processedReading;
    bool isProcessedReading(qint32 pid, const WindowContext& context, const std::optional<QString>& bundleID,
                            const std::optional<AppContextProfile>& profile, const std::optional<QString>& documentURL,
                            const std::optional<QString>& focusedText) const;
};

} // namespace qb::core
