// One request and its results: the debounce firing, the dispatch to the completion source, the
// partial and final results with their staleness checks, abstentions, and the reveal of a held
// continuation on pause-cadence surfaces.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/engine/SuggestionOutputGuards.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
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
                                     const QRectF& caretRect, std::optional<KeptSuggestion> kept, bool caretIsStandIn)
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
                                                                   caretIsStandIn ? std::nullopt : textBeforeCaret(info), false,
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

namespace {

// How long a result waits for a caret read of the text it continues before it asks again or reads
// the field whole: many times a read's usual answer, short against a pause in typing.
constexpr double kResultCaretWait = 0.4;

bool usableResultCaret(const std::optional<QRectF>& r)
{
    return r && r->height() > 0 && r->height() < 100;
}

} // namespace

void AppDelegate::awaitCaretFor(const std::shared_ptr<RequestCapture>& capture, const QString& anchor)
{
    // Whatever is on screen belongs to older text; it comes down until the caret is known.
    if (isAnyPanelVisible())
        hideImmediately(HideReason::failedShowStaleGhost);
    auto& wait = m_resultCaretWait;
    // A later result of the request a wait is under way for (the next partial, the final) takes
    // that wait's place and its bound.
    if (wait.state != ResultCaretWait::State::idle && wait.capture == capture) {
        wait.anchor = anchor;
        return;
    }
    cancelResultCaretWait();
    wait.capture = capture;
    wait.anchor = anchor;
    if (!m_caretAnswerOwed) {
        // The caret read answered now with nothing that places the result: the field read whole
        // places it.
        placeAwaitedResultByFieldRead();
        return;
    }
    Logger::debug(QStringLiteral("[OVERLAY] Result waits for the caret of the text it continues"));
    wait.state = ResultCaretWait::State::awaitingCaret;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    wait.deadline = m_loop.after(kResultCaretWait, [weak] {
        if (auto self = weak.lock())
            self->resultCaretDeadlineFired();
    });
}

void AppDelegate::cancelResultCaretWait()
{
    auto& wait = m_resultCaretWait;
    wait.deadline.cancel();
    wait.state = ResultCaretWait::State::idle;
    wait.capture.reset();
    wait.askedAgain = false;
    ++wait.serial;
}

std::shared_ptr<AppDelegate::RequestCapture> AppDelegate::takeAwaitedResult()
{
    auto capture = std::exchange(m_resultCaretWait.capture, nullptr);
    cancelResultCaretWait();
    if (!capture || capture->generation != m_displayGenerationId || !m_hasActiveTextField
        || isSuppressed(capture->info.bundleID) || m_overlayStyle != OverlayStyle::inline_ || isAnyPanelVisible()
        || m_suggestions->currentSuggestionText().isEmpty())
        return nullptr;
    return capture;
}

bool AppDelegate::showResultAwaitingCaret(const QRectF& caret)
{
    if (m_resultCaretWait.state != ResultCaretWait::State::awaitingCaret)
        return false;
    const auto rect = adjustedCaretRect(caret, m_resultCaretWait.capture->info.bundleID);
    if (!usableResultCaret(rect)) {
        placeAwaitedResultByFieldRead();
        return true;
    }
    const auto capture = takeAwaitedResult();
    if (!capture)
        return false;
    Logger::debug(QStringLiteral("[OVERLAY] Result shown at the caret a late read answered"));
    showAwaitedResultAt(capture, *rect);
    return true;
}

void AppDelegate::resultCaretDeadlineFired()
{
    auto& wait = m_resultCaretWait;
    if (wait.state != ResultCaretWait::State::awaitingCaret)
        return;
    // The read owed ended without an answer (the field moved on while it was out, or it read
    // nothing), or another caller took its answer: one more read is asked, once.
    if (!wait.askedAgain && m_accessibility && !m_accessibility->isCaretReadPending()) {
        wait.askedAgain = true;
        Logger::debug(QStringLiteral("[OVERLAY] No caret came for the waiting result — the caret is read again"));
        if (const auto fresh = freshCaret()) {
            if (!showResultAwaitingCaret(fresh->first))
                cancelResultCaretWait();
            return;
        }
        if (m_caretAnswerOwed) {
            std::weak_ptr<AppDelegate> weak = weak_from_this();
            wait.deadline = m_loop.after(kResultCaretWait, [weak] {
                if (auto self = weak.lock())
                    self->resultCaretDeadlineFired();
            });
            return;
        }
    }
    placeAwaitedResultByFieldRead();
}

void AppDelegate::placeAwaitedResultByFieldRead()
{
    auto& wait = m_resultCaretWait;
    wait.deadline.cancel();
    if (!m_accessibility || !wait.capture) {
        cancelResultCaretWait();
        return;
    }
    Logger::debug(QStringLiteral("[OVERLAY] No caret read for the waiting result's text — the field is read whole"));
    wait.state = ResultCaretWait::State::awaitingField;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_accessibility->readCurrentTextFieldInfo([weak, serial = wait.serial](std::optional<TextFieldInfo> info) {
        if (auto self = weak.lock())
            self->awaitedResultFieldRead(serial, info);
    });
}

void AppDelegate::awaitedResultFieldRead(std::uint64_t serial, const std::optional<TextFieldInfo>& info)
{
    if (m_resultCaretWait.state != ResultCaretWait::State::awaitingField || m_resultCaretWait.serial != serial)
        return;
    const QString anchor = m_resultCaretWait.anchor;
    const auto capture = takeAwaitedResult();
    if (!capture) {
        Logger::debug(QStringLiteral("[OVERLAY] The field answered after the waiting result went stale — nothing shown"));
        return;
    }
    // A caret read together with the text the result continues places it inline.
    if (info && textBeforeCaret(*info) == anchor) {
        if (const auto rect = adjustedCaretRect(info->cursorBounds, capture->info.bundleID); usableResultCaret(rect)) {
            Logger::debug(QStringLiteral("[OVERLAY] Result shown at the caret read with its text"));
            showAwaitedResultAt(capture, *rect);
            return;
        }
    }
    // No caret is known for the text: the bubble shows the suggestion by the field, with the
    // field's text as read now (the request's when this read has none).
    const TextFieldInfo& field = info && info->textContent ? *info : capture->info;
    Logger::info(QStringLiteral("[BUBBLE] No caret read for the suggestion's text — using the bubble"));
    setOverlayStyle(OverlayStyle::bubble);
    showFieldMirror(field, m_suggestions->currentSuggestionText());
    if (bubblePanelVisible())
        m_coordinator.setState(PresentationState::shown(OverlayStyle::bubble));
    else
        cleanStaleGhost();
}

void AppDelegate::showAwaitedResultAt(const std::shared_ptr<RequestCapture>& capture, const QRectF& caret)
{
    const auto& info = capture->info;
    const auto shown = showOverlay(m_lastTextAreaBounds, info.fontInfo, info.applicationName, info.bundleID, caret,
                                   info.textLeftPadding, capture->isElectron, capture->isWebKit, &info);
    if (!shown)
        cleanStaleGhost();
    else
        capture->partialShown = !*shown;
    m_lastCursorBounds = caret;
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
        awaitCaretFor(capture, rebased->second);
        capture->partialShown = false;
        return;
    }
    cancelResultCaretWait();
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
    if (capture->kept && !caret) {
        // The suggestion on screen is not taken down for a replacement with no caret yet: the
        // user may be reaching for its accept key.
        Logger::info(QStringLiteral("[REGEN] Replacement has no caret read with its text — the suggestion on screen stays"));
        return;
    }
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
        awaitCaretFor(capture, rebased->second);
        return;
    } else {
        cancelResultCaretWait();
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
