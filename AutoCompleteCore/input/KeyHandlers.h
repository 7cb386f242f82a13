#pragma once
// The main-thread side of the key tap: accept-all and accept-word with their stale-press, cover and
// stale-ghost guards, dismiss, Return with a ghost, mouse down, and the keystrokes that feed
// type-through and the typed-text model. Built over KeyHandlerHost, the narrow slice of the engine
// controller these handlers read and drive, so the handlers stand on their own.
//
// Main thread only; the tap gate is touched in short sections under its lock.
#include "AutoCompleteCore/accessibility/AccessibilityService.h"
#include "AutoCompleteCore/engine/SuggestionController.h"
#include "AutoCompleteCore/input/KeyTapReceiver.h"
#include "AutoCompleteCore/input/KeyboardWait.h"
#include "AutoCompleteCore/input/TapGate.h"
#include "AutoCompleteCore/input/TextModel.h"
#include "AutoCompleteCore/models/OverlayStyle.h"
#include "AutoCompleteCore/usage/UsageEventKind.h"
#include "Base/runtime/MainLoop.h"
#include "Platform/Workspace.h"

#include <QRectF>
#include <QSet>

#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace qb::platform {
class KeySynthesis;
}

namespace qb::core {

// What the next text change must recognise as the echo of the system's own insertion.
struct InsertEchoSignature {
    struct Armed {
        QString payload;
        QString anchorTail;
        double at = 0;
        int allowedTrailingRun = 0;
    };
    struct Retired {
        QString attributedText;
        double at = 0;
    };
    std::variant<Armed, Retired> value;
};

// The visible ghost window, for the cover test. Frame in global top-left points, like the window
// list; ghostHeight is the band from its top edge that holds the ghost (the first text line of the
// inline window, the whole bubble).
struct GhostWindowGeometry {
    qint64 windowNumber = 0;
    QRectF frame;
    double ghostHeight = 0;
};

using LogicalFieldIdentity = AccessibilityService::LogicalFieldIdentity;

class KeyHandlerHost {
public:
    virtual ~KeyHandlerHost() = default;
    virtual bool isTextAuthoritySurface() const = 0;
    // The focused field is a text authority through the accessibility service's slow-surface latch
    // (inline style, latch authority not switched off): the tap records its keys.
    virtual bool slowSurfaceLatchInForce() const { return false; }
    virtual bool hasActiveTextField() const = 0;
    virtual OverlayStyle overlayStyle() const = 0;
    virtual std::optional<QString> lastBundleID() const = 0;
    virtual std::optional<QString> lastAppName() const = 0;
    virtual std::optional<QString> visibleSuggestionBundleID() const = 0;
    virtual std::optional<LogicalFieldIdentity> visibleSuggestionFieldIdentity() const = 0;
    // Last 16 characters of the text before the caret as last observed.
    virtual QString lastObservedFieldTail() const = 0;
    virtual bool observedFieldTailIsPredicted() const { return false; }
    virtual void clearPredictedFieldTail() {}
    // The inline ghost window is visible, else the bubble window.
    virtual bool isGhostVisible() const = 0;
    virtual std::optional<GhostWindowGeometry> visibleGhostWindow() const = 0;
    // Hides at once: inline immediately, bubble without animation, visible-suggestion bundle
    // cleared, presentation state hidden with the reason.
    virtual void hideNow(HideReason reason) = 0;
    virtual void cancelPendingWork() = 0;
    virtual void schedulePostAcceptRetrigger(const QString& acceptedText) = 0;
    virtual void cancelPostAcceptRetrigger() = 0;
    // Paced typed insertions: cancel them; true when one was in flight.
    virtual bool cancelTypedInsertions() = 0;
    virtual void recordLearningAccept(bool isWordAccept, const QString& inserted, const std::optional<QString>& anchor,
                                      const QString& suggestion) = 0;
    virtual void recordLearningDismiss(const QString& suggestion, const std::optional<QString>& anchor) = 0;
    // The host's usage sink; does nothing when none is installed.
    virtual void recordUsage(UsageEventKind kind, const QString& text, const std::optional<QString>& bundleID,
                             const std::optional<QString>& appName) = 0;
    virtual void countAcceptedMetric() {}
    virtual void countDismissedMetric() {}
    // The user dismissed the suggestion: none comes back into the field until the user's own input
    // (a key, a pointer press) or the field's text before the caret says something changed.
    virtual void holdDismissalUntilUserInput() {}
    // The presentation coordinator forgets the last shown caret and its implausible-caret streak.
    virtual void forgetShownCaret() {}
    virtual void handleZoomShortcut(std::int64_t keyCode) { (void)keyCode; }
    virtual void noteFieldMirrorKeystroke() {}
};

class KeyHandlers final : public KeyTapReceiver {
public:
    struct AcceptScope {
        std::optional<QString> bundleID;
        std::optional<quint64> seqAtPress;
        std::optional<LogicalFieldIdentity> fieldIdentity;
    };

    static constexpr double kCoverThreshold = 0.5;
    static constexpr double kFullScreenWindowShare = 0.85;

    // `keys` hands a taken press back to the application when it will not be acted on (see
    // handBack); without it such a press can only be logged.
    KeyHandlers(KeyHandlerHost& host, std::shared_ptr<TapGate> gate, SuggestionController& suggestions, TextModel& textModel,
                base::MainLoop& loop, const platform::Workspace* workspace, QSet<QString> typedUnicodeBundleIDs,
                platform::KeySynthesis* keys = nullptr);

    // KeyTapReceiver
    void handleZoomShortcut(std::int64_t keyCode) override { m_host.handleZoomShortcut(keyCode); }
    void handleAcceptAll(std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress) override;
    void handleAcceptWord(std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress) override;
    void handleDismiss() override;
    void handleReturnWithOverlay(bool typedBurstWasActive) override;
    void handleTypedKeystroke(const TypedKeystroke& keystroke) override;
    void handleMouseDown() override;
    void noteFieldMirrorKeystroke() override { m_host.noteFieldMirrorKeystroke(); }

    void abortTypedBurst();
    void recordTypedKeystroke(std::int64_t keyCode, std::uint64_t flags, const std::optional<QString>& text, std::uint64_t seq);

    // The guards, in the order the accept handlers run them; true drops the press.
    bool isStaleAcceptPress(std::uint64_t seqAtPress, const QString& label);
    bool isGhostCoveredByOtherWindow();
    bool retireStaleGhostBeforeAccept();

    // Cover-test geometry: a description's rectangle when it may count as covering, else none.
    static std::optional<QRectF> coveringWindowRect(const platform::WindowInfo& window, int ownPid, int screenSaverLevel,
                                                    double screenArea);
    static double maxCoveredFraction(const QRectF& ghost, const std::vector<QRectF>& covering);

    // Presses taken and not yet decided (acted on, handed back or dropped).
    std::size_t queuedAcceptCount() const { return m_queuedAccepts.size(); }

    // The scope of the accept in progress; the engine controller's insertion hands it to the guard.
    const AcceptScope& pendingAcceptScope() const { return m_scope; }
    std::optional<quint64> pendingWordAcceptSeqAtPress;
    std::optional<InsertEchoSignature> lastInsertEchoSignature;

private:
    enum class AcceptKind { all, word };
    // An accept press taken while the previous accept was still on its way, in the order taken.
    struct QueuedAccept {
        AcceptKind kind;
        std::int64_t keyCode;
        std::uint64_t flags;
        std::uint64_t seqAtPress;
        double takenAt;
        // The application that had the focus at the press; only it may receive the press back.
        std::optional<int> pid;
        // Settled: not acted on, it goes back to the application (waiting for the keyboard).
        bool handingBack = false;
        // The keyboard wait for it answered that the taps kept the keyboard grabbed.
        bool keyboardStayedBusy = false;
    };

    void handleAccept(AcceptKind kind, std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress);
    // True when the press was acted on: an insertion started, whatever its outcome. False when
    // nothing was accepted (a guard turned the press away before anything reached the
    // application, or nothing showed to accept).
    bool acceptNow(AcceptKind kind, std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress);
    void runQueuedAccepts();
    // Every waiting press goes back to the application, in its turn (after the insertion in
    // flight has ended), instead of acting.
    void handBackQueuedAccepts(const char* why);
    // Posts a press that will not be acted on to the application it was taken from, as pressed.
    // False while the keyboard is busy (the taps deciding on a press) and it should be tried again.
    bool handBack(QueuedAccept& press);
    void scheduleQueuedAccepts();
    void retireGhost();
    void invalidateIfAuthority(const QString& reason);

    KeyHandlerHost& m_host;
    std::shared_ptr<TapGate> m_gate;
    SuggestionController& m_suggestions;
    TextModel& m_textModel;
    base::MainLoop& m_loop;
    const platform::Workspace* m_workspace;
    QSet<QString> m_typedUnicode;
    platform::KeySynthesis* m_keys;
    AcceptScope m_scope;

    // Each waiting press is taken up once the controller is ready for it: it acts on what shows
    // then, or, with nothing to accept, goes back to the application. Every press is decided
    // within kQueuedAcceptBound of being taken, so a key never reaches the application long after
    // the user pressed it: at the bound, one still behind an insertion whose keys may be going out
    // is dropped (going back then could land inside the inserted text), and one whose insertion
    // has landed goes back. A press the user has typed past (a later key or click reached the
    // application) is dropped whenever its turn comes: neither acting on it nor handing it back
    // could keep the user's keys in order. Held-key repeats are presses like any other. A press
    // going back reaches only the application it was taken from (see handBack). The timer runs
    // only while one waits.
    static constexpr double kQueuedAcceptPoll = 0.02;
    static constexpr double kQueuedAcceptBound = 1.0;
    // True (and logged) when the user typed past the press: it is to be dropped.
    bool typedPast(const QueuedAccept& press) const;
    std::deque<QueuedAccept> m_queuedAccepts;
    // Set by acceptNow: the press repeats the last accept's key within the cooldown (a held key).
    bool m_pressRepeatedAnAccept = false;
    base::Timer m_queueTimer;
    KeyboardWait::Waiting m_handBackKeyboard; // a press going back waits for the keyboard
};

} // namespace qb::core
