// One request and its results: the debounce firing, the dispatch to the completion source, the
// partial and final results with their staleness checks, abstentions, and the reveal of a held
// continuation on pause-cadence surfaces.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/engine/SuggestionOutputGuards.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <cmath>

namespace qb::core {

using base::Logger;
namespace text = base::text;

// What the partial and the final callback of one request share.
struct AppDelegate::RequestCapture {
    std::uint64_t generation = 0;
    TextFieldInfo info;
    AutoCompleteContext context;
    // The snapshot's caret and the text before it that it was read with.
    QRectF caret;
    std::optional<QString> caretText;
    bool partialShown = false;
    bool isElectron = false;
    bool isWebKit = false;
    // Set for a regeneration behind a visible suggestion: its partials are not drawn, and its
    // final result replaces this suggestion only while it is still the one on screen.
    std::optional<KeptSuggestion> kept;
};

void AppDelegate::debounceFired()
{
    auto pending = std::exchange(m_pendingShowInfo, std::nullopt);
    if (!pending)
        return;
    const TextFieldInfo info = std::move(*pending);
    if (isSuppressed(info.bundleID)) {
        hideImmediately(HideReason::focusSuppressedBundle);
        return;
    }
    if (heldByDismissal(info))
        return;
    if (const auto fresh = freshCaret(); fresh && info.cursorBounds
        && std::abs(fresh->first.height() - info.cursorBounds->height()) > 5.0)
        forgetGlyphSizeHistory();
    if (!m_decisionEngine.shouldShowOverlay(info).eligible) {
        hideImmediately(HideReason::decisionHide);
        return;
    }
    setOverlayStyle(m_decisionEngine.overlayStyle(info));
    if (holdForPauseCadenceSurface(info.bundleID, QStringLiteral("PIPELINE")))
        return;
    if (m_overlayStyle == OverlayStyle::hidden)
        return;
    auto caret = ghostCaretRect(info);
    if (m_overlayStyle == OverlayStyle::bubble) {
        // Just turned to the bubble (a caret that cannot be placed): the bubble shows by the
        // field, so the field's state is kept for it (it shows with the suggestion) and the
        // request does not wait for a usable caret.
        showFieldMirror(info, QString());
        if (!caret)
            caret = info.textAreaBounds;
    } else if (!caret || caret->height() <= 0 || caret->height() >= 100) {
        return;
    }
    if (!caret || caret->height() <= 0)
        return;
    if (revealHeldContinuation(info, *caret))
        return;
    requestCompletion(info, true, false, *caret);
}

void AppDelegate::requestCompletion(const TextFieldInfo& info, bool usePreEncoded, bool suppressDemandForward,
                                    const QRectF& caretRect)
{
    dispatchCompletion(info, usePreEncoded, suppressDemandForward, caretRect, std::nullopt);
}

void AppDelegate::dispatchCompletion(const TextFieldInfo& info, bool usePreEncoded, bool suppressDemandForward,
                                     const QRectF& caretRect, std::optional<KeptSuggestion> kept)
{
    // Paused: a read that was under way when the user paused may still answer; it asks nothing.
    if (engineSuspended)
        return;
    if (isSuppressed(info.bundleID) || heldByDismissal(info))
        return;
    if (!suppressDemandForward)
        forwardCompletionDemand();
    if (!m_completion || !m_completion->isReady())
        return;
    auto context = makeCompletionContext(info);
    if (!context)
        return;
    ++m_completionRequestsAdmitted;
    enrichCompletionContext(*context, info);

    auto capture = std::make_shared<RequestCapture>(RequestCapture{m_displayGenerationId, info, *context, caretRect,
                                                                   textBeforeCaret(info), false,
                                                                   AppDetector::shared().isElectronApp(info.bundleID,
                                                                                                       info.applicationName),
                                                                   info.role == QLatin1String("AXWebArea"),
                                                                   std::move(kept)});
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    CompletionSource::PartialCallback onPartial = [weak, capture](const QString& partial) {
        if (auto self = weak.lock())
            self->handlePartialResult(capture, partial);
    };
    CompletionSource::CompletionCallback completion = [weak, capture](std::optional<QString> result,
                                                                       std::optional<QString> reason) {
        if (auto self = weak.lock())
            self->handleFinalResult(capture, result, reason);
    };
    if (usePreEncoded)
        m_completion->completeFromPreEncoded(*context, std::move(onPartial), std::move(completion));
    else
        m_completion->complete(*context, std::move(onPartial), std::move(completion));
}

std::optional<std::pair<QString, QString>> AppDelegate::reconcileResult(const QString& result, const QString& anchor) const
{
    QString text = result;
    QString a = anchor;
    if (isTextAuthoritySurface(m_lastBundleID) && eventTapInstalled) {
        const auto reconciled = m_textModel->reconcileCompletion(text, a);
        if (!reconciled)
            return std::nullopt;
        std::tie(text, a) = *reconciled;
    }
    return m_suggestions->rebaseSuggestion(text, a, m_lastObservedTextBefore);
}

std::optional<QRectF> AppDelegate::resultCaret(const RequestCapture& capture, const QString& shownAnchor)
{
    // A result that continues text typed after the snapshot is not drawn at the snapshot's caret:
    // that is where the typed text began (a line higher once it wrapped).
    std::optional<QRectF> caret;
    if (const auto fresh = freshCaret())
        caret = fresh->first;
    else if (m_overlayStyle != OverlayStyle::inline_ || capture.caretText == shownAnchor)
        caret = capture.caret;
    return adjustedCaretRect(caret, capture.info.bundleID);
}

void AppDelegate::awaitCaretFor(const std::shared_ptr<RequestCapture>& capture)
{
    // Whatever is on screen belongs to older text; it comes down until the caret is known.
    if (isAnyPanelVisible())
        hideImmediately(HideReason::failedShowStaleGhost);
    if (!m_caretAnswerOwed) {
        Logger::debug(QStringLiteral("[OVERLAY] Result not shown — no caret read for the text it continues"));
        m_resultAwaitingCaret.reset();
        return;
    }
    Logger::debug(QStringLiteral("[OVERLAY] Result waits for the caret of the text it continues"));
    m_resultAwaitingCaret = capture;
}

bool AppDelegate::showResultAwaitingCaret(const QRectF& caret)
{
    const auto capture = std::exchange(m_resultAwaitingCaret, nullptr);
    if (!capture || capture->generation != m_displayGenerationId || !m_hasActiveTextField
        || isSuppressed(capture->info.bundleID) || m_overlayStyle != OverlayStyle::inline_ || isAnyPanelVisible()
        || m_suggestions->currentSuggestionText().isEmpty())
        return false;
    const auto rect = adjustedCaretRect(caret, capture->info.bundleID);
    if (!rect || !(rect->height() > 0 && rect->height() < 100))
        return false;
    Logger::debug(QStringLiteral("[OVERLAY] Result shown at the caret a late read answered"));
    const auto& info = capture->info;
    const auto shown = showOverlay(m_lastTextAreaBounds, info.fontInfo, info.applicationName, info.bundleID, *rect,
                                   info.textLeftPadding, capture->isElectron, capture->isWebKit, &info);
    if (!shown)
        cleanStaleGhost();
    else
        capture->partialShown = !*shown;
    m_lastCursorBounds = rect;
    return true;
}

void AppDelegate::handlePartialResult(const std::shared_ptr<RequestCapture>& capture, const QString& partial)
{
    if (m_displayGenerationId != capture->generation || !m_hasActiveTextField)
        return;
    // The suggestion on screen stays until the replacement has passed every check of a final
    // result: a fragment of an output rejected later is never drawn.
    if (capture->kept)
        return;
    if (holdForPauseCadenceSurface(capture->info.bundleID, QStringLiteral("PARTIAL")))
        return;
    if (const auto& deadline = m_suggestions->slowBurstSettleDeadline(); deadline && *deadline > now())
        return;
    const auto rebased = reconcileResult(partial, capture->context.textBefore());
    if (!rebased)
        return;
    const auto caret = resultCaret(*capture, rebased->second);
    m_suggestions->installSuggestion(rebased->first, rebased->second, capture->context.contextRevision);
    if (!caret) {
        awaitCaretFor(capture);
        capture->partialShown = false;
        return;
    }
    m_resultAwaitingCaret.reset();
    const auto& info = capture->info;
    const auto shown = showOverlay(m_lastTextAreaBounds, info.fontInfo, info.applicationName, info.bundleID, *caret,
                                   info.textLeftPadding, capture->isElectron, capture->isWebKit, &info);
    if (!shown) {
        cleanStaleGhost();
        capture->partialShown = false;
    } else {
        capture->partialShown = !*shown;
    }
    m_lastCursorBounds = caret;
}

void AppDelegate::handleFinalResult(const std::shared_ptr<RequestCapture>& capture, const std::optional<QString>& result,
                                    const std::optional<QString>& reason)
{
    if (m_displayGenerationId != capture->generation) {
        Logger::debug(QStringLiteral("[GEN] Completed result dropped: display generation moved %1→%2")
                          .arg(capture->generation)
                          .arg(m_displayGenerationId));
        return;
    }
    if (!m_hasActiveTextField) {
        Logger::debug(QStringLiteral("[GEN] Completed result dropped: no active text field"));
        return;
    }
    if (holdForPauseCadenceSurface(capture->info.bundleID, QStringLiteral("FINAL")))
        return;
    if (const auto& deadline = m_suggestions->slowBurstSettleDeadline(); deadline && *deadline > now())
        return;
    if (capture->kept) {
        // Only the suggestion the regeneration was started behind may be replaced, and not while
        // the user's accept press for it is on its way: the press takes what the user saw.
        const bool stillShown = isAnyPanelVisible() && m_suggestions->currentSuggestionText() == capture->kept->text
            && m_suggestions->suggestionAnchorText == capture->kept->anchor;
        if (!stillShown || acceptPressOnItsWay()) {
            Logger::info(QStringLiteral("[REGEN] Result dropped — %1")
                             .arg(stillShown ? QStringLiteral("an accept press is taking the suggestion on screen")
                                             : QStringLiteral("the suggestion it was to replace is gone")));
            return;
        }
        if (!result || text::trimmed(*result).isEmpty()) {
            Logger::info(QStringLiteral("[REGEN] No replacement (%1) — the suggestion on screen stays")
                             .arg(reason.value_or(QStringLiteral("empty"))));
            return;
        }
        if (!reconcileResult(*result, capture->context.textBefore())) {
            Logger::info(QStringLiteral("[REGEN] Replacement no longer fits the field — the suggestion on screen stays"));
            return;
        }
    }
    if (!result) {
        handleAbstention(capture->partialShown, capture->context.textBefore(), reason);
        return;
    }
    const auto rebased = reconcileResult(*result, capture->context.textBefore());
    if (!rebased) {
        if (capture->partialShown) {
            hideImmediately(HideReason::reconcileDrop);
            retireSuggestion();
        }
        return;
    }
    const auto caret = resultCaret(*capture, rebased->second);
    m_suggestions->installSuggestion(rebased->first, rebased->second, capture->context.contextRevision);
    if (capture->partialShown) {
        const QString current = m_suggestions->currentSuggestionText();
        if (m_overlayStyle == OverlayStyle::inline_ && m_inline)
            m_inline->updateText(current);
        else if (m_overlayStyle == OverlayStyle::bubble)
            m_mirror.updateGhostText(current);
        if (caret)
            m_lastCursorBounds = caret;
    } else if (!caret) {
        awaitCaretFor(capture);
        return;
    } else {
        m_resultAwaitingCaret.reset();
        const auto& info = capture->info;
        const auto shown = showOverlay(m_lastTextAreaBounds, info.fontInfo, info.applicationName, info.bundleID, *caret,
                                       info.textLeftPadding, capture->isElectron, capture->isWebKit, &info);
        if (!shown)
            cleanStaleGhost();
        m_lastCursorBounds = caret;
    }
}

void AppDelegate::handleAbstention(bool partialShown, const QString& contextTextBefore, const std::optional<QString>& reason)
{
    const QString before = m_lastObservedTextBefore.value_or(contextTextBefore);
    if (!partialShown) {
        hideImmediately(HideReason::abstainFinal);
        retireSuggestion();
        return;
    }
    const QString shown = text::trimmed(m_suggestions->currentSuggestionText());
    namespace guards = SuggestionOutputGuards;
    const bool unfit = shown.isEmpty() || guards::stripLeadingBrackets(shown).second
        || guards::isMetaCommentary(shown, before) || guards::containsNoSuggestionMarker(shown)
        || guards::isReplyShapedAssent(shown, before);
    if (!unfit && reason && keepsPartialOnAbstain(*reason))
        return; // the partial stays on screen as the suggestion
    hideImmediately(HideReason::abstainAfterPartial);
    retireSuggestion();
}

bool AppDelegate::revealHeldContinuation(const TextFieldInfo& info, const QRectF& caretRect)
{
    if (!isPauseCadenceSurface(m_lastBundleID))
        return false;
    const QString held = m_suggestions->currentSuggestionText();
    if (held.isEmpty() || !m_suggestions->suggestionAnchorText)
        return false;
    QString remaining = held;
    QString anchor = *m_suggestions->suggestionAnchorText;
    if (eventTapInstalled) {
        const auto reconciled = m_textModel->reconcileCompletion(held, anchor);
        if (!reconciled)
            return false;
        std::tie(remaining, anchor) = *reconciled;
    }
    if (remaining.isEmpty())
        return false;
    Logger::info(QStringLiteral("[OVERLAY] Continuation reveal — held suggestion trimmed %1 chars, no regeneration")
                     .arg(text::graphemeCount(held) - text::graphemeCount(remaining)));
    m_suggestions->installSuggestion(remaining, anchor, m_windowContext.currentContextRevision(info));
    const auto shown = showOverlay(info.textAreaBounds, info.fontInfo, info.applicationName, info.bundleID, caretRect,
                                   info.textLeftPadding,
                                   AppDetector::shared().isElectronApp(info.bundleID, info.applicationName),
                                   info.role == QLatin1String("AXWebArea"), &info);
    if (!shown)
        cleanStaleGhost();
    return true;
}

} // namespace qb::core
