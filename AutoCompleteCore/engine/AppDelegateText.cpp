// Text changes: the echo of the system's own insertion, the observed field tail, the feed of the
// typed-text model, and the choice between type-through, immediate regeneration and the debounce.
#include "AutoCompleteCore/engine/AppDelegate.h"
#include "AutoCompleteCore/engine/AppDelegateSupport.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/InsertionProfile.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "AutoCompleteCore/models/DiagnosticDumps.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

namespace qb::core {

using base::Logger;
using appdelegate::quotedLiteral;
namespace text = base::text;

namespace {

constexpr double kEchoSignatureLifetime = 2.0;
constexpr double kFieldEchoWindow = 0.6;
constexpr double kTypedBurstSettle = 0.05;

bool isEchoWhitespace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

QString withPlainSpaces(QString s)
{
    s.replace(QChar(0x00A0), u' ');
    return s;
}

int trailingEchoWhitespace(const QString& s)
{
    int n = 0;
    for (qsizetype i = s.size() - 1; i >= 0 && isEchoWhitespace(s.at(i)); --i)
        ++n;
    return n;
}

QString withoutTrailingEchoWhitespace(const QString& s)
{
    return s.left(s.size() - trailingEchoWhitespace(s));
}

} // namespace

std::optional<bool> AppDelegate::fieldChangeEchoesTyping(double at, const std::optional<QString>& fieldText,
                                                         std::optional<qsizetype> caret)
{
    auto& signature = m_keyHandlers->lastInsertEchoSignature;
    if (!signature)
        return true;
    TextFieldInfo probe;
    probe.textContent = fieldText;
    probe.cursorPosition = caret;
    const QString textBefore = textBeforeCaretOrWhole(probe);

    if (const auto* retired = std::get_if<InsertEchoSignature::Retired>(&signature->value)) {
        if (at - retired->at >= kEchoSignatureLifetime)
            return true;
        if (!fieldText)
            return std::nullopt;
        if (textBefore == retired->attributedText)
            return false; // the same echo reported again
        signature.reset();
        return true;
    }
    const auto armed = std::get<InsertEchoSignature::Armed>(signature->value);
    if (at - armed.at >= kEchoSignatureLifetime)
        return true;
    if (!fieldText)
        return std::nullopt;
    if (armed.payload.isEmpty() || at - armed.at < 0) {
        signature.reset();
        return true;
    }
    const QString plainBefore = withPlainSpaces(textBefore);
    if (trailingEchoWhitespace(plainBefore) > armed.allowedTrailingRun) {
        signature.reset();
        return true;
    }
    const QString expected = withoutTrailingEchoWhitespace(withPlainSpaces(armed.anchorTail + armed.payload));
    if (withoutTrailingEchoWhitespace(withPlainSpaces(armed.payload)).isEmpty()) {
        signature.reset();
        return true;
    }
    if (withoutTrailingEchoWhitespace(plainBefore).endsWith(expected)) {
        signature = InsertEchoSignature{InsertEchoSignature::Retired{textBefore, armed.at}};
        return false;
    }
    signature.reset();
    return true;
}

void AppDelegate::updateObservedFieldTail(const TextFieldInfo& info)
{
    if (m_typed) {
        if (m_typed->inFlight() > 0)
            return;
        const auto ended = m_typed->lastBurstEndedAt();
        if (ended && now() - *ended < kTypedBurstSettle)
            return;
    }
    if (m_observedFieldTailIsPredicted) {
        if (!info.readStartedAt)
            return;
        // A snapshot read before the inserted text can have landed still shows the old tail.
        double settle = -1e300;
        if (m_typed) {
            if (m_typed->inFlight() > 0)
                return;
            if (const auto ended = m_typed->lastBurstEndedAt())
                settle = *ended + kTypedBurstSettle;
        }
        if (*info.readStartedAt < settle)
            return;
        m_observedFieldTailIsPredicted = false;
    }
    if (!info.textContent)
        return;
    if (!info.tapSeqAtReadStart) {
        if (m_lastObservedFieldTailReadStartSeq)
            return;
    } else if (m_lastObservedFieldTailReadStartSeq && *info.tapSeqAtReadStart < *m_lastObservedFieldTailReadStartSeq) {
        return;
    }
    m_lastObservedFieldTail = text::graphemeSuffix(textBeforeCaretOrWhole(info), 16);
    m_lastObservedFieldTailReadStartSeq = info.tapSeqAtReadStart;
}

void AppDelegate::predictObservedFieldTail(const QString& tailBefore, const QString& insertedText)
{
    if (!m_lastResolvedInsertRouteTypes) {
        const auto& detector = AppDetector::shared();
        std::optional<QString> bundle = m_visibleSuggestionBundleID;
        if (!bundle)
            bundle = m_keyHandlers->pendingAcceptScope().bundleID;
        if (!bundle)
            bundle = m_lastBundleID;
        if (!bundle)
            return;
        if (!detector.typedUnicodeInsertionBundleIDs.contains(*bundle)
            && !detector.typedInsertionOnlyBundleIDs.contains(*bundle)
            && !detector.chromiumShellBrowserBundleIDs.contains(*bundle))
            return;
    }
    m_lastObservedFieldTail = text::graphemeSuffix(tailBefore + insertedText, 16);
    m_observedFieldTailIsPredicted = true;
}

void AppDelegate::retireStaleWordLanding()
{
    auto& pending = m_keyHandlers->pendingWordAcceptSeqAtPress;
    if (m_suggestions->wordByWordRemainingText() || !pending || keystrokeSeq() == pending)
        return;
    Logger::info(QStringLiteral(
        "[WORD-BY-WORD] Retiring continuation — user input passed before the word landing was resolved"));
    hideImmediately(HideReason::staleGhostAnchorMismatch);
    retireSuggestion();
    pending.reset();
}

void AppDelegate::textChanged(const TextFieldInfo& info)
{
    if (isSuppressed(info.bundleID)) {
        m_hasActiveTextField = false;
        cancelPendingWork();
        hideImmediately(HideReason::focusSuppressedBundle);
        return;
    }
    if (!m_hasActiveTextField)
        return;
    const auto before = textBeforeCaret(info);
    if (before)
        m_lastObservedTextBefore = before;
    learningTextChanged(info);

    const double t = now();
    if (!m_suggestions->isInsertingSuggestion()) {
        const auto verdict = fieldChangeEchoesTyping(t, info.textContent, info.cursorPosition);
        m_tapGate->noteFieldEcho(!verdict ? 2 : (*verdict ? 1 : 0), kFieldEchoWindow, t);
    }
    updateObservedFieldTail(info);
    m_lastResolvedInsertRouteTypes =
        InsertionProfile::resolve(info.role, info.bundleID, info.applicationName, info.domIdentifier).typesText();
    const double sincePrevious = t - m_lastTypingTimestamp;
    m_lastTypingTimestamp = t;
    if (info.textContent && isTextAuthoritySurface(info.bundleID) && before)
        m_textModel->observeSnapshot(*before, info.tapSeqAtReadStart);
    m_windowContext.forceRefresh(info, sincePrevious);
    if (Logger::syncEnabled && before) {
        Logger::sync(QStringLiteral("[SNAP] seqAtArrival=%1 tail=%2 len=%3")
                         .arg(m_tapGate->keystrokeSeq())
                         .arg(quotedLiteral(text::graphemeSuffix(*before, 12)))
                         .arg(info.cursorPosition.value_or(-1)));
    }

    if (m_overlayStyle == OverlayStyle::bubble) {
        handleBubbleTextChange(info);
        return;
    }
    const bool visible = isAnyPanelVisible();
    const bool pauseCadence = isPauseCadenceSurface(m_lastBundleID);
    if (pauseCadence) {
        const auto& confirmed = m_textModel->confirmedTextBefore();
        if (confirmed && !m_textModel->isProvisional())
            updateLastFieldState(info);
        const auto& anchor = m_suggestions->suggestionAnchorText;
        // While an accepted word waits for the field to show it, the change may be that landing:
        // the typed record learns the word only with the insertion's outcome, which can come after
        // the field's report, so record and anchor still agree on the text before the word. The
        // word-by-word handler below judges the change by what the field shows; swallowed here, the
        // rest of the suggestion would wait for a report that never comes.
        if (visible && anchor && confirmed && *confirmed + m_textModel->pendingTail == *anchor
            && !m_suggestions->wordByWordRemainingText()) {
            Logger::debug(QStringLiteral("[TEXTCHANGE] Swallowed trailing echo under pause-reveal ghost"));
            return;
        }
    } else {
        updateLastFieldState(info);
        if (!m_suggestions->wordByWordRemainingText() && handleTypeThroughTextChange(info, visible))
            return;
    }

    std::weak_ptr<AppDelegate> weak = weak_from_this();
    const auto caretProvider = [weak, snapshot = info]() -> std::optional<QRectF> {
        auto self = weak.lock();
        if (!self)
            return std::nullopt;
        // No caret yet is no caret: the one the ghost was last drawn at is where the caret was
        // before the word landed.
        const auto fresh = self->freshCaret();
        return fresh ? self->adjustedCaretRect(fresh->first, snapshot.bundleID) : std::nullopt;
    };
    const auto& detector = AppDetector::shared();
    const bool isGecko = info.bundleID && detector.geckoBrowserBundleIDs.contains(*info.bundleID);
    const bool nonGeckoBrowser = info.bundleID && detector.webBrowserBundleIDs.contains(*info.bundleID) && !isGecko;
    const bool isElectron = detector.isElectronApp(info.bundleID, info.applicationName);
    const bool isWebKit = info.role == QLatin1String("AXWebArea");
    const auto reshow = [weak, info, isGecko, nonGeckoBrowser, isElectron, isWebKit](
                            const QString& remainder, const TextFieldInfo&, const QRectF& caret) {
        if (auto self = weak.lock())
            self->showWordByWord(caret, remainder, self->m_lastTextAreaBounds, info.fontInfo, info.applicationName,
                                 info.textLeftPadding, isElectron, isWebKit, isGecko, nonGeckoBrowser);
    };
    if (m_suggestions->handleWordByWordTextChange(info, m_windowContext.currentContextRevision(info), caretProvider,
                                                  reshow, 100.0)) {
        retireStaleWordLanding();
        cancelPendingWork();
        return;
    }
    if (m_suggestions->isInsertingSuggestion()) {
        Logger::debug(QStringLiteral("[TEXTCHANGE] Skipped (insertion in progress)"));
        return;
    }
    m_keyHandlers->pendingWordAcceptSeqAtPress.reset();
    cancelPendingWork();

    const OverlayVerdict verdict = m_decisionEngine.shouldShowOverlay(info);
    m_decisionEngine.recordDecision(verdict, info);
    recordPaddingGroundTruth(verdict.reason, info);
    if (!verdict.eligible) {
        if (!visible)
            return;
        Logger::debug(QStringLiteral("[TEXTCHANGE] Hiding overlay (user typing)"));
        hideImmediately(HideReason::textChanged);
        m_suggestions->discardOnUserTyping();
        return;
    }
    // A learned phrase the user is retyping is offered in place of a model completion.
    if (tryRecall(info, visible))
        return;
    if (Logger::contextDumpEnabled) {
        if (const auto context = makeCompletionContext(info))
            DiagnosticDumps::context(*context);
    }
    if (!visible || pauseCadence) {
        scheduleDebouncedCompletion(info);
        return;
    }
    regenerateNow(info, false);
}

void AppDelegate::scheduleDebouncedCompletion(const TextFieldInfo& info)
{
    forwardCompletionDemand();
    const bool midWord = caretIsMidWord(info.textContent, info.cursorPosition);
    const double delay = completionDebounceDelay({effectiveDebounceDelayDefault, effectiveDebounceDelayMidWord}, midWord,
                                                 isPauseCadenceSurface(m_lastBundleID));
    if (auto context = makeCompletionContext(info)) {
        enrichCompletionContext(*context, info);
        if (m_completion)
            m_completion->preEncode(*context);
    }
    m_pendingShowInfo = info;
    armDebounce(delay);
}

void AppDelegate::armDebounce(double delay)
{
    // The timer handle is a member: it cannot outlive the controller.
    m_debounceTimer = m_loop.after(delay, [this] { debounceFired(); });
}

} // namespace qb::core
