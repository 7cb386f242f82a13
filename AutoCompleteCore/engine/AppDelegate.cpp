#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "AutoCompleteCore/configuration/SuggestionGate.h"
#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <algorithm>

namespace qb::core {

using base::Logger;

namespace {

const QStringList& keptPartialReasons()
{
    static const QStringList reasons{QStringLiteral("low-confidence-threshold"), QStringLiteral("trailing-word-fragment"),
                                     QStringLiteral("filtered-display"), QStringLiteral("writer-self-address-capped")};
    return reasons;
}

} // namespace

bool AppDelegate::keepsPartialOnAbstain(const QString& reason)
{
    return keptPartialReasons().contains(reason);
}

bool AppDelegate::FieldMirrorRequestKey::isSameRequest(const FieldMirrorRequestKey& other) const
{
    return text == other.text && caret == other.caret
        && contextRevision.hasUsableContext == other.contextRevision.hasUsableContext
        && contextRevision.stableContextHash == other.contextRevision.stableContextHash
        && contextRevision.stableContextTermsHash == other.contextRevision.stableContextTermsHash;
}

std::shared_ptr<AppDelegate> AppDelegate::create(Services services, Options options)
{
    auto delegate = std::make_shared<AppDelegate>(Private{}, std::move(services), options);
    delegate->wire();
    return delegate;
}

AppDelegate::AppDelegate(Private, Services services, Options options)
    : m_loop(*services.loop)
    , m_tapGate(std::move(services.tapGate))
    , m_completion(std::move(services.completion))
    , m_coordinator(services.coordinator ? *services.coordinator : PresentationCoordinator::shared())
    , m_paddingStore(services.paddingStore ? *services.paddingStore : AppPaddingStore::shared())
    , m_inline(services.inlineOverlay)
    , m_mirror(services.fieldMirror ? *services.fieldMirror : static_cast<FieldMirrorSink&>(m_nullMirror))
    , m_windowContext(services.windowContext ? *services.windowContext
                                             : static_cast<WindowContextSource&>(m_nullWindowContext))
    , m_typed(services.typedInsertion)
    , m_clipboard(services.clipboard)
    , m_workspace(services.workspace)
    , m_enabler(services.enabler)
    , m_keys(services.keys)
    , m_suggestions(std::make_unique<SuggestionController>(m_loop, services.spellChecker))
    , m_textModel(std::make_unique<TextModel>(m_loop))
    , m_decisionEngine(options.overlayMode, options.inputFieldPolicy)
    , m_glyphResolver(*services.fonts, *services.fontCatalog)
    , m_latchAuthorityDisabled(options.latchAuthorityDisabled)
{
    effectiveDebounceDelayDefault = options.cadence.defaultDelay;
    effectiveDebounceDelayMidWord = options.cadence.midWord;
    if (m_tapGate) {
        m_decisionEngine.userPrintableKeystrokes = [gate = m_tapGate] {
            return gate->read([](const TapGate::State& s) { return s.printableKeystrokeCount; });
        };
        m_decisionEngine.recentUserKeystrokesIn = [gate = m_tapGate, &loop = m_loop](qint32 pid) {
            return gate->recentPrintableKeystrokeCount(pid, 5.0, loop.now());
        };
    }
}

AppDelegate::~AppDelegate()
{
    m_windowContext.onContextStateChange = nullptr;
    // The coordinator's hooks hold this controller weakly: they do nothing once it is gone, and a
    // later controller over the same process-wide coordinator installs its own (it may be made
    // before this one goes, as in a core restart), so they are left in place.
}

void AppDelegate::wire()
{
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_keyHandlers = std::make_shared<KeyHandlers>(*this, m_tapGate, *m_suggestions, *m_textModel, m_loop, m_workspace,
                                                  AppDetector::shared().typedUnicodeInsertionBundleIDs, m_keys);

    m_coordinator.setVisibleSuggestionBundleID = [weak](std::optional<QString> bundleID) {
        auto self = weak.lock();
        if (!self)
            return;
        self->m_visibleSuggestionBundleID = bundleID;
        self->m_tapGate->update([&](TapGate::State& s) { s.visibleSuggestionBundleID = bundleID; });
        self->m_visibleSuggestionFieldIdentity = bundleID ? self->m_lastDeliveredFieldIdentity : std::nullopt;
        if (self->onVisibleSuggestionChanged)
            self->onVisibleSuggestionChanged(bundleID);
    };
    if (m_inline) {
        m_coordinator.isInlineVisible = [weak] {
            auto self = weak.lock();
            return self && self->m_inline->isVisible();
        };
        m_coordinator.hideInlineImmediately = [weak] {
            if (auto self = weak.lock())
                self->m_inline->hideImmediately();
        };
        m_coordinator.hideInlineAnimated = [weak] {
            if (auto self = weak.lock())
                self->m_inline->hideAnimated();
        };
        // A ghost shown whole on a one-line field's line that a later caret, padding or text no
        // longer lets fit goes where one that never fitted goes.
        m_inline->ghostLeftOneLineField = [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            const QString suggestion = self->m_suggestions->currentSuggestionText();
            const auto shown = suggestion.isEmpty() ? std::nullopt : self->showUnfitGhost(suggestion, nullptr);
            if (!shown) {
                // Shown nowhere, so nothing unseen is left to accept.
                self->hideImmediately(HideReason::failedShowStaleGhost);
                self->retireSuggestion();
                self->m_suggestions->suggestionAnchorText.reset();
            } else if (*shown) {
                // The bubble waits for the field's read; meanwhile nothing is on screen.
                self->m_coordinator.setState(PresentationState::hidden(HideReason::styleSwap));
            }
        };
    }

    // The typing model's environment. Each callback reads the controller's state when called; the
    // controller owns the model, so `this` outlives every call.
    TextModel::Environment env;
    env.isTextAuthoritySurface = [this](const std::optional<QString>& b) { return isTextAuthoritySurface(b); };
    env.currentBundleID = [this] { return m_lastBundleID; };
    env.hasActiveTextField = [this] { return m_hasActiveTextField; };
    env.hasEventTap = [this] { return eventTapInstalled; };
    env.isInsertingSuggestion = [this] { return m_suggestions->isInsertingSuggestion(); };
    // The truth probe tells a stale answer (a key, an edit, an insertion or another field since)
    // itself: whatever answers goes to it.
    env.readCurrentTextField = [this](std::function<void(std::optional<TextFieldInfo>)> then) {
        readFieldThen(m_truthProbeRead, &AccessibilityService::readCurrentTextFieldInfo, then, then);
    };
    env.consumePendingKeystrokeReshow = [this] { return std::exchange(m_suggestions->pendingKeystrokeReshow, false); };
    env.cancelStaleState = [this] { cancelPendingWork(); };
    m_textModel->setEnvironment(std::move(env));

    // The suggestion controller's callbacks; it is owned here too.
    SuggestionController::Callbacks cb;
    cb.insertText = [this](const QString& text, SuggestionController::InsertDone done) { insertAcceptedText(text, std::move(done)); };
    cb.hideAllOverlays = [this](HideReason r) { m_coordinator.hide(r, false); };
    cb.hideAllOverlaysAnimated = [this](HideReason r) { m_coordinator.hide(r, true); };
    // In bubble style an accepted suggestion leaves the mirror up: the key tap stops counting a
    // ghost at once, and the mirror follows the field on its own.
    cb.graduateBubbleOnAccept = [this] {
        if (m_overlayStyle != OverlayStyle::bubble)
            return false;
        m_coordinator.visibilityMirror().setBubbleVisible(false);
        return true;
    };
    // The mirror asks again after each landed word; no continuation is held for the next one.
    cb.wordAcceptSkipsContinuation = [this] { return m_overlayStyle == OverlayStyle::bubble; };
    cb.isAnyOverlayVisible = [this] { return isAnyPanelVisible(); };
    cb.isFieldBlinkPending = [this] { return m_accessibility != nullptr && m_accessibility->isFieldBlinkPending(); };
    cb.abandonsWordByWordReshow = [this] {
        return isPauseCadenceSurface(m_lastBundleID)
            && pauseCadenceHoldReason(m_textModel->confidence(), now() - m_textModel->lastPrintableKeystrokeAt, 0.3)
                   .has_value();
    };
    cb.capturedAnchorTrusted = [this](const TextFieldInfo& info) { return ghostCaretRect(info).has_value(); };
    cb.surfaceKeepsTrailingPasteSpace = [this] {
        const auto scope = insertionScopeBundleID();
        return !scope || !AppDetector::shared().dropsTrailingPasteWhitespaceBundleIDs.contains(*scope);
    };
    cb.insertRouteTypesText = [this] { return insertRouteTypesText(); };
    cb.shownGhostCaret = [this] { return m_coordinator.lastShownCursorBounds; };
    cb.userInputSeq = [this] { return std::optional<std::uint64_t>(m_tapGate->keystrokeSeq()); };
    m_suggestions->setCallbacks(std::move(cb));
    m_suggestions->onInsertionLatchChange = [this](bool v) {
        m_tapGate->update([v](TapGate::State& s) { s.insertionLatched = v; });
    };

    m_windowContext.onContextStateChange = [weak](const WindowContextSource::ContextStateChange& change) {
        if (auto self = weak.lock())
            self->handleContextStateChange(change);
    };
}

void AppDelegate::attachAccessibilityService(AccessibilityService* service)
{
    m_accessibility = service;
    m_caretAnswerOwed = false;
    if (service) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        service->lateCaretSink = [weak](const std::pair<QRectF, CursorBoundsSource>& caret) {
            if (auto self = weak.lock())
                self->lateCaretAnswered(caret.first, caret.second);
        };
        service->updateTextFieldInfoBuilder([terminal = m_decisionEngine.terminalEnabledBundleIDs,
                                             editor = m_decisionEngine.editorEnabledBundleIDs](TextFieldInfoBuilder& b) {
            b.terminalEnabledBundleIDs = terminal;
            b.editorEnabledBundleIDs = editor;
        });
    }
}

// --- shared helpers ---------------------------------------------------------------------------------

std::optional<QString> AppDelegate::textBeforeCaret(const TextFieldInfo& info)
{
    if (!info.textContent || !info.cursorPosition || *info.cursorPosition < 0)
        return std::nullopt;
    if (*info.cursorPosition > base::text::graphemeCount(*info.textContent))
        return std::nullopt;
    return base::text::graphemePrefix(*info.textContent, *info.cursorPosition);
}

QString AppDelegate::textBeforeCaretOrWhole(const TextFieldInfo& info)
{
    if (auto before = textBeforeCaret(info))
        return *before;
    return info.textContent.value_or(QString());
}

bool AppDelegate::isSuppressed(const std::optional<QString>& bundleID) const
{
    return bundleID && !bundleID->isEmpty() && SuggestionGate::containsID(suppressedBundleIDs, *bundleID);
}

bool AppDelegate::inlinePanelVisible() const
{
    return m_inline && m_inline->isVisible();
}

bool AppDelegate::bubblePanelVisible() const
{
    return m_mirror.isVisible() || (m_coordinator.isBubbleVisible && m_coordinator.isBubbleVisible());
}

void AppDelegate::hideImmediately(HideReason reason)
{
    m_coordinator.hide(reason, false);
}

void AppDelegate::retireSuggestion()
{
    m_suggestions->setCurrentSuggestionText(QString());
}

void AppDelegate::cleanStaleGhost()
{
    if (!isAnyPanelVisible())
        return;
    hideImmediately(HideReason::failedShowStaleGhost);
    retireSuggestion();
    m_suggestions->suggestionAnchorText.reset();
}

void AppDelegate::forwardCompletionDemand()
{
    if (!m_loop.isMainThread()) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        m_loop.post([weak] {
            if (auto self = weak.lock())
                self->forwardCompletionDemand();
        });
        return;
    }
    const double t = now();
    if (m_lastDemandForwardAt && t - *m_lastDemandForwardAt < 1.0)
        return;
    m_lastDemandForwardAt = t;
    if (onCompletionDemand)
        onCompletionDemand();
}

bool AppDelegate::typingIsSettling() const
{
    if (!m_typed)
        return false;
    if (m_typed->inFlight() > 0)
        return true;
    const auto ended = m_typed->lastBurstEndedAt();
    return ended && now() - *ended < 0.05;
}

std::optional<quint64> AppDelegate::keystrokeSeq() const
{
    return m_tapGate->keystrokeSeq();
}

bool AppDelegate::isSlowLatched() const
{
    return m_accessibility && m_accessibility->slowSurfaceLatchedForFieldSession();
}

void AppDelegate::setSlowSurfaceLatchedInGate(bool latched)
{
    m_tapGate->update([latched](TapGate::State& s) { s.slowSurfaceLatched = latched; });
}

void AppDelegate::clearUnechoedTypingWindow()
{
    m_tapGate->update([](TapGate::State& s) {
        s.firstUnechoedPrintableAt = 0;
        s.lastUnechoedPrintableAt = 0;
    });
}

std::optional<std::pair<QRectF, CursorBoundsSource>> AppDelegate::freshCaret()
{
    if (!m_accessibility)
        return std::nullopt;
    auto caret = m_accessibility->currentCursorBounds();
    m_caretAnswerOwed = !caret && m_accessibility->isCaretReadPending();
    return caret;
}

void AppDelegate::forgetGlyphSizeHistory()
{
    auto& h = m_glyphResolver.history;
    h.lastResolvedFontSize.reset();
    h.lastResolvedCursorHeight.reset();
    h.lastHeuristicLogSignature.reset();
    h.pendingInflatedCursorHeight.reset();
}

void AppDelegate::updateLastFieldState(const TextFieldInfo& info)
{
    // A rectangle the snapshot could not read keeps the last one read.
    if (info.textAreaBounds)
        m_lastTextAreaBounds = info.textAreaBounds;
    if (info.cursorBounds)
        m_lastCursorBounds = info.cursorBounds;
    // Every caret's line placed is kept for the snapshots that cannot place one (caretLine).
    if (info.cursorBounds && info.cursorBoundsSource != CursorBoundsSource::lineNumberEstimate && info.cursorBounds->height() > 0
        && info.textContent && info.cursorPosition && info.textAreaBounds)
        m_knownCaretLine.remember({info.pid, *info.textAreaBounds}, *info.textContent, *info.cursorPosition, *info.cursorBounds);
    if (info.windowBounds)
        m_lastWindowBounds = info.windowBounds;
    m_lastIsFullScreen = info.isFullScreen;
    m_lastFieldIsOneLine = info.role == QLatin1String("AXTextField");
    m_lastAppName = info.applicationName;
    m_lastBundleID = info.bundleID;
    m_lastTextLeftPadding = info.textLeftPadding;
    m_tapGate->update([b = info.bundleID](TapGate::State& s) { s.lastBundleID = b; });
}

void AppDelegate::insertAcceptedText(const QString& text, SuggestionController::InsertDone done)
{
    if (!m_accessibility)
        return done({});
    const auto& scope = m_keyHandlers->pendingAcceptScope();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The field's tail as it was before the insertion: a read while the text was landing may have
    // seen some or all of it already.
    const QString tailBefore = m_lastObservedFieldTail;
    // Whether the field already holds the seam's space is decided on the insertion's own reading
    // of the field, taken right before anything is sent: the tail kept here can be older than the
    // keys typed since.
    const InsertionPayload payload(text, leadingSpaceMayRepeat(text));
    m_accessibility->insertText(payload, scope.bundleID ? scope.bundleID : m_visibleSuggestionBundleID, scope.seqAtPress,
                                scope.fieldIdentity, [weak, text, tailBefore, done = std::move(done)](const InsertionOutcome& outcome) {
                                    const auto self = weak.lock();
                                    if (!self)
                                        return;
                                    if (outcome.success) {
                                        const QString landed = outcome.droppedLeadingSpace ? text.mid(1) : text;
                                        // Where the typing model is the authority on the text, it
                                        // learns the insertion now: the field's own report of it
                                        // may lag.
                                        if (self->isTextAuthoritySurface(self->m_lastBundleID))
                                            self->m_textModel->recordInsertedText(landed);
                                        self->predictObservedFieldTail(tailBefore, landed);
                                    }
                                    done({outcome.success, outcome.async, outcome.settleDelay, outcome.refused});
                                });
}

// --- key-handler host --------------------------------------------------------------------------------

void AppDelegate::clearPredictedFieldTail()
{
    if (!m_observedFieldTailIsPredicted)
        return;
    m_lastObservedFieldTail.clear();
    m_observedFieldTailIsPredicted = false;
}

std::optional<GhostWindowGeometry> AppDelegate::visibleGhostWindow() const
{
    if (!m_workspace)
        return std::nullopt;
    const auto screens = m_workspace->screens();
    if (screens.empty())
        return std::nullopt;
    // The panels keep window coordinates (bottom-left origin); the cover test works top-left.
    const double screenHeight = screens.front().frame.height();
    const auto topLeft = [screenHeight](const QRectF& f) {
        return QRectF(f.x(), screenHeight - f.y() - f.height(), f.width(), f.height());
    };
    if (inlinePanelVisible()) {
        const OverlayWindow* panel = m_inline->overlayWindow();
        const auto frame = panel->panelFrame();
        if (!frame)
            return std::nullopt;
        // The cover test asks the window server for the windows in front of this one: it needs
        // the panel's own window number (0 would name no window at all).
        const qint64 number = panel->testAttribute(Qt::WA_WState_Created) ? qint64(panel->internalWinId()) : 0;
        // The ghost is the panel's first text line: at most one and a half lines of it.
        const double lineHeight = m_inline->currentLineHeight;
        const double band = lineHeight > 0 ? std::min(frame->height(), 1.5 * lineHeight) : frame->height();
        return GhostWindowGeometry{number, topLeft(*frame), band};
    }
    if (const auto bubble = m_mirror.visibleWindow())
        return GhostWindowGeometry{bubble->first, topLeft(bubble->second), bubble->second.height()};
    return std::nullopt;
}

void AppDelegate::hideNow(HideReason reason)
{
    hideImmediately(reason);
}

bool AppDelegate::cancelTypedInsertions()
{
    return m_typed && m_typed->cancel();
}

void AppDelegate::recordUsage(UsageEventKind kind, const QString& text, const std::optional<QString>& bundleID,
                              const std::optional<QString>& appName)
{
    if (recordUsageSink)
        recordUsageSink(kind, text, bundleID, appName.value_or(QString()));
}

void AppDelegate::forgetShownCaret()
{
    m_coordinator.resetCursorPlausibility();
}

} // namespace qb::core
