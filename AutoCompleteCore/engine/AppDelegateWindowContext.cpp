// What a change of the focused window's context is worth: nothing, a fresh pre-encode of the
// request waiting for the debounce, or a regeneration of the suggestion on screen. A hysteresis
// between actions and a quiet time after typing keep a churning window from costing model runs.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;

namespace {

constexpr double kHysteresis = 0.2;
constexpr double kQuietAfterTyping = 0.08;
// How long after the key tap took an accept press its suggestion is kept from a regeneration:
// the press is on its way to the main thread and accepts what the user saw. A press the tap posted
// and whose delivery has not run yet keeps it however late that is (the gate's press ledger).
constexpr double kAcceptPressInFlight = 0.5;

QString severityName(WindowContextSource::DeltaSeverity s)
{
    switch (s) {
    case WindowContextSource::DeltaSeverity::minor: return QStringLiteral("minor");
    case WindowContextSource::DeltaSeverity::moderate: return QStringLiteral("moderate");
    case WindowContextSource::DeltaSeverity::major: return QStringLiteral("major");
    }
    return {};
}

} // namespace

void AppDelegate::handleContextStateChange(const WindowContextSource::ContextStateChange& change)
{
    // The first reading of a window says what was already there when the suggestion on screen
    // was made for it: no change of the window.
    const std::pair<qint32, std::optional<QString>> window{change.pid, change.windowTitle};
    const bool firstReadingOfWindow = m_lastContextWindow != window;
    m_lastContextWindow = window;
    if (!m_hasActiveTextField || !m_accessibility)
        return;
    // The field is read on the accessibility service's reader lane; an answer that comes after its
    // short wait continues here from the loop.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_accessibility->readCurrentTextFieldInfo([weak, change, firstReadingOfWindow](std::optional<TextFieldInfo> info) {
        if (const auto self = weak.lock())
            self->applyContextStateChange(change, firstReadingOfWindow, info);
    });
}

void AppDelegate::applyContextStateChange(const WindowContextSource::ContextStateChange& change, bool firstReadingOfWindow,
                                          const std::optional<TextFieldInfo>& info)
{
    using Severity = WindowContextSource::DeltaSeverity;
    if (!m_hasActiveTextField || !info || info->pid != change.pid)
        return;
    refreshLearningVoice(QStringLiteral("context"));
    if (change.windowTitle && info->windowTitle != change.windowTitle)
        return;
    if (isSuppressed(info->bundleID))
        return;
    updateLastFieldState(*info);
    const OverlayVerdict verdict = m_decisionEngine.shouldShowOverlay(*info);
    m_decisionEngine.recordDecision(verdict, *info);
    recordPaddingGroundTruth(verdict.reason, *info);
    if (!verdict.eligible)
        return;
    if (change.deltaSeverity != Severity::minor && m_completion)
        m_completion->discardSpeculative();

    const double t = now();
    const double sinceTyping = t - m_lastTypingTimestamp;
    const double sinceAction = t - m_lastContextRefreshActionAt;
    if (sinceAction < kHysteresis && !m_pendingShowInfo) {
        if (change.deltaSeverity != Severity::major) {
            Logger::debug(QStringLiteral("[WINDOW-CTX] Skipping %1 refresh (hysteresis)").arg(severityName(change.deltaSeverity)));
            return;
        }
        if (!change.semanticChanged) {
            Logger::debug(QStringLiteral("[WINDOW-CTX] Skipping structural major refresh (hysteresis)"));
            return;
        }
    }
    const bool pending = m_pendingShowInfo.has_value();
    const bool overlay = isAnyPanelVisible();
    if (change.deltaSeverity != Severity::major) {
        if (!pending)
            return;
        Logger::info(QStringLiteral("[WINDOW-CTX] %1 context delta - refreshing pending pre-encode")
                         .arg(severityName(change.deltaSeverity)));
        refreshPendingPreEncode(*info);
    } else if (pending) {
        Logger::info(QStringLiteral("[WINDOW-CTX] Major context delta - refreshing pending pre-encode"));
        refreshPendingPreEncode(*info);
    } else {
        if (!overlay || sinceTyping < kQuietAfterTyping || !change.semanticChanged)
            return;
        if (isPauseCadenceSurface(m_lastBundleID)) {
            Logger::info(QStringLiteral("[WINDOW-CTX] Major semantic delta — keeping verified ghost (pause cadence)"));
            return;
        }
        if (m_overlayStyle == OverlayStyle::bubble) {
            Logger::info(QStringLiteral("[WINDOW-CTX] Major semantic delta — keeping displayed mirror ghost"));
            return;
        }
        const bool acceptOnItsWay = acceptPressOnItsWay();
        if (firstReadingOfWindow) {
            Logger::info(QStringLiteral("[WINDOW-CTX] First reading of this window — keeping the suggestion on screen"));
            return;
        }
        if (acceptOnItsWay) {
            Logger::info(QStringLiteral("[WINDOW-CTX] Major semantic delta — keeping the ghost an accept press is taking"));
            return;
        }
        // An accepted word still on its way to the field: the rest of the suggestion shows again
        // once it has landed, and a request now would be for the text without it.
        if (m_suggestions->isInsertionInFlight() || m_suggestions->wordByWordRemainingText()) {
            Logger::info(QStringLiteral("[WINDOW-CTX] Major semantic delta — keeping the suggestion an accepted word is on its way for"));
            return;
        }
        Logger::info(QStringLiteral("[WINDOW-CTX] Major semantic context delta - regenerating visible suggestion"));
        regenerateBehindVisibleSuggestion(*info);
    }
    ++m_backgroundRefreshLLMEvents;
    Logger::stats(QStringLiteral("[BG-REFRESH-STATS] llmEvents=%1 severity=%2 pending=%3 overlay=%4")
                      .arg(m_backgroundRefreshLLMEvents)
                      .arg(severityName(change.deltaSeverity), pending ? QStringLiteral("true") : QStringLiteral("false"),
                           overlay ? QStringLiteral("true") : QStringLiteral("false")));
    m_lastContextRefreshActionAt = t;
}

bool AppDelegate::acceptPressOnItsWay() const
{
    const double t = now();
    return m_tapGate && m_tapGate->read([t](const TapGate::State& s) {
        return s.acceptPressesTaken > s.acceptPressesDelivered
            || (s.lastAcceptPressAt > 0 && t - s.lastAcceptPressAt >= 0 && t - s.lastAcceptPressAt < kAcceptPressInFlight);
    });
}

void AppDelegate::refreshPendingPreEncode(const TextFieldInfo& info)
{
    auto context = makeCompletionContext(info);
    if (!context)
        return;
    enrichCompletionContext(*context, info);
    if (m_completion)
        m_completion->preEncode(*context);
    m_pendingShowInfo = info;
    armDebounce(effectiveDebounceDelayDefault);
}

} // namespace qb::core
