// Zoom refresh: a content-zoom chord (Command with "=", "-" or "0") changes the other
// application's text, caret and font a moment later. The ghost goes at once; settle checks 0.14 s
// apart wait until the field's layout stops moving (at most four), the cached paddings are
// corrected by the zoom, the field is judged again and a suggestion is asked for at the new caret.
// Further chords during the wait extend the one session. Each check reads the field on the reader
// lane: the main loop goes on while the application answers, and an answer that comes after a key,
// a focus change or a further chord is not taken (the next check reads again).
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"
#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

constexpr std::int64_t kZoomIn = 24;
constexpr std::int64_t kZoomOut = 27;
constexpr std::int64_t kZoomReset = 29;
constexpr double kZoomStep = 1.2;
constexpr double kSettleDelay = 0.14;
constexpr int kMaxWaitingChecks = 3;

// Whole points, halves away from zero; a coordinate that is not finite or out of range counts as 0
// (such a read is a failed one, and equal failures compare equal).
qint64 rounded(double v)
{
    if (!std::isfinite(v) || std::abs(v) > 1e15)
        return 0;
    return qint64(std::llround(v));
}

} // namespace

QString AppDelegate::zoomLayoutSignature(const TextFieldInfo& info)
{
    const QRectF caret = info.cursorBounds.value_or(QRectF());
    const QRectF area = info.textAreaBounds.value_or(QRectF());
    const QStringList parts{
        info.applicationName,
        QString::number(info.cursorPosition.value_or(-1)),
        QString::number(info.textContent ? base::text::graphemeCount(*info.textContent) : 0),
        QString::number(rounded(caret.x())),
        QString::number(rounded(caret.y())),
        QString::number(rounded(caret.height())),
        QString::number(rounded(area.x())),
        QString::number(rounded(area.y())),
        QString::number(rounded(area.width())),
        QString::number(rounded(area.height())),
        QString::number(info.fontInfo ? info.fontInfo->pointSize : 0.0, 'f', 1),
        QString::number(info.textLeftPadding.value_or(0.0), 'f', 1),
    };
    return parts.join(QLatin1Char('|'));
}

void AppDelegate::resetZoomSession()
{
    m_pendingZoomRefresh.cancel();
    m_zoomRead.drop();
    m_pendingZoomRefreshSignature.reset();
    m_pendingZoomRefreshSettleChecks = 0;
    m_pendingZoomChordRatio = 1.0;
    m_pendingZoomChordIsReset = false;
    m_pendingZoomChordAppName.reset();
}

void AppDelegate::handleZoomShortcut(std::int64_t keyCode)
{
    const bool running = isZoomRefreshPending();
    if (!m_hasActiveTextField && !running && !isAnyPanelVisible() && m_suggestions->currentSuggestionText().isEmpty()
        && !m_pendingShowInfo)
        return;
    const QString name = keyCode == kZoomOut ? QStringLiteral("zoom-out")
        : keyCode == kZoomIn                 ? QStringLiteral("zoom-in")
                                             : QStringLiteral("zoom-reset");
    Logger::info(QStringLiteral("[ZOOM] Detected %1 shortcut - %2 zoom refresh session")
                     .arg(name, running ? QStringLiteral("extending") : QStringLiteral("starting")));
    m_pendingZoomRefresh.cancel();
    m_zoomRead.drop(); // a layout read before this chord is no settle check of the new zoom
    if (!running) {
        cancelPendingWork();
        hideImmediately(HideReason::zoomShortcut);
        m_glyphResolver.reset();
        m_coordinator.resetCursorPlausibility();
        m_suggestions->setCurrentSuggestionText(QString());
        m_suggestions->suggestionAnchorText.reset();
        m_pendingZoomChordAppName = m_lastAppName;
    }
    if (keyCode == kZoomReset)
        m_pendingZoomChordIsReset = true;
    else if (keyCode == kZoomOut)
        m_pendingZoomChordRatio /= kZoomStep;
    else if (keyCode == kZoomIn)
        m_pendingZoomChordRatio *= kZoomStep;
    m_pendingZoomRefreshSignature.reset();
    m_pendingZoomRefreshSettleChecks = 0;
    scheduleZoomSettleCheck();
}

void AppDelegate::scheduleZoomSettleCheck()
{
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_pendingZoomRefresh = m_loop.after(kSettleDelay, [weak] {
        if (auto self = weak.lock())
            self->checkZoomLayoutSettled();
    });
}

void AppDelegate::finishZoomRefresh(const QString& reason)
{
    Logger::debug(QStringLiteral("[ZOOM] Finished zoom refresh: %1").arg(reason));
    resetZoomSession();
}

void AppDelegate::checkZoomLayoutSettled()
{
    // An answer after the session ended or a further chord is not taken.
    readFieldThen(
        m_zoomRead, &AccessibilityService::readCurrentTextFieldInfo,
        [this](std::optional<TextFieldInfo> info) { zoomLayoutRead(std::move(info)); },
        [this](std::optional<TextFieldInfo>) { zoomReadWasStale(QStringLiteral("layout")); });
}

void AppDelegate::zoomReadWasStale(const QString& what)
{
    Logger::debug(QStringLiteral("[ZOOM] A %1 read that answered after a key or a focus change was dropped").arg(what));
    scheduleZoomSettleCheck();
}

void AppDelegate::zoomLayoutRead(std::optional<TextFieldInfo> info)
{
    if (!info) {
        finishZoomRefresh(QStringLiteral("zoom-shortcut-no-field"));
        return;
    }
    if (isSuppressed(info->bundleID)) {
        finishZoomRefresh(QStringLiteral("zoom-shortcut-suppressed"));
        return;
    }
    const QString signature = zoomLayoutSignature(*info);
    if (signature != m_pendingZoomRefreshSignature && m_pendingZoomRefreshSettleChecks < kMaxWaitingChecks) {
        m_pendingZoomRefreshSignature = signature;
        ++m_pendingZoomRefreshSettleChecks;
        Logger::info(QStringLiteral("[ZOOM] Waiting for layout to settle (%1/3)").arg(m_pendingZoomRefreshSettleChecks));
        scheduleZoomSettleCheck();
        return;
    }
    m_pendingZoomRefreshSignature.reset();
    m_pendingZoomRefreshSettleChecks = 0;
    if (!applyZoomToPaddings(*info)) {
        zoomLayoutSettled(*info);
        return;
    }
    // The padding is measured again at the zoomed field, on the reader lane as well.
    readFieldThen(
        m_zoomRead, &AccessibilityService::readCurrentTextLeftPadding,
        [this, settled = std::move(*info)](std::optional<double> padding) { zoomPaddingRead(settled, padding); },
        [this](std::optional<double>) { zoomReadWasStale(QStringLiteral("padding")); });
}

void AppDelegate::zoomPaddingRead(TextFieldInfo info, std::optional<double> padding)
{
    info.textLeftPadding = padding;
    zoomLayoutSettled(info);
}

void AppDelegate::zoomLayoutSettled(const TextFieldInfo& info)
{
    updateLastFieldState(info);
    const OverlayVerdict verdict = m_decisionEngine.shouldShowOverlay(info);
    m_decisionEngine.recordDecision(verdict, info);
    recordPaddingGroundTruth(verdict.reason, info);
    if (!verdict.eligible)
        return;
    setOverlayStyle(m_decisionEngine.overlayStyle(info));
    if (m_overlayStyle == OverlayStyle::hidden)
        return;
    const auto anchor = ghostCaretRect(info);
    if (!anchor || anchor->height() <= 0 || anchor->height() >= 100)
        return;
    Logger::info(QStringLiteral("[ZOOM] Layout settled - regenerating overlay"));
    requestCompletion(info, false, false, *anchor);
}

bool AppDelegate::applyZoomToPaddings(TextFieldInfo& info)
{
    const std::optional<QString> chordApp = m_pendingZoomChordAppName ? m_pendingZoomChordAppName
                                                                       : std::optional<QString>(info.applicationName);
    const bool sameApp = AppPaddingStore::appKey(chordApp) == AppPaddingStore::appKey(info.applicationName);
    const bool electron = m_enabler && m_enabler->isElectronProcess(info.pid);
    bool reread = sameApp;
    if (sameApp && electron && !m_pendingZoomChordIsReset) {
        if (std::abs(m_pendingZoomChordRatio - 1.0) > 0.001) {
            m_paddingStore.rescale(chordApp, m_pendingZoomChordRatio);
            clearSnapshotCaches();
        }
    } else {
        m_paddingStore.removeApp(chordApp);
        clearSnapshotCaches();
    }
    bool readPadding = false;
    if (reread) {
        if (m_enabler && m_enabler->isChromiumFamily(info.pid)) {
            const bool browser = info.bundleID && AppDetector::shared().webBrowserBundleIDs.contains(*info.bundleID);
            info.textLeftPadding = m_paddingStore.cachedPadding(
                info.applicationName, AppPaddingStore::fieldKey(browser, info.role, info.domIdentifier, info.textAreaBounds));
        } else if (m_accessibility) {
            readPadding = true;
        } else {
            info.textLeftPadding.reset();
        }
    }
    m_pendingZoomChordRatio = 1.0;
    m_pendingZoomChordIsReset = false;
    m_pendingZoomChordAppName.reset();
    return readPadding;
}

void AppDelegate::clearSnapshotCaches()
{
    if (!m_accessibility)
        return;
    m_accessibility->updateTextFieldInfoBuilder([](TextFieldInfoBuilder& builder) {
        builder.clearCachedInvariants();
        builder.resetCaretHealer();
        builder.clearLastLoggedAncestorClip();
    });
}

} // namespace qb::core
