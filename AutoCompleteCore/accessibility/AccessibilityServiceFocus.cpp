// The focused-field watcher: logical identity, focus-loss grace, snapshot capture with the
// slow-surface latch, and the on-demand reads.
#include "AutoCompleteCore/accessibility/AccessibilityService.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"
#include "Base/log/Logger.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace qb::core {

using base::Logger;
using platform::AccessibilityElement;

// --- identity ------------------------------------------------------------------------------------------

std::optional<AccessibilityService::LogicalFieldIdentity> AccessibilityService::LogicalFieldIdentity::from(const TextFieldInfo& info)
{
    if (!info.domIdentifier || info.domIdentifier->isEmpty() || !info.textAreaBounds || !info.textContent)
        return std::nullopt;
    const QRectF frame = info.textAreaBounds->normalized();
    LogicalFieldIdentity id;
    id.pid = info.pid;
    id.role = info.role;
    id.domIdentifier = *info.domIdentifier;
    id.textAreaX = frame.x();
    id.textAreaY = frame.y();
    id.textAreaWidth = frame.width();
    id.textHash = qHash(*info.textContent);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, *info.textContent);
    while (f.toNextBoundary() != -1)
        ++id.textLength;
    id.cursorPosition = info.cursorPosition;
    return id;
}

bool AccessibilityService::LogicalFieldIdentity::isSameLogicalField(const std::optional<LogicalFieldIdentity>& a,
                                                                    const std::optional<LogicalFieldIdentity>& b)
{
    if (!a || !b)
        return false;
    constexpr double t = 2.0;
    return a->pid == b->pid && a->role == b->role && a->domIdentifier == b->domIdentifier
        && std::abs(a->textAreaX - b->textAreaX) <= t && std::abs(a->textAreaY - b->textAreaY) <= t
        && std::abs(a->textAreaWidth - b->textAreaWidth) <= t && a->textHash == b->textHash
        && a->textLength == b->textLength && a->cursorPosition == b->cursorPosition;
}

AccessibilityService::NativeFieldTrace AccessibilityService::NativeFieldTrace::from(const TextFieldInfo& info,
                                                                                  std::optional<AccessibilityElement> parent)
{
    NativeFieldTrace trace;
    trace.pid = info.pid;
    trace.role = info.role;
    trace.parent = std::move(parent);
    trace.textHash = qHash(info.textContent.value_or(QString()));
    trace.cursorPosition = info.cursorPosition;
    return trace;
}

bool AccessibilityService::NativeFieldTrace::continues(const std::optional<NativeFieldTrace>& a,
                                                       const std::optional<NativeFieldTrace>& b)
{
    if (!a || !b || !a->parent || !b->parent)
        return false;
    return a->pid == b->pid && a->role == b->role && *a->parent == *b->parent && a->textHash == b->textHash
        && a->cursorPosition && a->cursorPosition == b->cursorPosition;
}

std::optional<AccessibilityService::NativeFieldTrace> AccessibilityService::nativeTraceOf(
    const TextFieldInfo& info, const std::optional<std::optional<AccessibilityElement>>& parent) const
{
    if (LogicalFieldIdentity::from(info))
        return std::nullopt;
    return NativeFieldTrace::from(info, parent ? *parent : (m_lastNativeFieldTrace ? m_lastNativeFieldTrace->parent : std::nullopt));
}

bool AccessibilityService::isSameTrackedField(const std::optional<LogicalFieldIdentity>& earlierIdentity,
                                              const std::optional<NativeFieldTrace>& earlierTrace) const
{
    if (earlierIdentity || m_lastLogicalFieldIdentity)
        return LogicalFieldIdentity::isSameLogicalField(earlierIdentity, m_lastLogicalFieldIdentity);
    return NativeFieldTrace::continues(earlierTrace, m_lastNativeFieldTrace);
}

std::vector<qint64> AccessibilityService::pollFieldFrame(const std::optional<QRectF>& frame)
{
    if (!frame)
        return {};
    return {std::llround(frame->x()), std::llround(frame->y()), std::llround(frame->width()), std::llround(frame->height())};
}

// --- focus loss and grace ---------------------------------------------------------------------------

void AccessibilityService::cancelPendingFocusLoss()
{
    m_pendingFocusLossFirstObservedAt.reset();
    m_pendingFocusLossDelivery.cancel();
}

void AccessibilityService::handleFocusLoss(std::optional<bool> focusElsewhere)
{
    if (!m_currentTextFieldElement || m_pendingFocusLossDelivery.isValid() || m_expiryProbeInFlight)
        return;
    // A field without a DOM identifier is recognised again by its element and its trace, so it
    // too waits out the grace: applications announce focus moves of their own (a keyboard grab
    // taking the window's focus for a moment, an accessible object re-created) while the field
    // keeps the keyboard focus. Only another element holding the focus ends it at once.
    if (focusElsewhere == true) {
        Logger::debug(QStringLiteral("Focus loss: immediate (focus provably elsewhere at observation)"));
        deliverFocusLoss();
        return;
    }
    Logger::debug(m_lastLogicalFieldIdentity ? QStringLiteral("Focus loss: grace-deferred 3000ms (dedupe identity present)")
                                             : QStringLiteral("Focus loss: grace-deferred 3000ms (field without dedupe identity; "
                                                              "believed only when another element holds the focus)"));
    if (!m_pendingFocusLossFirstObservedAt)
        m_pendingFocusLossFirstObservedAt = m_env.loop.now();
    scheduleFocusLossGrace();
}

void AccessibilityService::deliverFocusLoss()
{
    m_pendingFocusLossFirstObservedAt.reset();
    resetFieldTracking();
    withDelegate([](auto& d) { d.focusLost(); });
}

void AccessibilityService::scheduleFocusLossGrace()
{
    std::weak_ptr<int> alive = m_alive;
    m_pendingFocusLossDelivery = m_env.loop.after(focusLossGrace, [this, alive] {
        if (!alive.expired())
            expireFocusLossGrace();
    });
}

void AccessibilityService::expireFocusLossGrace()
{
    m_pendingFocusLossDelivery.cancel();
    if (!m_expiryProbeEnabled) {
        expireOn(Look{}, [this] { return trackedFieldReportsFocus(); });
        return;
    }
    if (m_env.runLook) {
        startExpiryLook();
        return;
    }
    expireOn(readLook(m_ax, m_attributeReader, lookInputs(false)), [this] { return trackedFieldReportsFocus(); });
}

void AccessibilityService::startExpiryLook()
{
    if (m_expiryLookPending)
        return;
    m_expiryLookPending = true;
    lookOffMainThread([this](const ExpiryLook& answer, quint64 generation) { finishExpiryLook(answer, generation); });
}

void AccessibilityService::lookOffMainThread(std::function<void(const ExpiryLook&, quint64 generation)> answered)
{
    const quint64 generation = m_lookGeneration;
    std::weak_ptr<int> alive = m_alive;
    platform::Accessibility& ax = m_ax;
    const platform::Workspace& workspace = m_env.workspace;
    base::MainLoop& loop = m_env.loop;
    m_env.runLook([alive, &ax, &workspace, &loop, in = lookInputs(false), tracked = m_currentTextFieldElement, generation,
                   answered = std::move(answered)]() mutable {
        // Only the interfaces are used here; the service is touched back on the main loop.
        if (alive.expired())
            return;
        ExpiryLook answer{readLook(ax, AttributeReader(ax, workspace), in)};
        if (tracked && (!answer.look.element || !answer.look.role)) {
            const auto v = ax.attributeValue(*tracked, QStringLiteral("AXFocused"));
            answer.trackedReportsFocus = v && v->toBool() == true;
        }
        if (alive.expired())
            return;
        loop.post([alive, answer = std::move(answer), generation, answered = std::move(answered)] {
            if (!alive.expired())
                answered(answer, generation);
        });
    });
}

void AccessibilityService::finishExpiryLook(const ExpiryLook& answer, quint64 generation)
{
    m_expiryLookPending = false;
    // A later look decided meanwhile (and with it a loss, a new grace or the field's return).
    if (generation != m_lookGeneration || !m_currentTextFieldElement || m_pendingFocusLossDelivery.isValid()) {
        Logger::debug(QStringLiteral("Focus loss: an expiry look that answered after the field's state moved on was dropped"));
        return;
    }
    expireOn(answer.look, [&] { return answer.trackedReportsFocus; });
}

void AccessibilityService::expireOn(const Look& look, const std::function<bool()>& trackedReportsFocus)
{
    const auto evidence = focusElsewhereEvidence(look);
    if (evidence == true) {
        Logger::debug(QStringLiteral("Focus loss: focus provably elsewhere — delivering"));
        deliverFocusLoss();
        return;
    }
    if (!evidence) {
        // The application names no focused element (a busy browser answers nothing for a while):
        // a field that itself still reports holding the focus has not lost it.
        if (trackedReportsFocus()) {
            Logger::debug(QStringLiteral("Focus loss: the field still reports the focus — healed"));
            m_pendingFocusLossFirstObservedAt.reset();
            return;
        }
        rearmOrDeliverFocusLoss();
        return;
    }
    const auto before = m_currentTextFieldElement;
    m_expiryProbeInFlight = true;
    decide(look, false);
    m_expiryProbeInFlight = false;
    if (!m_currentTextFieldElement || !before)
        return;
    if (*m_currentTextFieldElement == *before) {
        // The application names the tracked field as its focused element: nothing else holds
        // the focus, so there is no loss, with or without a DOM identifier and whether or not
        // the check could read the field this time (what went may have been another element of
        // the page, a bubble or a tooltip).
        Logger::debug(QStringLiteral("Focus loss: the field still holds the focus — healed"));
        m_pendingFocusLossFirstObservedAt.reset();
    }
}

void AccessibilityService::rearmOrDeliverFocusLoss()
{
    const double now = m_env.loop.now();
    if (!m_pendingFocusLossFirstObservedAt)
        m_pendingFocusLossFirstObservedAt = now;
    // A small slack keeps the fourth expiry, due exactly 12 s after the first sighting, from
    // re-arming a fifth time through rounding.
    if (now - *m_pendingFocusLossFirstObservedAt < focusLossEvidenceCap - 1e-6) {
        Logger::debug(QStringLiteral("Focus loss: no evidence either way — re-arming grace"));
        scheduleFocusLossGrace();
        return;
    }
    Logger::debug(QStringLiteral("Focus loss: evidence cap reached — delivering"));
    deliverFocusLoss();
}

std::optional<bool> AccessibilityService::probeFocusElsewhere()
{
    return focusElsewhereEvidence(readLook(m_ax, m_attributeReader, lookInputs(false)));
}

std::optional<bool> AccessibilityService::focusElsewhereEvidence(const Look& look)
{
    if (look.ownWindowFocused)
        return true;
    if (!look.element || !look.role)
        return std::nullopt;
    if (!m_textFieldRoles.contains(*look.role))
        return true;
    if (*look.role == QLatin1String("AXWebArea") && !look.editableWebArea)
        return true;
    if (!look.secure)
        return false;
    return secureFieldFocusEvidence(look);
}

bool AccessibilityService::trackedFieldReportsFocus()
{
    if (!m_currentTextFieldElement)
        return false;
    const auto v = m_ax.attributeValue(*m_currentTextFieldElement, QStringLiteral("AXFocused"));
    return v && v->toBool() == true;
}

std::optional<bool> AccessibilityService::secureFieldFocusEvidence(const AccessibilityElement& element)
{
    return secureFieldFocusEvidence(element, [&] { return m_attributeReader.domIdentifier(element); });
}

std::optional<bool> AccessibilityService::secureFieldFocusEvidence(const Look& look)
{
    return secureFieldFocusEvidence(*look.element, [&] { return look.secureDomIdentifier.value_or(std::nullopt); });
}

std::optional<bool> AccessibilityService::secureFieldFocusEvidence(const AccessibilityElement& element,
                                                                   const std::function<std::optional<QString>()>& domIdentifier)
{
    // A tracked field without a DOM identifier is told apart by its element: a secure element
    // other than it holds the focus instead of it.
    if (!m_lastLogicalFieldIdentity && m_currentTextFieldElement && !(element == *m_currentTextFieldElement))
        return true;
    const auto dom = domIdentifier();
    if (!dom || dom->isEmpty())
        return std::nullopt;
    if (!m_lastLogicalFieldIdentity || *dom != m_lastLogicalFieldIdentity->domIdentifier)
        return true;
    return std::nullopt;
}

bool AccessibilityService::isFieldBlinkPending()
{
    if (!m_pendingFocusLossDelivery.isValid())
        return false;
    // With looks off the main thread, the accept key waits (its press is queued) while one looks
    // whether the field still holds the focus; a hung application then holds up no one.
    if (m_env.runLook) {
        startBlinkLook();
        return true;
    }
    // The application names the tracked field itself as its focused element: whatever raised the
    // alarm (an element of the window destroyed, a read it was too busy to answer), nothing else
    // holds the focus, and the field has not lost it.
    if (m_currentTextFieldElement) {
        const Look look = readLook(m_ax, m_attributeReader, lookInputs(false));
        if (look.element && *look.element == *m_currentTextFieldElement && look.role && m_textFieldRoles.contains(*look.role)
            && !look.secure) {
            Logger::debug(QStringLiteral("Focus loss: the field still holds the focus — healed"));
            cancelPendingFocusLoss();
            return false;
        }
    }
    const auto remembered = m_lastLogicalFieldIdentity;
    const auto rememberedTrace = m_lastNativeFieldTrace;
    const auto rememberedElement = m_currentTextFieldElement;
    m_expiryProbeInFlight = true;
    checkFocusedElement(false);
    m_expiryProbeInFlight = false;
    if (m_pendingFocusLossDelivery.isValid())
        return true;
    if (!remembered && !m_lastLogicalFieldIdentity && rememberedElement && m_currentTextFieldElement
        && *rememberedElement == *m_currentTextFieldElement)
        return false;
    return !isSameTrackedField(remembered, rememberedTrace);
}

void AccessibilityService::startBlinkLook()
{
    if (m_blinkLookPending)
        return;
    m_blinkLookPending = true;
    lookOffMainThread([this](const ExpiryLook& answer, quint64 generation) { finishBlinkLook(answer.look, generation); });
}

void AccessibilityService::finishBlinkLook(const Look& look, quint64 generation)
{
    m_blinkLookPending = false;
    // A later look decided meanwhile, or the loss was told or healed: the accept asks again.
    if (generation != m_lookGeneration || !m_currentTextFieldElement || !m_pendingFocusLossDelivery.isValid())
        return;
    // The application names the tracked field itself as its focused element: whatever raised the
    // alarm, nothing else holds the focus, and the field has not lost it.
    if (look.element && *look.element == *m_currentTextFieldElement && look.role && m_textFieldRoles.contains(*look.role)
        && !look.secure) {
        Logger::debug(QStringLiteral("Focus loss: the field still holds the focus — healed"));
        cancelPendingFocusLoss();
        return;
    }
    // Anything else is decided as a look for the pending loss: a field of its own is taken up, a
    // loss waits out its grace.
    m_expiryProbeInFlight = true;
    decide(look, false);
    m_expiryProbeInFlight = false;
}

void AccessibilityService::resetFieldTracking()
{
    ++m_lookGeneration;
    m_trackedFieldEnded = false;
    m_currentTextFieldElement.reset();
    m_throttledChangeRead.cancel();
    m_lastLogicalFieldIdentity.reset();
    m_lastNativeFieldTrace.reset();
    m_lastCursorPosition.reset();
    m_lastHasSelection = false;
    m_lastIsAtEndOfLine = false;
    m_lastTextLength = 0;
    m_lastCursorY.reset();
    m_lastObservedCursorBounds.reset();
    m_lastObservedTextAreaBounds.reset();
    m_lastPollFingerprint.reset();
    m_smoothedReadLatency = 0;
    m_slowIncrementalReadStreak = 0;
    m_slowSurfaceLatched = false;
    onReaders([this] {
        m_builder.clearCachedInvariants();
        m_builder.resetCaretHealer();
        m_builder.clearLastLoggedAncestorClip();
    });
}

// --- snapshot capture and the slow-surface latch --------------------------------------------------

void AccessibilityService::fullBookkeeping(double start, double duration)
{
    m_lastFullSnapshotStart = start;
    m_lastFullSnapshotDuration = duration;
    if (echoChannelDegradedSink)
        echoChannelDegradedSink(duration > slowFullRead);
}

void AccessibilityService::incrementalBookkeeping(double d)
{
    const double smoothed = m_smoothedReadLatency == 0 ? d : 0.7 * m_smoothedReadLatency + 0.3 * d;
    int streak = m_slowIncrementalReadStreak;
    if (d > slowIncrementalRead)
        ++streak;
    else if (smoothed <= slowIncrementalRead)
        streak = 0;
    m_smoothedReadLatency = smoothed;
    m_slowIncrementalReadStreak = streak;
    if (!m_slowSurfaceLatched && smoothed > slowIncrementalRead && streak >= latchStreak) {
        m_slowSurfaceLatched = true;
        Logger::info(QStringLiteral("[SLOW-LATCH] field classified slow-AX (smoothed %1ms, streak %2) app=%3")
                         .arg(smoothed * 1000, 0, 'f', 0)
                         .arg(streak)
                         .arg(m_currentAppName.value_or(QStringLiteral("?"))));
        withDelegate([](auto& dlg) { dlg.handleSlowSurfaceLatch(); });
    }
}

void AccessibilityService::rememberFieldReading(const std::optional<TextFieldInfo>& info, const AccessibilityElement& element)
{
    if (!info || !info->textContent || !info->tapSeqAtReadStart || element != m_currentTextFieldElement)
        return;
    // A keystroke during the read may or may not be in it: only a reading with none is kept.
    const auto seq = tapSeqProvider ? tapSeqProvider() : std::nullopt;
    if (seq != info->tapSeqAtReadStart)
        return;
    std::optional<platform::TextRange> selection;
    if (info->selectedRange)
        selection = platform::TextRange{info->selectedRange->location, info->selectedRange->length};
    m_lastFieldReading = FieldReading{element, *info->textContent, selection, *info->tapSeqAtReadStart};
}

std::optional<TextFieldInfo> AccessibilityService::currentTextFieldInfo()
{
    waitForReaders();
    const auto element = m_currentTextFieldElement ? m_currentTextFieldElement : focusedElement(m_ax, lookInputs(false));
    if (!element)
        return std::nullopt;
    std::optional<QString> role;
    if (!isEligibleTextField(*element, &role))
        return std::nullopt;
    const double t0 = m_env.loop.now();
    const auto seq = tapSeqProvider ? tapSeqProvider() : std::nullopt;
    auto info = m_builder.buildWithFullReads(*element, *role, false);
    if (info) {
        info->tapSeqAtReadStart = seq;
        info->readStartedAt = t0;
    }
    rememberFieldReading(info, *element);
    const double d = m_env.loop.now() - t0;
    fullBookkeeping(t0, d);
    if (Logger::timingEnabled.load(std::memory_order_relaxed))
        Logger::timing(QStringLiteral("[SNAPSHOT] buildTextFieldInfo(full) %1ms app=%2")
                           .arg(d * 1000, 0, 'f', 1)
                           .arg(m_currentAppName.value_or(QStringLiteral("?"))));
    return info;
}

std::optional<std::pair<QRectF, CursorBoundsSource>> AccessibilityService::readCursorBounds(
    std::optional<AccessibilityElement>* readFrom, const QString& appName)
{
    const double start = m_env.loop.now();
    auto finish = [&](std::optional<std::pair<QRectF, CursorBoundsSource>> result) {
        if (Logger::timingEnabled.load(std::memory_order_relaxed))
            Logger::timing(QStringLiteral("[CARET-READ] %1ms app=%2")
                               .arg((m_env.loop.now() - start) * 1000, 0, 'f', 1)
                               .arg(appName));
        return result;
    };
    const auto front = m_env.workspace.frontmostApplication();
    // This process's own window is never read: a read of it from the main thread would wait for
    // the main thread. Every other read is bounded by the messaging timeout.
    if (!front || front->pid == m_env.workspace.currentProcessId())
        return finish(std::nullopt);
    const AccessibilityElement app = m_ax.applicationElement(front->pid);
    m_ax.setMessagingTimeout(app, messagingTimeout);
    const auto focused = m_ax.attributeValue(app, QStringLiteral("AXFocusedUIElement"));
    const auto raw = focused ? focused->toElement() : std::nullopt;
    const auto element = raw ? withTimeout(*raw) : std::nullopt;
    if (!element)
        return finish(std::nullopt);
    if (readFrom)
        *readFrom = element;
    const auto range = m_attributeReader.selectedTextRange(*element);
    if (!range)
        return finish(std::nullopt);
    const AppDetector& apps = AppDetector::shared();
    const bool gecko = front->bundleIdentifier && apps.geckoBrowserBundleIDs.contains(*front->bundleIdentifier);
    auto result = m_cursorBoundsReader.getCursorBounds(*element, range->location, gecko);
    if (!result)
        return finish(std::nullopt);
    const bool browser = front->bundleIdentifier && apps.webBrowserBundleIDs.contains(*front->bundleIdentifier);
    if (browser && !gecko) {
        const bool sourceOk = result->second == CursorBoundsSource::textMarkerCaret || result->second == CursorBoundsSource::boundsForRange;
        const double h = result->first.height();
        if (!sourceOk || h < 8.0 || h > 72.0)
            return finish(std::nullopt);
    }
    if (result->second == CursorBoundsSource::textMarkerLineBox && !gecko)
        return finish(std::nullopt);
    return finish(result);
}


std::optional<double> AccessibilityService::textLeftPaddingOf(const std::optional<AccessibilityElement>& element)
{
    if (!element)
        return std::nullopt;
    const auto role = m_attributeReader.role(*element);
    if (!role || !m_textFieldRoles.contains(*role) || m_attributeReader.isSecure(*element))
        return std::nullopt;
    const auto range = m_attributeReader.selectedTextRange(*element);
    return m_paddingReader.readTextLeftPadding(*element, m_attributeReader.frame(*element),
                                               range ? std::optional<qint64>(range->location) : std::nullopt,
                                               m_attributeReader.applicationName(*element),
                                               m_attributeReader.bundleIdentifier(*element), role,
                                               m_attributeReader.domIdentifier(*element));
}

} // namespace qb::core
