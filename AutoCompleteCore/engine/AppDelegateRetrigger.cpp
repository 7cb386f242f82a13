// Asking for the next suggestion without a keystroke: after an accepted insertion settles, and
// when a model reloaded on demand lands with a field focused.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "AutoCompleteCore/engine/RequestGates.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

namespace qb::core {

using base::Logger;
namespace text = base::text;

namespace {

constexpr double kMinimumRetriggerDelay = 0.12;
constexpr double kEstimateMargin = 0.05;
constexpr double kSettleRetryDelay = 0.05;
constexpr int kLastSettleAttempt = 20;

QString prefixOf(AppDelegate::ContextRetriggerSource source)
{
    return source == AppDelegate::ContextRetriggerSource::postAccept ? QStringLiteral("[KEY] Post-accept retrigger")
                                                                      : QStringLiteral("[LIFECYCLE] Demand-reload retrigger");
}

} // namespace

void AppDelegate::schedulePostAcceptRetrigger(const QString& acceptedText)
{
    m_pendingPostAcceptRetrigger.cancel();
    const QString last = text::lastGrapheme(text::trimmed(acceptedText));
    if (last == QLatin1String(".") || last == QLatin1String("!") || last == QLatin1String("?")) {
        Logger::info(QStringLiteral("[KEY] Post-accept retrigger skipped at sentence boundary"));
        return;
    }
    double delay = kMinimumRetriggerDelay;
    if (m_typed) {
        if (const auto estimate = m_typed->estimatedDuration(acceptedText, m_lastBundleID))
            delay = std::max(*estimate + kEstimateMargin, kMinimumRetriggerDelay);
    }
    const std::uint64_t generation = m_displayGenerationId;
    m_pendingPostAcceptRetrigger = m_loop.after(delay, [this, generation] {
        runContextRetrigger(ContextRetriggerSource::postAccept, generation, 0);
    });
}

void AppDelegate::armDemandReloadRetrigger(bool arm)
{
    m_demandReloadArmed = arm;
    m_completionRequestsAdmittedAtDemandReload = m_completionRequestsAdmitted;
}

void AppDelegate::demandReloadLanded(bool succeeded)
{
    const bool armed = std::exchange(m_demandReloadArmed, false);
    if (!succeeded || !armed)
        return;
    if (engineSuspended) {
        Logger::info(QStringLiteral("[LIFECYCLE] Demand reload landed in a suspended engine — no retrigger"));
        return;
    }
    if (!m_hasActiveTextField) {
        Logger::info(QStringLiteral("[LIFECYCLE] Demand reload landed with no focused field — no retrigger"));
        return;
    }
    const bool mirrorPending = m_fieldMirrorRequestTimer.isValid() && m_fieldMirrorRequestGeneration
        && *m_fieldMirrorRequestGeneration == m_displayGenerationId;
    if (m_debounceTimer.isValid() || m_pendingShowInfo || mirrorPending) {
        Logger::info(QStringLiteral(
            "[LIFECYCLE] Demand reload landed with a keystroke request pending — it will paint; no retrigger"));
        return;
    }
    if (m_completionRequestsAdmitted != m_completionRequestsAdmittedAtDemandReload) {
        Logger::info(QStringLiteral("[LIFECYCLE] Demand reload landed after a request already went out — no retrigger"));
        return;
    }
    if (isAnyPanelVisible() && !m_suggestions->currentSuggestionText().isEmpty())
        return;
    Logger::info(QStringLiteral("[LIFECYCLE] Demand reload landed with a field focused — requesting one completion"));
    const std::uint64_t admitted = m_completionRequestsAdmitted;
    const std::uint64_t generation = m_displayGenerationId;
    m_pendingPostAcceptRetrigger = m_loop.after(kMinimumRetriggerDelay, [this, admitted, generation] {
        if (m_completionRequestsAdmitted == admitted)
            runContextRetrigger(ContextRetriggerSource::demandReload, generation, 0);
    });
}

void AppDelegate::runContextRetrigger(ContextRetriggerSource source, std::uint64_t generation, int attempt)
{
    if (m_displayGenerationId != generation || !m_hasActiveTextField)
        return;
    if (m_suggestions->isInsertingSuggestion() || typingIsSettling()) {
        if (attempt >= kLastSettleAttempt) {
            Logger::debug(prefixOf(source) + QStringLiteral(" abandoned (insertion never settled)"));
            return;
        }
        // Replaces the handle of the item that is running now.
        m_pendingPostAcceptRetrigger = m_loop.after(kSettleRetryDelay, [this, source, generation, attempt] {
            runContextRetrigger(source, generation, attempt + 1);
        });
        return;
    }
    if (!m_accessibility)
        return;
    // Read on the accessibility service's reader lane; an answer that comes after its short wait
    // continues from the loop, unless the display moved on meanwhile.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_accessibility->readCurrentTextFieldInfo([weak, source, generation](std::optional<TextFieldInfo> info) {
        const auto self = weak.lock();
        if (!self || self->m_displayGenerationId != generation || !self->m_hasActiveTextField)
            return;
        self->retriggerWith(source, info);
    });
}

void AppDelegate::retriggerWith(ContextRetriggerSource source, const std::optional<TextFieldInfo>& info)
{
    if (!info || isSuppressed(info->bundleID))
        return;
    updateObservedFieldTail(*info);
    std::optional<QString> before;
    if (isTextAuthoritySurface(info->bundleID) && m_textModel->confirmedTextBefore())
        before = *m_textModel->confirmedTextBefore() + m_textModel->pendingTail;
    else
        before = textBeforeCaret(*info);
    if (before && RequestGates::shouldPauseAtSentenceEnd(*before, continueAfterSentenceEnd)) {
        Logger::info(prefixOf(source) + QStringLiteral(" paused at sentence start (continue-after-sentence-end off)"));
        return;
    }
    updateLastFieldState(*info);
    const OverlayVerdict verdict = m_decisionEngine.shouldShowOverlay(*info);
    m_decisionEngine.recordDecision(verdict, *info);
    recordPaddingGroundTruth(verdict.reason, *info);
    if (!verdict.eligible)
        return;
    setOverlayStyle(m_decisionEngine.overlayStyle(*info));
    if (m_overlayStyle == OverlayStyle::hidden)
        return;
    const auto caret = ghostCaretRect(*info);
    if (!caret || caret->height() <= 0 || caret->height() >= 100)
        return;
    Logger::info(prefixOf(source) + QStringLiteral(" requesting next completion"));
    requestCompletion(*info, false, false, *caret);
}

} // namespace qb::core
