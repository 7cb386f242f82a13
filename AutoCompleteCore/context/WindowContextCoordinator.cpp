// The coordinator's triggers, skip rules, timer with backoff, resets and request answers.
#include "AutoCompleteCore/context/WindowContextCoordinator.h"

#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"
#include "AutoCompleteCore/configuration/SuggestionGate.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <cfloat>
#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

QString orNone(const std::optional<QString>& s)
{
    return s ? *s : QStringLiteral("none");
}

} // namespace

std::shared_ptr<WindowContextCoordinator> WindowContextCoordinator::create(Dependencies dependencies, Switches switches)
{
    return std::shared_ptr<WindowContextCoordinator>(new WindowContextCoordinator(std::move(dependencies), switches));
}

WindowContextCoordinator::WindowContextCoordinator(Dependencies d, Switches switches)
    : m_service(std::move(d.windowContextService)), m_registry(d.profileRegistry), m_transformer(d.profileTransformer),
      m_workspace(d.workspace), m_loop(d.loop), m_enabler(d.enabler), m_inspector(d.inspector), m_switches(switches)
{
}

bool WindowContextCoordinator::windowContextAllowed() const
{
    return !WindowContextService::isDisabled.load() || !windowContextForceOnBundleIDs.isEmpty();
}

double WindowContextCoordinator::wallNow() const
{
    return m_loop.clock().wallSeconds();
}

void WindowContextCoordinator::traceInfo(const QString& message) const
{
    if (m_switches.contextPipelineTraceEnabled)
        Logger::info(message);
}

bool WindowContextCoordinator::cacheMatches(qint32 pid, const std::optional<QString>& title,
                                            const std::optional<QString>& documentURL) const
{
    return m_cachedPid == pid && m_cachedTitle == title && m_cachedDocumentURL == documentURL;
}

bool WindowContextCoordinator::forceRefresh(const TextFieldInfo& field, double secondsSinceLastTextChange)
{
    Q_ASSERT(m_loop.isMainThread());
    if (!windowContextAllowed() || secondsSinceLastTextChange < forceRefreshMinimumQuiet)
        return false;
    const bool cacheHoldsSomething = m_cachedText.has_value() || !m_cachedTerms.isEmpty();
    if (cacheMatches(field.pid, field.windowTitle, field.documentURL) && cacheHoldsSomething) {
        activeContextPid = field.pid;
        return false;
    }
    if (m_scrapeInFlightPid == field.pid)
        return false;

    const QString key = QString::number(field.pid) + QStringLiteral("::") + orNone(field.windowTitle);
    QString reason;
    if (m_cachedPid != field.pid)
        reason = QStringLiteral("pid-change");
    else if (m_cachedTitle != field.windowTitle)
        reason = QStringLiteral("title-change");
    else if (m_cachedDocumentURL == field.documentURL)
        reason = QStringLiteral("cache-miss");
    else
        reason = QStringLiteral("document-change");
    Logger::info(QStringLiteral("[WINDOW-CTX] Forcing context refresh reason=%1 old=%2 new=%3 app=%4")
                     .arg(reason, orNone(m_cachedTitle), orNone(field.windowTitle), field.applicationName));
    if (Logger::timingEnabled.load(std::memory_order_relaxed))
        Logger::timing(QStringLiteral("[CTX-FORCE] reason=%1 inFlight=%2 key=%3")
                           .arg(reason, m_scrapeInFlightPid ? QStringLiteral("true") : QStringLiteral("false"), key));

    resetCachedContext();
    activeContextPid = field.pid;
    scrapeWindowContext(field.pid, field.textContent, field.documentURL);
    return true;
}

void WindowContextCoordinator::startRefreshTimer(qint32 pid, std::function<bool()> isEditing,
                                                 std::function<double()> secondsSinceTyping,
                                                 SnapshotReader snapshot)
{
    m_refreshTimer.cancel();
    ++m_refreshTimerGeneration;
    m_tickSnapshotAskedAt = -1;
    m_periodicChurnStreak = 0;
    m_lastPeriodicHash.reset();
    m_lastPeriodicRefreshAt = 0;
    m_touchedSinceRefresh = true;
    m_focusedFieldSnapshotProvider.emplace(pid, snapshot);
    m_lastTickSnapshot.reset();
    TickInputs inputs{pid, std::move(isEditing), std::move(secondsSinceTyping), std::move(snapshot)};
    std::weak_ptr<WindowContextCoordinator> weak = weak_from_this();
    m_refreshTimer = m_loop.every(refreshInterval, [weak, inputs = std::move(inputs)] {
        if (auto self = weak.lock())
            self->timerTick(inputs);
    });
}

void WindowContextCoordinator::stopRefreshTimer()
{
    m_refreshTimer.cancel();
}

void WindowContextCoordinator::timerTick(const TickInputs& in)
{
    if (!windowContextAllowed() || !in.isEditing || !in.isEditing())
        return;
    const double idle = in.secondsSinceTyping ? in.secondsSinceTyping() : DBL_MAX;
    if (idle < typingQuietSeconds) {
        Logger::debug(QStringLiteral("[WINDOW-CTX] Skipping refresh (typing %1s ago)").arg(idle, 0, 'f', 1));
        m_periodicChurnStreak = 0;
        m_lastPeriodicRefreshAt = 0;
        m_touchedSinceRefresh = true;
        return;
    }
    const double now = m_loop.now();
    // A window nobody has touched since its last refresh (no key, no focus change), whose
    // application has announced no change since it was walked, reads as it did: it is not read
    // again, not even its title, and its context stays as fresh as that walk. The walk that
    // catches a change the application did not announce waits for the user's next key.
    const bool touched = m_touchedSinceRefresh || idle < now - m_lastPeriodicRefreshAt;
    if (!touched && m_service->announcedNoChangeSinceWalk(in.pid)) {
        if (m_cachedPid == in.pid)
            m_cachedExtractedAt = wallNow();
        return;
    }
    const int s = std::clamp(m_periodicChurnStreak, 0, 3);
    const double base = refreshInterval * double(1 << s);
    const double floor = idle < 60 ? 5.0 : idle < 300 ? 15.0 : 30.0;
    const double spacing = std::min(std::max(base, floor), 60.0) - 0.25;
    if (now - m_lastPeriodicRefreshAt < spacing)
        return;
    m_lastPeriodicRefreshAt = now;
    m_touchedSinceRefresh = false;
    // A reading cut short (a loaded machine, a busy application) is retried as a changing window
    // is, further apart each time: read again every 5 s, a walk that keeps running out of time
    // would keep a processor busy for nothing while nobody types.
    if (m_lastPeriodicHash)
        m_periodicChurnStreak = *m_lastPeriodicHash == m_cachedHash && !m_lastReadingCutShort ? 0 : m_periodicChurnStreak + 1;
    m_lastPeriodicHash = m_cachedHash;
    if (m_lastTickSnapshot && m_service->isWindowUnchangedSinceWalk(in.pid)) {
        const FocusedFieldSnapshot snap = *m_lastTickSnapshot;
        scrapeWindowContext(in.pid, snap.focusedText, snap.documentURL);
        return;
    }
    scrapeWithSnapshot(in.pid, in.snapshot, true);
}

void WindowContextCoordinator::scrapeWithSnapshot(qint32 pid, const SnapshotReader& reader, bool keepForTicks)
{
    if (!reader) {
        if (keepForTicks)
            m_lastTickSnapshot = FocusedFieldSnapshot{};
        scrapeWindowContext(pid, std::nullopt, std::nullopt);
        return;
    }
    // One field read out at a time; one that never answered (its service went away) stops
    // holding the next ones back after a few refresh intervals.
    const double now = m_loop.now();
    if (m_tickSnapshotAskedAt >= 0 && now - m_tickSnapshotAskedAt < 4 * refreshInterval)
        return;
    m_tickSnapshotAskedAt = now;
    std::weak_ptr<WindowContextCoordinator> weak = weak_from_this();
    reader([weak, pid, keepForTicks, generation = m_refreshTimerGeneration](FocusedFieldSnapshot snap) {
        auto self = weak.lock();
        if (!self || generation != self->m_refreshTimerGeneration)
            return; // the timer now refreshes another field
        self->m_tickSnapshotAskedAt = -1;
        if (keepForTicks)
            self->m_lastTickSnapshot = snap;
        self->scrapeWindowContext(pid, snap.focusedText, snap.documentURL);
    });
}

void WindowContextCoordinator::scrapeWindowContext(qint32 pid, const std::optional<QString>& focusedText,
                                                   const std::optional<QString>& documentURL)
{
    Q_ASSERT(m_loop.isMainThread());
    if (m_scrapeInFlightPid == pid) {
        if (Logger::timingEnabled.load(std::memory_order_relaxed))
            Logger::timing(QStringLiteral("[CTX-SKIP] scrape already in-flight for pid %1").arg(pid));
        return;
    }
    activeContextPid = pid;
    const quint64 generation = ++m_refreshGeneration;

    if (pid == m_workspace.currentProcessId()) {
        traceInfo(QStringLiteral("[WINDOW-CTX] Skipping self-PID extraction"));
        skipScrape();
        return;
    }
    bool forceEnabled = false;
    if (!scrapeBlockedBundleIDs.isEmpty() || !windowContextDisabledBundleIDs.isEmpty()
        || !windowContextForceOnBundleIDs.isEmpty()) {
        const auto app = m_workspace.runningApplication(pid);
        if (app && app->bundleIdentifier) {
            const QString& bundle = *app->bundleIdentifier;
            if (SuggestionGate::containsID(scrapeBlockedBundleIDs, bundle)) {
                traceInfo(QStringLiteral("[WINDOW-CTX] Skipping extraction — suggestions are off for this app"));
                skipScrape();
                return;
            }
            if (windowContextDisabledBundleIDs.contains(bundle)) {
                traceInfo(QStringLiteral("[WINDOW-CTX] Skipping extraction — window context disabled for this app"));
                skipScrape();
                return;
            }
            forceEnabled = windowContextForceOnBundleIDs.contains(bundle);
        }
    }

    m_scrapeInFlightPid = pid;
    std::weak_ptr<WindowContextCoordinator> weak = weak_from_this();
    m_service->extractContext(pid, focusedText, forceEnabled,
                              [weak, pid, generation, documentURL, focusedText](std::optional<WindowContext> result) {
                                  if (auto self = weak.lock())
                                      self->processScrapeResult(std::move(result), pid, generation, documentURL, focusedText);
                              });
}

void WindowContextCoordinator::emptyCache()
{
    m_processedReading.reset();
    m_cachedText.reset();
    m_cachedPid.reset();
    m_cachedTitle.reset();
    m_cachedDocumentURL.reset();
    m_cachedTerms.clear();
    m_cachedHash = m_cachedTermsHash = m_cachedStableHash = m_cachedStableTermsHash = 0;
}

void WindowContextCoordinator::forgetPublication()
{
    m_processedReading.reset();
    m_lastSummaryKey.reset();
    m_lastPublishedStateKey.reset();
    m_latestPublished.reset();
}

void WindowContextCoordinator::skipScrape()
{
    ++m_refreshGeneration;
    emptyCache();
    m_cachedExtractedAt = 0;
    forgetPublication();
    m_service->invalidateCache();
}

void WindowContextCoordinator::resetCachedContext()
{
    Q_ASSERT(m_loop.isMainThread());
    ++m_refreshGeneration;
    emptyCache();
    m_cachedExtractedAt = 0;
    forgetPublication();
    if (clearWindowContextOverflows)
        clearWindowContextOverflows();
    m_service->invalidateCache();
}

void WindowContextCoordinator::clearActiveContext()
{
    Q_ASSERT(m_loop.isMainThread());
    activeContextPid.reset();
    ++m_refreshGeneration;
    m_processedReading.reset();
    m_cachedDocumentURL.reset();
    m_cachedTerms.clear();
    m_cachedHash = m_cachedTermsHash = m_cachedStableHash = m_cachedStableTermsHash = 0;
}

std::optional<QString> WindowContextCoordinator::isCachedContextStale(qint32 pid, const std::optional<QString>& windowTitle,
                                                                      const std::optional<QString>& documentURL,
                                                                      qsizetype fieldTextLength) const
{
    if (!m_cachedText)
        return std::nullopt;
    if (m_cachedPid != pid) {
        Logger::debug(QStringLiteral("[WINDOW-CTX] Stale: cached pid=%1 current pid=%2").arg(m_cachedPid.value_or(-1)).arg(pid));
        return std::nullopt;
    }
    if (m_cachedTitle != windowTitle) {
        Logger::debug(QStringLiteral("[WINDOW-CTX] Stale: cached title=%1 current title=%2")
                          .arg(orNone(m_cachedTitle), orNone(windowTitle)));
        return std::nullopt;
    }
    if (m_cachedDocumentURL != documentURL || fieldTextLength >= usableFieldLengthLimit)
        return std::nullopt;
    if (wallNow() - m_cachedExtractedAt > staleAfterSeconds) {
        Logger::debug(QStringLiteral("[WINDOW-CTX] Stale: cached scrape older than 30s while editing"));
        return std::nullopt;
    }
    return m_cachedText;
}

QStringList WindowContextCoordinator::cachedTerms(qint32 pid, const std::optional<QString>& windowTitle,
                                                  const std::optional<QString>& documentURL) const
{
    if (m_cachedTerms.isEmpty() || !cacheMatches(pid, windowTitle, documentURL))
        return {};
    return m_cachedTerms;
}

ContextRevision WindowContextCoordinator::currentContextRevision(const TextFieldInfo& field) const
{
    ContextRevision r;
    r.pid = field.pid;
    r.windowTitle = field.windowTitle;
    r.documentURL = field.documentURL;
    r.revision = m_contextRevisionCounter;
    if (m_cachedText && cacheMatches(field.pid, field.windowTitle, field.documentURL)) {
        r.contextTermsHash = m_cachedTermsHash;
        r.stableContextTermsHash = m_cachedStableTermsHash;
        if (!field.textContent || base::text::graphemeCount(*field.textContent) < usableFieldLengthLimit) {
            r.windowContextHash = m_cachedHash;
            r.stableContextHash = m_cachedStableHash;
            r.hasUsableContext = true;
        }
    }
    return r;
}

std::vector<double> WindowContextCoordinator::scheduleElectronSettleReextract(qint32 pid)
{
    if (isEngineSuspended && isEngineSuspended())
        return {};
    const std::optional<double> enabledAt = m_enabler ? m_enabler->manualAccessibilityEnabledAt(pid) : std::nullopt;
    if (!enabledAt)
        return {};
    if (const auto it = m_electronSettleRetryPids.constFind(pid); it != m_electronSettleRetryPids.cend() && *it == *enabledAt)
        return {};
    const double age = wallNow() - *enabledAt;
    std::vector<double> delays;
    if (age >= 0 && age < 10.0)
        for (double offset : {3.0, 8.0})
            if (offset - age >= 0.25)
                delays.push_back(offset - age);
    if (delays.empty())
        return {};
    m_electronSettleRetryPids.insert(pid, *enabledAt);
    QStringList shown;
    for (double d : delays)
        shown << QString::number(d, 'f', 1) + QLatin1Char('s');
    Logger::info(QStringLiteral("[WINDOW-CTX] Electron AX tree may still be settling (enabled %1s ago) — scheduling re-extract in %2")
                     .arg(age, 0, 'f', 1)
                     .arg(shown.join(QStringLiteral(", "))));
    std::weak_ptr<WindowContextCoordinator> weak = weak_from_this();
    for (double d : delays)
        m_loop.postAfter(d, [weak, pid] {
            if (auto self = weak.lock())
                self->settleReextract(pid);
        });
    return delays;
}

void WindowContextCoordinator::settleReextract(qint32 pid)
{
    if (!windowContextAllowed())
        return;
    if (isEngineSuspended && isEngineSuspended()) {
        Logger::debug(QStringLiteral("[WINDOW-CTX] Skipping Electron settle re-extract — engine suspended"));
        return;
    }
    const auto front = m_workspace.frontmostApplication();
    if (!front || front->pid != pid) {
        Logger::debug(QStringLiteral("[WINDOW-CTX] Skipping Electron settle re-extract — pid %1 no longer frontmost").arg(pid));
        return;
    }
    m_service->invalidateCache();
    Logger::info(QStringLiteral("[WINDOW-CTX] Electron settle re-extract firing for pid %1").arg(pid));
    const bool provided = m_focusedFieldSnapshotProvider && m_focusedFieldSnapshotProvider->first == pid;
    scrapeWithSnapshot(pid, provided ? m_focusedFieldSnapshotProvider->second : SnapshotReader(), false);
}

} // namespace qb::core
