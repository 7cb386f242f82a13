#pragma once
// The engine controller: turns the accessibility service's field events into completion
// requests, turns results into what is shown, and keeps every per-field piece of state in step
// (the typed-text truth, the tap gate, the presentation record, the field mirror). It is the key
// handlers' host as well, so accept, dismiss and type-through share its state.
//
// Its work is split by concern over several sources sharing this header:
//   AppDelegate.cpp               creation, launch wiring, shared helpers, key-handler host
//   AppDelegateFocus.cpp          focus change and loss, pending-work cancellation
//   AppDelegateText.cpp           text changes, echo recognition, observed tail, the debounce
//   AppDelegateRequest.cpp        request dispatch, partial and final results, continuation reveal
//   AppDelegateTypeThrough.cpp    type-through, repaint at the caret, immediate regeneration
//   AppDelegateShow.cpp           overlay show, word-by-word show, pause-cadence hold
//   AppDelegateFieldContext.cpp   text authority, completion context, caret rules, style observer,
//                                 padding rules, typed-boundary space seam
//   AppDelegateGeometry.cpp       field moves and position invalidation
//   AppDelegateRetrigger.cpp      post-accept and demand-reload retriggers
//   AppDelegateWindowContext.cpp  reactions to window-context changes
//   AppDelegateFieldMirror.cpp    bubble field mirror and its requests
//   AppDelegateZoom.cpp           zoom refresh after a content-zoom chord
//   AppDelegateLifecycle.cpp      the controller's part of application switch, live suspend,
//                                 service stop and shutdown (the engine drives them)
//   AppDelegateSupport.h          helpers the sources share (not part of the interface)
//
// Threads: main thread only. Made with create() (shared ownership, so the pipeline's callbacks
// and the window-context providers can hold it weakly); its timers are members and cancel when
// it goes. Collaborators passed in Services must outlive it.
#include "AutoCompleteCore/accessibility/AccessibilityService.h"
#include "AutoCompleteCore/configuration/ConfigEnums.h"
#include "AutoCompleteCore/engine/AppDelegateLearning.h"
#include "AutoCompleteCore/engine/CompletionSource.h"
#include "AutoCompleteCore/engine/FieldMirrorSink.h"
#include "AutoCompleteCore/engine/SuggestionCadenceDelays.h"
#include "AutoCompleteCore/engine/SuggestionController.h"
#include "AutoCompleteCore/engine/WindowContextSource.h"
#include "AutoCompleteCore/fonts/GlyphProfileResolver.h"
#include "AutoCompleteCore/input/KeyHandlers.h"
#include "AutoCompleteCore/input/TapGate.h"
#include "AutoCompleteCore/input/TextModel.h"
#include "AutoCompleteCore/models/OverlayStyle.h"
#include "AutoCompleteCore/overlay/KnownCaretLine.h"
#include "AutoCompleteCore/overlay/OverlayDecisionEngine.h"
#include "AutoCompleteCore/overlay/PresentationState.h"
#include "Base/runtime/MainLoop.h"

#include <QRectF>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace qb::platform {
class FontCatalog;
class KeySynthesis;
class SpellChecker;
class Workspace;
} // namespace qb::platform

namespace qb::core {

class AppPaddingStore;
class ClipboardContextService;
class FontService;
class ManualAccessibilityEnabler;
class OverlayManager;
class PresentationCoordinator;
class TypedInsertion;

class AppDelegate final : public AccessibilityServiceDelegate,
                          public KeyHandlerHost,
                          public std::enable_shared_from_this<AppDelegate> {
    struct Private {};

public:
    // Required: loop, tapGate, fonts and fontCatalog. Absent optional services make the steps that
    // use them answer as the missing service would (no panel, no mirror, no window context, no
    // pipeline, no typed bursts, no clipboard).
    struct Services {
        base::MainLoop* loop = nullptr;
        std::shared_ptr<TapGate> tapGate;
        FontService* fonts = nullptr;
        const platform::FontCatalog* fontCatalog = nullptr;
        std::unique_ptr<CompletionSource> completion;
        PresentationCoordinator* coordinator = nullptr; // default: the shared one
        AppPaddingStore* paddingStore = nullptr;        // default: the shared one
        OverlayManager* inlineOverlay = nullptr;
        FieldMirrorSink* fieldMirror = nullptr;
        WindowContextSource* windowContext = nullptr;
        TypedInsertion* typedInsertion = nullptr;
        ClipboardContextService* clipboard = nullptr;
        const platform::Workspace* workspace = nullptr;
        const platform::SpellChecker* spellChecker = nullptr;
        // Tells Electron and Chromium-family processes apart for the zoom refresh's paddings.
        ManualAccessibilityEnabler* enabler = nullptr;
        // Hands a taken accept press back to the application when it will not be acted on.
        platform::KeySynthesis* keys = nullptr;
    };
    struct Options {
        OverlayMode overlayMode = OverlayMode::auto_;
        InputFieldPolicy inputFieldPolicy = InputFieldPolicy::balanced;
        // The user default that switches off the slow-latch half of the text authority.
        bool latchAuthorityDisabled = false;
        CadenceDelays cadence = delays(SuggestionCadence::balanced);
    };

    // The field state a field-mirror request was made for. Same request: equal text and caret,
    // and revisions that agree on usable context and the two stable hashes.
    struct FieldMirrorRequestKey {
        QString text;
        qsizetype caret = -1;
        ContextRevision contextRevision;
        bool isSameRequest(const FieldMirrorRequestKey& other) const;
    };

    enum class ContextRetriggerSource { postAccept, demandReload };

    // The abstention reasons under which a partial already on screen stays.
    static bool keepsPartialOnAbstain(const QString& reason);

    static std::shared_ptr<AppDelegate> create(Services services, Options options);
    AppDelegate(Private, Services services, Options options);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The accessibility service once started (null when stopped); its snapshot builder gets the
    // controller's allowance sets.
    void attachAccessibilityService(AccessibilityService* service);

    // --- AccessibilityServiceDelegate ------------------------------------------------------------
    void focusChanged(const TextFieldInfo& info) override;
    void textChanged(const TextFieldInfo& info) override;
    void fieldGeometryMoved(const TextFieldInfo& info) override;
    void focusLost() override;
    void positionInvalidated() override;
    void cancelTypedBurstOnFocusChange() override;
    void handleSlowSurfaceLatch() override;

    // --- KeyHandlerHost ----------------------------------------------------------------------------
    bool isTextAuthoritySurface() const override { return isTextAuthoritySurface(m_lastBundleID); }
    bool slowSurfaceLatchInForce() const override
    {
        return m_overlayStyle == OverlayStyle::inline_ && isSlowLatched() && !m_latchAuthorityDisabled;
    }
    bool hasActiveTextField() const override { return m_hasActiveTextField; }
    OverlayStyle overlayStyle() const override { return m_overlayStyle; }
    std::optional<QString> lastBundleID() const override { return m_lastBundleID; }
    std::optional<QString> lastAppName() const override { return m_lastAppName; }
    std::optional<QString> visibleSuggestionBundleID() const override { return m_visibleSuggestionBundleID; }
    std::optional<LogicalFieldIdentity> visibleSuggestionFieldIdentity() const override
    {
        return m_visibleSuggestionFieldIdentity;
    }
    QString lastObservedFieldTail() const override { return m_lastObservedFieldTail; }
    bool observedFieldTailIsPredicted() const override { return m_observedFieldTailIsPredicted; }
    void clearPredictedFieldTail() override;
    // A panel on screen with a suggestion in it: a bubble mirroring the field alone offers nothing.
    bool isGhostVisible() const override
    {
        return isAnyPanelVisible() && !m_suggestions->currentSuggestionText().isEmpty();
    }
    std::optional<GhostWindowGeometry> visibleGhostWindow() const override;
    void hideNow(HideReason reason) override;
    void cancelPendingWork() override;
    void schedulePostAcceptRetrigger(const QString& acceptedText) override;
    void cancelPostAcceptRetrigger() override { m_pendingPostAcceptRetrigger.cancel(); }
    bool cancelTypedInsertions() override;
    void recordLearningAccept(bool isWordAccept, const QString& accepted, const std::optional<QString>& anchor,
                              const QString& suggestion) override;
    void recordLearningDismiss(const QString& suggestion, const std::optional<QString>& anchor) override;
    void recordUsage(UsageEventKind kind, const QString& text, const std::optional<QString>& bundleID,
                     const std::optional<QString>& appName) override;
    void forgetShownCaret() override;
    void countAcceptedMetric() override;
    void countDismissedMetric() override;
    void holdDismissalUntilUserInput() override;
    void handleZoomShortcut(std::int64_t keyCode) override;
    void noteFieldMirrorKeystroke() override { m_mirror.noteKeystroke(); }

    // --- requests and results ----------------------------------------------------------------------
    void scheduleDebouncedCompletion(const TextFieldInfo& info);
    void debounceFired();
    void requestCompletion(const TextFieldInfo& info, bool usePreEncoded, bool suppressDemandForward,
                           const QRectF& caretRect);
    bool revealHeldContinuation(const TextFieldInfo& info, const QRectF& caretRect);
    void regenerateNow(const TextFieldInfo& info, bool suppressDemandForward);
    // A regeneration the user did not cause (the window's context changed): the suggestion on
    // screen stays, and keeps the accept key, until a new result that passes every check replaces
    // it; nothing of the new output is drawn before then, and when none comes the old one stays.
    void regenerateBehindVisibleSuggestion(const TextFieldInfo& info);
    void demandReloadLanded(bool succeeded);
    void handleContextStateChange(const WindowContextSource::ContextStateChange& change);
    // The rest of handleContextStateChange, given the field as read (now or when it answered).
    void applyContextStateChange(const WindowContextSource::ContextStateChange& change, bool firstReadingOfWindow,
                                 const std::optional<TextFieldInfo>& info);

    // --- showing -----------------------------------------------------------------------------------
    // false: on screen; true: held or hidden style; none: skipped or failed (the caller cleans a
    // stale panel).
    std::optional<bool> showOverlay(const std::optional<QRectF>& textAreaBounds, const std::optional<FontInfo>& fontInfo,
                                    const QString& appName, const std::optional<QString>& bundleID,
                                    QRectF cursorBounds, std::optional<double> textLeftPadding, bool isElectron,
                                    bool isWebKit, const TextFieldInfo* requestedFor = nullptr);
    void showWordByWord(const QRectF& cursorBounds, const QString& text, const std::optional<QRectF>& textAreaBounds,
                        const std::optional<FontInfo>& fontInfo, const QString& appName,
                        std::optional<double> textLeftPadding, bool isElectron, bool isWebKit, bool isGecko,
                        bool isNonGeckoBrowser);
    bool holdForPauseCadenceSurface(const std::optional<QString>& bundleID, const QString& tag);
    static std::optional<QString> pauseCadenceHoldReason(TextModel::Confidence confidence, double sincePrintable,
                                                         double window);

    // --- field context and truth keeping -----------------------------------------------------------
    // The first cursorPosition characters (grapheme clusters) of the text, when both are present
    // and the caret lies inside the text.
    static std::optional<QString> textBeforeCaret(const TextFieldInfo& info);
    // The same, else the whole text, else "".
    static QString textBeforeCaretOrWhole(const TextFieldInfo& info);
    bool isTextAuthoritySurface(const std::optional<QString>& bundleID) const;
    // A text-authority surface only through the slow-surface latch.
    bool isPauseCadenceSurface(const std::optional<QString>& bundleID) const;
    std::optional<AutoCompleteContext> makeCompletionContext(const TextFieldInfo& info) const;
    void enrichCompletionContext(AutoCompleteContext& context, const TextFieldInfo& info);
    std::optional<QRectF> ghostCaretRect(const TextFieldInfo& info) const;
    std::optional<QRectF> typeThroughCaretRect(const TextFieldInfo& info);
    std::optional<QRectF> adjustedCaretRect(const std::optional<QRectF>& rect, const std::optional<QString>& bundleID);
    void setOverlayStyle(OverlayStyle style);
    std::optional<double> resolveTextLeftPadding(std::optional<double> padding, bool isElectron);
    static std::optional<double> groundTruthPadding(const QString& reason, const TextFieldInfo& info,
                                                    const std::optional<QRectF>& fallbackTextArea);
    void recordPaddingGroundTruth(const QString& reason, const TextFieldInfo& info);
    // The route types the text, which opens with a space the field may already end in.
    bool leadingSpaceMayRepeat(const QString& text) const;
    bool insertRouteTypesText() const;
    // The application an insertion goes to: the visible suggestion's, else the pending accept's,
    // else the last field's.
    std::optional<QString> insertionScopeBundleID() const;
    // The echo verdict of a text change: false for the echo of the system's own insertion, true
    // for ordinary typing, none when the field reported no text.
    std::optional<bool> fieldChangeEchoesTyping(double now, const std::optional<QString>& text,
                                                std::optional<qsizetype> caret);
    void updateObservedFieldTail(const TextFieldInfo& info);
    // The tail the field shows once `insertedText` landed after `tailBefore`.
    void predictObservedFieldTail(const QString& tailBefore, const QString& insertedText);
    void updateLastFieldState(const TextFieldInfo& info);

    // --- field mirror ------------------------------------------------------------------------------
    static std::optional<std::pair<QString, QString>> splitAtCaret(const std::optional<QString>& text,
                                                                    std::optional<qsizetype> caret);
    // Shows the mirror of the field with `ghost` in it; a blank ghost takes the mirror down (the
    // bubble shows only with a suggestion) and keeps the field's state for the next show.
    void showFieldMirror(const TextFieldInfo& info, const QString& ghost);
    // The field's caret for placing the bubble off its line: a caret box with no height is given
    // the height of a line in `face` (the field's, see fieldFace). A snapshot that could not place
    // it gives the line last placed in the field where the text says the caret is still on it or
    // on the next (KnownCaretLine).
    std::optional<QRectF> caretLine(const TextFieldInfo& info, const std::optional<QFont>& face);
    // The face the ghost draws the field's text in, as the glyph resolver reads the field's font
    // (an application's own mapping included); none when the field reports no font.
    std::optional<QFont> fieldFace(const TextFieldInfo& info);
    // Puts `ghost` into the mirror on screen, or raises the mirror with it over the field's last
    // state (or `requestedFor` where none is kept). False when nothing could be shown.
    bool showGhostInMirror(const QString& ghost, const TextFieldInfo* requestedFor);
    // The suggestion the mirror on screen shows, for a mirror that follows its field as it moves;
    // empty while no mirror is on screen.
    QString mirroredGhost() const;
    void handleBubbleTextChange(const TextFieldInfo& info);
    void scheduleFieldMirrorRequest(const TextFieldInfo& info);
    // Moves the mirror to where a read of the field, taken on the reader lane, finds it; when it
    // did not move and `retry`, it reads once more a moment later (the window may still be moving).
    void reanchorFieldMirror(bool retry);

    // --- learning (AppDelegateLearning*.cpp) --------------------------------------------------------
    // The application's provider, or none; it must outlive the controller or be replaced first.
    void setLearningProvider(LearningProviding* provider);
    void beginLearningSession(const TextFieldInfo& info, const std::optional<QString>& focusText);
    void learningTextChanged(const TextFieldInfo& info);
    // Ends the session with a reason ("focus-lost", "app-switch", "engine-stop" ...), capturing it
    // when learning is on for its application.
    void endLearningSession(const QString& reason);
    void refreshLearningVoice(const QString& reason);
    void applyLearningBlocks(AutoCompleteContext& context) const;
    bool tryRecall(const TextFieldInfo& info, bool hideFirst);
    void advanceRecall(const QString& typed, const QString& remaining);
    void recordLearningTypeThrough(const QString& typed);
    // The learned lexicon and its opted-out applications, passed on to the completion component.
    void pushLexicon(const QStringList& words);
    void pushLexiconOptOutApps(const QSet<QString>& bundleIDs);
    LearningHostSettings learningSettings;
    const std::optional<LearningSession>& learningSession() const { return m_learn.session; }
    const std::optional<CurrentRecall>& currentRecall() const { return m_learn.currentRecall; }
    const WriterVoiceBlock& learningVoice() const { return m_learn.voice; }
    const RecentContextBlock& learningRecent() const { return m_learn.recent; }
    bool isLearningIdleTimerArmed() const { return m_learn.idleTimer.isValid(); }

    // --- configuration the host pushes -------------------------------------------------------------
    QSet<QString> suppressedBundleIDs;
    QSet<QString> windowContextDisabledBundleIDs;
    QSet<QString> clipboardContextDisabledBundleIDs;
    QSet<QString> clipboardContextForceOnBundleIDs;
    bool continueAfterSentenceEnd = true;
    double effectiveDebounceDelayDefault = 0;
    double effectiveDebounceDelayMidWord = 0;
    // A keyboard tap is installed, so typed keystrokes are observed.
    bool eventTapInstalled = false;
    bool engineSuspended = false;
    // The host's completion-demand callback, called at most once per second.
    std::function<void()> onCompletionDemand;
    // The host's usage recorder.
    std::function<void(UsageEventKind, const QString&, const std::optional<QString>&, const QString&)> recordUsageSink;
    // Told the application whose suggestion is now on screen (none: nothing shown), after the tap
    // gate took it. The engine hands the desktop the keys the tap may take from here.
    std::function<void(const std::optional<QString>& bundleID)> onVisibleSuggestionChanged;

    // --- owned services and state the host and tests read ------------------------------------------
    SuggestionController& suggestionController() { return *m_suggestions; }
    TextModel& textModel() { return *m_textModel; }
    OverlayDecisionEngine& decisionEngine() { return m_decisionEngine; }
    GlyphProfileResolver& glyphResolver() { return m_glyphResolver; }
    // The key tap's receiver; it calls back into this controller, so stop the tap before the
    // controller goes.
    const std::shared_ptr<KeyHandlers>& keyHandlers() const { return m_keyHandlers; }
    std::uint64_t displayGenerationId() const { return m_displayGenerationId; }
    const std::optional<TextFieldInfo>& pendingShowInfo() const { return m_pendingShowInfo; }
    bool isDebounceArmed() const { return m_debounceTimer.isValid(); }
    // A held request on a pause-cadence surface will read the field again once the pause has come
    // (or that read is out).
    bool isPauseCadenceReleaseArmed() const { return m_pauseCadenceRelease.isValid() || m_pauseCadenceRead.out; }
    bool isFieldMirrorRequestArmed() const { return m_fieldMirrorRequestTimer.isValid(); }
    const std::optional<FieldMirrorRequestKey>& lastFieldMirrorRequestKey() const { return m_lastFieldMirrorRequestKey; }
    std::uint64_t completionRequestsAdmitted() const { return m_completionRequestsAdmitted; }
    const std::optional<QRectF>& lastCursorBounds() const { return m_lastCursorBounds; }
    const std::optional<QRectF>& lastWindowBounds() const { return m_lastWindowBounds; }
    bool lastIsFullScreen() const { return m_lastIsFullScreen; }
    const std::optional<QString>& lastObservedTextBefore() const { return m_lastObservedTextBefore; }
    bool isPostAcceptRetriggerPending() const { return m_pendingPostAcceptRetrigger.isValid(); }
    // A model reload begins: its landing requests a completion only when `arm` (a reload the
    // user's demand caused); any earlier arming is replaced.
    void armDemandReloadRetrigger(bool arm = true);
    bool isDemandReloadRetriggerArmed() const { return m_demandReloadArmed; }
    // The user default "SlowSurfaceSuppressionDisabled" as it was when the controller was made.
    bool latchAuthorityDisabled() const { return m_latchAuthorityDisabled; }
    std::int64_t backgroundRefreshLLMEvents() const { return m_backgroundRefreshLLMEvents; }

    // --- lifecycle steps the engine runs (AppDelegateLifecycle.cpp) --------------------------------
    // Another application became frontmost: forget the field, hide with appSwitch, back to inline.
    void resetForApplicationSwitch();
    // Live suspend: forget everything in flight and hide with engineSuspend; nothing is torn down.
    void quietForSuspend();
    // The services stopped: the typed truth, the shown caret and the slow latch are forgotten.
    void resetAfterServicesStopped();
    // Engine drain: no debounce and no demand-reload landing from here on.
    void prepareForShutdown();

    // --- zoom refresh (AppDelegateZoom.cpp) ----------------------------------------------------------
    // Equal for equal layouts; differs when the caret, text area, font size or padding moved.
    static QString zoomLayoutSignature(const TextFieldInfo& info);
    bool isZoomRefreshPending() const { return m_pendingZoomRefresh.isValid() || m_zoomRead.out; }
    double pendingZoomChordRatio() const { return m_pendingZoomChordRatio; }

private:
    struct RequestCapture;
    // What a read of the field handed to the reader lane must still find when it answers: no key or
    // pointer press and no focus change since it was asked.
    struct FieldReadStamp {
        std::optional<quint64> keystrokeSeq;
        std::uint64_t focusGeneration = 0;
    };
    FieldReadStamp fieldReadStamp() const { return {keystrokeSeq(), m_focusGeneration}; }
    bool fieldReadStillCurrent(const FieldReadStamp& asked) const
    {
        return asked.keystrokeSeq == keystrokeSeq() && asked.focusGeneration == m_focusGeneration;
    }
    // One purpose's read of the field on the reader lane: the id of the read whose answer is still
    // wanted, and whether it is out. drop() forgets it: its answer, when it comes, is not taken.
    struct LaneRead {
        std::uint64_t id = 0;
        bool out = false;
        void drop()
        {
            ++id;
            out = false;
        }
    };
    // Reads the field on the reader lane with the service's `read` (readCurrentTextFieldInfo and
    // the like), in place of any read `slot` has out. The answer is taken on the main thread while
    // this controller lives and `slot` still wants it: by `then` when no key, pointer press or
    // focus change came since it was asked, else by `stale` (dropped when none is given). An
    // answer within the wait budget comes before this returns; without the service `then` gets an
    // empty answer at once.
    template <class Answer>
    void readFieldThen(LaneRead& slot, void (AccessibilityService::*read)(std::function<void(Answer)>),
                       std::type_identity_t<std::function<void(Answer)>> then,
                       std::type_identity_t<std::function<void(Answer)>> stale = {})
    {
        slot.drop();
        if (!m_accessibility) {
            then(Answer{});
            return;
        }
        slot.out = true;
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        (m_accessibility->*read)([weak, &slot, id = slot.id, asked = fieldReadStamp(), then = std::move(then),
                                  stale = std::move(stale)](Answer answer) {
            const auto self = weak.lock();
            if (!self || slot.id != id)
                return;
            slot.out = false;
            if (self->fieldReadStillCurrent(asked))
                then(std::move(answer));
            else if (stale)
                stale(std::move(answer));
        });
    }
    // What was on screen when a regeneration behind it started; its result replaces only that.
    struct KeptSuggestion {
        QString text;
        std::optional<QString> anchor;
    };
    // `caretIsStandIn`: caretRect was not read with the snapshot's text (the last one drawn while
    // the read of the caret is out); the result never goes up there.
    void dispatchCompletion(const TextFieldInfo& info, bool usePreEncoded, bool suppressDemandForward,
                            const QRectF& caretRect, std::optional<KeptSuggestion> kept, bool caretIsStandIn = false);
    // The key tap took an accept press for the suggestion on screen and the main thread has not
    // run it yet (or ran it only just).
    bool acceptPressOnItsWay() const;
    // Where a regeneration's result will be shown: the ghost's caret, else the caret read now;
    // none when neither is usable.
    std::optional<QRectF> regenerationCaret(const TextFieldInfo& info);
    void wire();
    double now() const { return m_loop.now(); }
    bool isSuppressed(const std::optional<QString>& bundleID) const;
    bool inlinePanelVisible() const;
    bool bubblePanelVisible() const;
    bool isAnyPanelVisible() const { return inlinePanelVisible() || bubblePanelVisible(); }
    void hideImmediately(HideReason reason);
    // Hides a stale panel after a failed show and retires the suggestion.
    void cleanStaleGhost();
    void retireSuggestion();
    void forwardCompletionDemand();
    bool typingIsSettling() const;
    std::optional<quint64> keystrokeSeq() const;
    bool isSlowLatched() const;
    void setSlowSurfaceLatchedInGate(bool latched);
    void clearUnechoedTypingWindow();
    void noteDeliveredFieldIdentity(const TextFieldInfo& info);
    void retireStaleWordLanding();
    void overlayStyleDidChange(OverlayStyle previous);
    void resetZoomSession();
    void scheduleZoomSettleCheck();
    void checkZoomLayoutSettled();
    void zoomLayoutRead(std::optional<TextFieldInfo> info);
    // A settle check's read (`what`) answered after a key or a focus change: the next check reads again.
    void zoomReadWasStale(const QString& what);
    void finishZoomRefresh(const QString& reason);
    // Corrects the cached paddings for the zoom; true when the field's padding is to be read anew
    // (then info's is left as it was read).
    bool applyZoomToPaddings(TextFieldInfo& info);
    void zoomPaddingRead(TextFieldInfo info, std::optional<double> padding);
    void zoomLayoutSettled(const TextFieldInfo& info);
    void clearSnapshotCaches();
    bool handleTypeThroughTextChange(const TextFieldInfo& info, bool visible);
    void repaintSuggestionAtCaret(const QString& text, const TextFieldInfo& info);
    void handlePartialResult(const std::shared_ptr<RequestCapture>& capture, const QString& text);
    void handleFinalResult(const std::shared_ptr<RequestCapture>& capture, const std::optional<QString>& text,
                           const std::optional<QString>& reason);
    void handleAbstention(bool partialShown, const QString& contextTextBefore, const std::optional<QString>& reason);
    // The rebased (text, anchor) of a result, or none when the typed truth or the field dropped it.
    std::optional<std::pair<QString, QString>> reconcileResult(const QString& text, const QString& anchor) const;
    // The caret a result is shown at: a fresh read, or the snapshot's own caret while the result
    // continues the snapshot's text (shownAnchor); none while neither is at hand.
    std::optional<QRectF> resultCaret(const RequestCapture& capture, const QString& shownAnchor);
    // A result with no caret for the text it continues (`anchor`): it waits, a bounded time, for a
    // caret read of that text (the one under way, else one asked for), and nothing of older text
    // stays on screen meanwhile. See ResultCaretWait.
    void awaitCaretFor(const std::shared_ptr<RequestCapture>& capture, const QString& anchor);
    // Shows the result waiting for its caret at a late answer; false when none waits. A waiting
    // result the answer cannot place is placed by a read of the field instead.
    bool showResultAwaitingCaret(const QRectF& caret);
    // The wait's bound passed: a read that ended without an answer is asked once more, else the
    // field is read whole to place the result.
    void resultCaretDeadlineFired();
    void placeAwaitedResultByFieldRead();
    void awaitedResultFieldRead(std::uint64_t serial, const std::optional<TextFieldInfo>& info);
    // The waiting result at `caret`, or none when it is no longer the suggestion of the field as
    // it is (a key since, another field, a suppression): the wait ends either way.
    std::shared_ptr<RequestCapture> takeAwaitedResult();
    void showAwaitedResultAt(const std::shared_ptr<RequestCapture>& capture, const QRectF& caret);
    void cancelResultCaretWait();
    void forgetGlyphSizeHistory();
    void armDebounce(double delay);
    // A held show is taken up again once the pause it waits for has come: the field is read again
    // (a read that matches the typed record confirms it) and the pause is treated as the
    // debounce's. A few tries per typed burst; the next keystroke starts over.
    void armPauseCadenceRelease();
    void pauseCadenceReleaseFired();
    bool pauseCadenceReleaseMayRun() const;
    void pauseCadenceReadAnswered(double keystrokeAt, std::optional<TextFieldInfo> fresh);
    void runContextRetrigger(ContextRetriggerSource source, std::uint64_t generation, int attempt);
    // The retrigger's decision on the field as read.
    void retriggerWith(ContextRetriggerSource source, const std::optional<TextFieldInfo>& info);
    void refreshPendingPreEncode(const TextFieldInfo& info);
    void fieldMirrorRequestFired(std::uint64_t generation);
    void scheduleBurstSettleRepaint(int attempt);
    void burstSettleRepaintFired(int attempt);
    void burstSettleRead(int attempt, std::optional<TextFieldInfo> info);
    // `current`: no key or focus change came since the read was asked.
    void reanchorRead(bool retry, bool current, std::optional<TextFieldInfo> info);
    // The field's caret read now; nothing when unreadable or when the read has not answered in
    // time. Then whatever is placed meanwhile with another caret is re-placed when the late answer
    // comes (lateCaretAnswered).
    std::optional<std::pair<QRectF, CursorBoundsSource>> freshCaret();
    void lateCaretAnswered(const QRectF& caret, CursorBoundsSource source);
    // Places the ghost again where the field is after its window moved; drops it when the field
    // could not be read there.
    void placeAfterMove(const AccessibilityService::FocusedPlacement& place);
    // A padding read that answered after the show which asked for it: the ghost still up moves by it.
    void latePaddingAnswered(double padding);
    void insertAcceptedText(const QString& text, SuggestionController::InsertDone done);
    // The inline panel's show: false when placed, none when refused (the state records shown).
    // A ghost too long for a one-line field's line: drawn in the bubble (auto mode) or not at all.
    // A ghost too long for a one-line field goes to the bubble, over the field as read now (on the
    // reader lane: an answer within its budget is shown at once, a later one when it comes, the
    // call then answering true) or, when that read fails, as `requestedFor` saw it.
    std::optional<bool> showUnfitGhost(const QString& suggestion, const TextFieldInfo* requestedFor);
    std::optional<bool> presentUnfitGhost(const QString& suggestion, const std::optional<TextFieldInfo>& info);
    std::optional<bool> showInline(const QString& suggestion, const ResolvedGlyphs& glyphs, const QRectF& cursor,
                                   const std::optional<QRectF>& textAreaBounds, const QString& appName, bool isElectron,
                                   std::optional<double> detectedPadding, const TextFieldInfo* requestedFor = nullptr);

    // Learning.
    void dropLearningSession(const QString& reason);
    SessionCaptureOutcome finishLearningSession(const QString& text, double endedAt, const QString& reason);
    void armLearningIdleTimer(double delay);
    void learningIdleTimerFired();
    void checkpointIdleLearningSession();
    bool learningGatePasses() const;
    LearningProviding* recallProvider();
    bool isCurrentRecallSuggestion(const QString& text, const QString& fallback) const;
    std::optional<QString> settleCurrentRecall(const QString& prefix);
    bool showRecall(const QString& remainder, const QString& anchor, const TextFieldInfo& info, bool hideFirst);
    void recordLearningEvent(LearningEventKind kind, const std::optional<QString>& textBefore,
                             const std::optional<QString>& textInserted, const std::optional<QString>& suggestion,
                             std::optional<std::int64_t> phraseID);
    double learningDate() const;

    base::MainLoop& m_loop;
    std::shared_ptr<TapGate> m_tapGate;
    std::unique_ptr<CompletionSource> m_completion;
    PresentationCoordinator& m_coordinator;
    AppPaddingStore& m_paddingStore;
    OverlayManager* m_inline;
    NullFieldMirrorSink m_nullMirror;
    FieldMirrorSink& m_mirror;
    // The focused field's state as the mirror last followed it, shown or not; none after the focus
    // moved to another field or was lost.
    std::optional<TextFieldInfo> m_mirrorFieldInfo;
    NullWindowContextSource m_nullWindowContext;
    WindowContextSource& m_windowContext;
    TypedInsertion* m_typed;
    ClipboardContextService* m_clipboard;
    const platform::Workspace* m_workspace;
    ManualAccessibilityEnabler* m_enabler;
    platform::KeySynthesis* m_keys;
    AccessibilityService* m_accessibility = nullptr;

    std::unique_ptr<SuggestionController> m_suggestions;
    std::unique_ptr<TextModel> m_textModel;
    OverlayDecisionEngine m_decisionEngine;
    GlyphProfileResolver m_glyphResolver;
    bubble::KnownCaretLine m_knownCaretLine;
    std::shared_ptr<KeyHandlers> m_keyHandlers;
    const bool m_latchAuthorityDisabled;

    // Field state.
    bool m_hasActiveTextField = false;
    OverlayStyle m_overlayStyle = OverlayStyle::inline_;
    std::uint64_t m_displayGenerationId = 0;
    std::optional<QRectF> m_lastCursorBounds, m_lastTextAreaBounds, m_lastWindowBounds;
    // The last fresh caret asked for has not answered yet.
    bool m_caretAnswerOwed = false;
    // A result that waits for a caret read with the text it continues, one at a time. A wait
    // always ends: at the caret read's answer, or at its bound (`deadline`, one more read asked
    // when the one owed ended without answering), then at a full read of the field, which places
    // the result at its caret when read with the result's text, else in the bubble.
    struct ResultCaretWait {
        enum class State { idle, awaitingCaret, awaitingField };
        State state = State::idle;
        std::shared_ptr<RequestCapture> capture;
        QString anchor;        // the text before the caret the result continues
        bool askedAgain = false; // the one more caret read was asked
        base::Timer deadline;
        std::uint64_t serial = 0; // tells this wait's field read from an earlier wait's
    };
    ResultCaretWait m_resultCaretWait;
    bool m_lastIsFullScreen = false;
    bool m_lastFieldIsOneLine = false; // the focused field holds a single line (a text field, not an area)
    std::optional<QString> m_lastAppName, m_lastBundleID;
    std::optional<double> m_lastTextLeftPadding;
    std::optional<QString> m_visibleSuggestionBundleID;
    std::optional<LogicalFieldIdentity> m_visibleSuggestionFieldIdentity;
    std::optional<LogicalFieldIdentity> m_lastDeliveredFieldIdentity;
    double m_lastTypingTimestamp = 0;
    std::optional<QString> m_lastObservedTextBefore;
    // After the user dismissed a suggestion: the input sequence number and the field's text before
    // the caret at that moment. While both still hold, nothing is requested or shown, whatever
    // notifications the application sends on its own. A read that started before the dismissal
    // shows the field as the user left it (text typed just before the dismissal whose read answers
    // after it): it never ends the hold, and the newest such read is the text the hold keeps.
    struct DismissalHold {
        std::uint64_t inputSeq = 0;
        std::optional<QString> bundleID;
        std::optional<QString> textBefore;
        double at = 0;                       // monotonic seconds of the dismissal
        std::optional<double> textBeforeReadAt; // when the read that gave textBefore started
    };
    std::optional<DismissalHold> m_dismissalHold;
    // True while the dismissal hold stands for this snapshot of the field; ends it otherwise.
    bool heldByDismissal(const TextFieldInfo& info);
    QString m_lastObservedFieldTail;
    bool m_observedFieldTailIsPredicted = false;
    std::optional<quint64> m_lastObservedFieldTailReadStartSeq;
    bool m_lastResolvedInsertRouteTypes = false;
    std::optional<double> m_lastDemandForwardAt;

    // Pending work.
    base::Timer m_debounceTimer;
    std::optional<TextFieldInfo> m_pendingShowInfo;
    base::Timer m_fieldMirrorRequestTimer;
    std::optional<TextFieldInfo> m_pendingFieldMirrorRequestInfo;
    std::optional<std::uint64_t> m_fieldMirrorRequestGeneration;
    std::optional<FieldMirrorRequestKey> m_lastFieldMirrorRequestKey;
    base::Timer m_pendingPostAcceptRetrigger;
    base::Timer m_pauseCadenceRelease;
    int m_pauseCadenceReleaseTries = 0;
    double m_pauseCadenceReleaseKeystrokeAt = -1;
    // The release's read of the field.
    LaneRead m_pauseCadenceRead;
    base::Timer m_pendingMirrorReanchorRetry;
    base::Timer m_pendingBurstSettleRepaint;
    // Counts focus changes and losses: a read asked before one answers for another field.
    std::uint64_t m_focusGeneration = 0;
    // The mirror's reads of the field (a burst's repaint, a re-anchoring), the zoom session's, a
    // show's read of the padding and the re-placing read after the window moved.
    LaneRead m_burstSettleRead;
    LaneRead m_reanchorRead;
    LaneRead m_zoomRead;
    LaneRead m_paddingRead;
    LaneRead m_placeRead;
    LaneRead m_truthProbeRead;
    base::Timer m_pendingZoomRefresh;
    std::optional<QString> m_pendingZoomRefreshSignature;
    int m_pendingZoomRefreshSettleChecks = 0;
    double m_pendingZoomChordRatio = 1.0;
    bool m_pendingZoomChordIsReset = false;
    std::optional<QString> m_pendingZoomChordAppName;
    bool m_demandReloadArmed = false;
    std::uint64_t m_completionRequestsAdmitted = 0;
    std::uint64_t m_completionRequestsAdmittedAtDemandReload = 0;
    double m_lastContextRefreshActionAt = -1e9;
    // The window (process and title) of the last context change the coordinator reported.
    std::optional<std::pair<qint32, std::optional<QString>>> m_lastContextWindow;
    std::int64_t m_backgroundRefreshLLMEvents = 0;
    LearningControllerState m_learn;
};

} // namespace qb::core
