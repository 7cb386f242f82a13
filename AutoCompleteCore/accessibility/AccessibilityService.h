#pragma once
// The engine's eye on other applications: follows the keyboard focus of the frontmost
// application through an accessibility observer (six notifications) and a 0.25 s poll, decides
// what happened to the focused text field (a new field, a text or caret change, the field moved,
// the window moved or scrolled, focus left) and tells its delegate. It keeps a logical identity
// of fields that survives element churn, holds a focus loss back for a grace period while the
// field may come back, stamps every snapshot with the keystroke sequence at its start, latches
// fields whose cheap reads stay slow, and is the last gate before accepted text is inserted.
//
// Main thread only. Every element it hands to a read carries a 0.5 s messaging timeout, which
// bounds how long another application (or this process's own window, which is never read) can
// block a read. The poll's look at the focused element, and the look a focus change asks for, can
// run off the main thread (Environment::runLook): the main thread then decides on the answer when
// it is posted back and never waits for the application. So can the watcher's snapshots of the
// field (a look's, a change notification's) and the caret read: the main thread waits for them at
// most Environment::readWaitBudget (Environment::runRead), and an answer that takes longer is taken up when it is posted
// back (a slow answer is "not yet", never "no field"). The delegate is held weakly and called only
// while alive. The interfaces in Environment must outlive the service.
#include "AutoCompleteCore/accessibility/AppPaddingStore.h"
#include "AutoCompleteCore/accessibility/AttributeReader.h"
#include "AutoCompleteCore/accessibility/CursorBoundsReader.h"
#include "AutoCompleteCore/accessibility/EndOfLineDetector.h"
#include "AutoCompleteCore/accessibility/FontInfoExtractor.h"
#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"
#include "AutoCompleteCore/accessibility/PaddingReader.h"
#include "AutoCompleteCore/accessibility/TextFieldInfoBuilder.h"
#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "Base/runtime/MainLoop.h"
#include "Platform/Accessibility.h"
#include "Platform/AccessibilityBatching.h"
#include "Platform/Workspace.h"

#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qb::core {

// What the watcher tells the engine controller. All calls on the main thread.
class AccessibilityServiceDelegate {
public:
    virtual ~AccessibilityServiceDelegate() = default;
    virtual void focusChanged(const TextFieldInfo& info) = 0;
    // Text, caret, selection or end-of-line changed.
    virtual void textChanged(const TextFieldInfo& info) = 0;
    // Only the field's position changed.
    virtual void fieldGeometryMoved(const TextFieldInfo& info) = 0;
    virtual void focusLost() = 0;
    // The window moved or resized, or the field scrolled.
    virtual void positionInvalidated() = 0;
    virtual void cancelTypedBurstOnFocusChange() = 0;
    virtual void handleSlowSurfaceLatch() = 0;
};

class AccessibilityService {
public:
    struct Environment {
        platform::Accessibility& accessibility;
        const platform::Workspace& workspace;
        platform::Pasteboard& pasteboard;
        platform::KeySynthesis& keys;
        const platform::FontCatalog& fonts;
        const platform::TextMeasurer& measurer;
        AppPaddingStore& paddingStore;
        ManualAccessibilityEnabler& enabler;
        TypedInsertion& typed;
        base::MainLoop& loop;
        // Value and selection notifications wait while typed bursts are in flight.
        bool quiesceBurstReads = false;
        // Where a look's reads run (which element holds the focus, its role, whether it is
        // secure, and the poll's fingerprint of the field): the job is handed over whole and posts
        // its answer back to the main loop. Any thread may run it; the accessibility interface
        // must then take calls from that thread. Empty: on the main thread, in place.
        std::function<void(std::function<void()>)> runLook;
        // Where the snapshots of the watched field and the caret read run (the reader lane), in
        // the order handed over; the same contract as runLook. Empty: in place.
        std::function<void(std::function<void()>)> runRead;
        // How long the main thread waits for reads handed to runRead before it goes on and takes
        // their answers up when they are posted back: one budget for all the reads from one run of
        // the main loop's timers to the next (a notification's snapshot, then the caret, wait no
        // longer together, nor do turns that follow each other through posted calls alone).
        double readWaitBudget = 0.015;
    };
    // "QUILLBOLT_QUIESCE_BURST_READS" equal to "1".
    static bool quiesceBurstReadsFromEnvironment();

    // A field's identity that survives element churn: only fields with a DOM identifier, a
    // frame and text have one.
    struct LogicalFieldIdentity {
        qint32 pid = 0;
        QString role;
        QString domIdentifier;
        double textAreaX = 0;
        double textAreaY = 0;
        double textAreaWidth = 0;
        size_t textHash = 0; // process-local
        qsizetype textLength = 0;
        std::optional<qsizetype> cursorPosition;

        static std::optional<LogicalFieldIdentity> from(const TextFieldInfo& info);
        static bool isSameLogicalField(const std::optional<LogicalFieldIdentity>& earlier,
                                       const std::optional<LogicalFieldIdentity>& later);
        friend bool operator==(const LogicalFieldIdentity&, const LogicalFieldIdentity&) = default;
    };

    // A field without a DOM identifier (every field outside a web page) has no logical identity.
    // What its application keeps stable across its own focus events stands in for one: the
    // process, the role, the parent element, and the text and caret where the field was last seen.
    // A new element that continues the trace is the same field (its application re-created the
    // accessible object); an element the platform calls equal always is.
    struct NativeFieldTrace {
        qint32 pid = 0;
        QString role;
        std::optional<platform::AccessibilityElement> parent; // absent when unreadable
        size_t textHash = 0;                                 // process-local
        std::optional<qsizetype> cursorPosition;

        static NativeFieldTrace from(const TextFieldInfo& info, std::optional<platform::AccessibilityElement> parent);
        // Same process, role and (readable) parent, same text and same caret.
        static bool continues(const std::optional<NativeFieldTrace>& earlier, const std::optional<NativeFieldTrace>& later);
    };

    // The poll's cheap change detector.
    struct PollFingerprint {
        qint64 cursorLocation = 0;
        qint64 cursorLength = 0;
        qint64 characterCount = -1;
        std::vector<qint64> fieldFrame; // x, y, width, height rounded; empty when unreadable
        friend bool operator==(const PollFingerprint&, const PollFingerprint&) = default;
    };

    // The field that would receive an insertion.
    struct DivergenceTarget {
        std::optional<qint32> pid; // absent when unreadable or element-blind
        QString role;
        AttributeEvidence<QString> domIdentifier = AttributeEvidence<QString>::unreadable();
        std::optional<QRectF> bounds;
        static bool diverges(const std::optional<LogicalFieldIdentity>& expected, const std::optional<DivergenceTarget>& target);
    };

    static constexpr double pollInterval = 0.25;
    // While no key or pointer press has reached the taps for quietAfter seconds, the user can have
    // moved neither the focus nor the text, and what an application changes by itself it
    // announces: the poll's timer is then re-armed to look every quietPollInterval seconds (a
    // tick passed over would still wake the process), and at full pace again from the first press
    // (told through wakeOnNextInput) or the first change the application announces. An
    // application's answer to a press (its text, its caret, a list it opens) comes within a moment
    // of it, a little later on a loaded machine; the full pace after the last press covers that,
    // and no more: each second of it costs an idle program as much as twenty at quiet pace.
    static constexpr double quietAfter = 4.0;
    static constexpr double quietPollInterval = 5.0;
    static constexpr double messagingTimeout = 0.5;
    static constexpr double focusLossGrace = 3.0;
    static constexpr double focusLossEvidenceCap = 12.0;
    static constexpr double slowFullRead = 0.12;
    static constexpr double slowIncrementalRead = 0.045;
    static constexpr int latchStreak = 3;

    explicit AccessibilityService(Environment environment);
    ~AccessibilityService();
    AccessibilityService(const AccessibilityService&) = delete;
    AccessibilityService& operator=(const AccessibilityService&) = delete;

    std::weak_ptr<AccessibilityServiceDelegate> delegate;
    // The tap gate's keystroke sequence; nothing when unknown.
    std::function<std::optional<quint64>()> tapSeqProvider = [] { return std::optional<quint64>(); };
    // Has the taps call the function once, on their own thread, at the next key or pointer press;
    // nothing when there are no taps (the quiet poll then notices a press at its next look).
    std::function<void(std::function<void()>)> wakeOnNextInput;
    // Told after each full read whether it was slow.
    std::function<void(bool)> echoChannelDegradedSink;
    // Told on the main loop of the caret a read answered after currentCursorBounds stopped
    // waiting for it, while that caret is still the field's: the same field is watched, no
    // keystroke has passed and the field's text and selection as last read are what they were
    // when the read was handed over. A read the field moved past is read once more, and that
    // answer told on the same terms.
    std::function<void(const std::pair<QRectF, CursorBoundsSource>&)> lateCaretSink;

    void start();
    void stop();
    // Lets no further read start on the reader lane, without waiting for one that runs; true when
    // none runs, so the service may go at once. For the service's end: it reads nothing after this.
    bool stopReading();
    void switchToApp(const platform::RunningApplication& app);
    // The element that holds the focus, read on the reader lane: nothing when no element holds it,
    // or when the read has not answered within the wait budget (its answer is not kept).
    std::optional<platform::AccessibilityElement> focusedElement();
    void checkFocusedElement(bool fromTimer);
    void handleNotification(const QString& name, const platform::AccessibilityElement& element);

    // Focus identity and grace.
    void handleFocusLoss(std::optional<bool> focusElsewhere);
    // Says in the debug log why no field of the observed application is watched.
    void noteNothingWatched(const QString& reason);
    // Whether an accept must wait: a focus loss is pending and not yet shown to be a blink. With
    // looks off the main thread it says so while a look it started is out, and reads nothing here.
    bool isFieldBlinkPending();
    void resetFieldTracking();
    // Reads the element's DOM identifier on the calling thread.
    std::optional<bool> secureFieldFocusEvidence(const platform::AccessibilityElement& element);
    std::optional<bool> probeFocusElsewhere();
    // Whether the tracked field itself reports holding the focus ("AXFocused").
    bool trackedFieldReportsFocus();
    static std::vector<qint64> pollFieldFrame(const std::optional<QRectF>& frame);

    // On-demand reads. currentTextFieldInfo reads on the main thread once the reader lane is idle.
    std::optional<TextFieldInfo> currentTextFieldInfo();
    // The same full read on the reader lane: `then` gets it before this returns when it answers
    // within readWaitBudget, else later from the loop while the service lives (nothing when no
    // eligible field holds the focus). The main thread never waits for the application longer.
    void readCurrentTextFieldInfo(std::function<void(std::optional<TextFieldInfo>)> then);
    // The focused field's caret, read on the reader lane: nothing when it has not answered within
    // the wait budget, or while an earlier read is still out (the caller keeps the caret it has;
    // the late answer goes to lateCaretSink).
    std::optional<std::pair<QRectF, CursorBoundsSource>> currentCursorBounds();
    // The text's left padding in the focused field, read on the reader lane: nothing when it has
    // not answered within the wait budget (its answer is not kept).
    std::optional<double> currentTextLeftPadding();
    // The same read, answered as readCurrentTextFieldInfo answers.
    void readCurrentTextLeftPadding(std::function<void(std::optional<double>)> then);
    // Where the focused element is now, for placing again what is drawn over it after its window
    // moved: the caret of the focused field and the element's frame, and with both its window's
    // frame and whether that window is full screen. Read on the reader lane, answered as
    // readCurrentTextFieldInfo answers.
    struct FocusedPlacement {
        std::optional<std::pair<QRectF, CursorBoundsSource>> caret;
        std::optional<QRectF> frame;
        std::optional<QRectF> windowFrame;
        bool fullScreen = false;
    };
    void readFocusedPlacement(std::function<void(FocusedPlacement)> then);

    // The insertion target guard: refuses unless process, application, keystroke sequence and
    // field still match what the suggestion was shown for, and the field is not secure. Its reads
    // of the focused element run on the reader lane, waited for at most readWaitBudget; an answer
    // that comes later decides then (meanwhile a second accept is refused as one in flight). When
    // the field's kind could not be read (an application busy for a moment, as after a paste),
    // the reads are made again a few times, a short wait apart on the main loop, before the field
    // counts as one whose kind is unknown. A refusal is delivered to `done`, once the reads
    // answered; otherwise as TextInserter::insertText.
    InsertionProgress insertText(const InsertionPayload& payload, const std::optional<QString>& shownBundleID,
                                 std::optional<quint64> seqAtPress, const std::optional<LogicalFieldIdentity>& expectedField,
                                 TextInserter::Completion done);

    // State the engine controller and tests read.
    bool slowSurfaceLatchedForFieldSession() const { return m_slowSurfaceLatched; }
    int observedPid() const { return m_observedPid; }
    const std::optional<QString>& currentBundleID() const { return m_currentBundleID; }
    const std::optional<LogicalFieldIdentity>& lastLogicalFieldIdentity() const { return m_lastLogicalFieldIdentity; }
    const std::optional<NativeFieldTrace>& lastNativeFieldTrace() const { return m_lastNativeFieldTrace; }
    bool hasCurrentTextField() const { return m_currentTextFieldElement.has_value(); }
    bool isFocusLossPending() const { return m_pendingFocusLossDelivery.isValid(); }
    double lastFullSnapshotDuration() const { return m_lastFullSnapshotDuration; }
    double smoothedReadLatency() const { return m_smoothedReadLatency; }
    TextInserter& textInserter() { return m_textInserter; }
    // Changes the builder after the reads handed to Environment::runRead before (in place without
    // a lane): the main thread does not wait for them.
    void updateTextFieldInfoBuilder(std::function<void(TextFieldInfoBuilder&)> change);

    // Whether a look handed to Environment::runLook has not answered yet.
    bool isLookPending() const { return m_lookState->load() != LookState::idle; }
    // Whether a snapshot of the watched field, or a caret read, handed to Environment::runRead
    // has not been taken up yet.
    bool isSnapshotPending() const { return m_snapshotPending; }
    bool isCaretReadPending() const { return m_caretReadPending; }
    // Whether the look of a focus loss's expiry, handed to Environment::runLook, has not answered.
    bool isExpiryLookPending() const { return m_expiryLookPending; }

private:
    struct Observed;
    // What one look at the focused element read, as checkFocusedElement reads it in order: the
    // element, its role, for a web area whether it is editable, for an eligible role whether it is
    // secure, and for the field already tracked, on a poll, its fingerprint.
    struct Look {
        std::optional<platform::AccessibilityElement> element;
        // No element because the application did not answer in time where its focus is (it is
        // busy), not because it named none: no evidence that the focus moved.
        bool unanswered = false;
        // No element, and the frontmost application is not on the accessibility bus at all.
        bool applicationOffBus = false;
        // No element: one of this program's own windows (settings, setup) has the focus, so the
        // watched field has lost it.
        bool ownWindowFocused = false;
        std::optional<QString> role;
        bool editableWebArea = false;
        bool secure = false;
        // A secure element's DOM identifier (inside: none when unreadable), read while a field is
        // tracked: what tells whether the focus left that field for it.
        std::optional<std::optional<QString>> secureDomIdentifier;
        bool fingerprintRead = false;
        std::optional<PollFingerprint> fingerprint; // none: the selection was unreadable
        // The poll found the tracked field with the fingerprint it had at the look's start: the
        // main thread would decide nothing on this look.
        bool unchanged = false;
    };
    // What a look needs from the main thread, taken when it starts.
    struct LookInputs {
        platform::AccessibilityElement systemWide;
        // Asked for the frontmost application only when the system-wide element names no focus:
        // that question goes to the window server, and a look that finds the focus needs no answer.
        const platform::Workspace* workspace = nullptr;
        int ownPid = 0;
        QSet<QString> textFieldRoles;
        std::optional<platform::AccessibilityElement> tracked; // the field tracked when it started
        std::optional<PollFingerprint> lastFingerprint;        // the poll's, when it started
        bool fromTimer = false;
    };
    LookInputs lookInputs(bool fromTimer) const;
    // The reads of one look; touches nothing of the service, so any thread may run it.
    static Look readLook(platform::Accessibility& ax, const AttributeReader& reader, const LookInputs& in);
    // `unanswered`, when given, tells whether the application asked last did not answer in time;
    // `offBus` whether the frontmost application, asked when no focus was found anywhere, is not on
    // the accessibility bus; `own` whether the focus is in one of this program's own windows (its
    // elements are never read, and never answered).
    static std::optional<platform::AccessibilityElement> focusedElement(platform::Accessibility& ax, const LookInputs& in,
                                                                       bool* unanswered = nullptr, bool* offBus = nullptr,
                                                                       bool* own = nullptr);
    // A look for the poll (fromTimer) or a focus change, off the main thread through runLook when
    // there is one. While one has not answered, a poll starts none; a focus change starts its own
    // once that one has answered, and the answer of the earlier one is dropped.
    void startLook(bool fromTimer);
    void finishLook(const Look& look, bool fromTimer, quint64 generation);
    // checkFocusedElement's decisions on what a look read.
    void decide(const Look& look, bool fromTimer);
    // A reading of the watched field whose text and caret both failed: it tells nothing new.
    bool answersNothingOfTrackedText(const TextFieldInfo& info) const;
    // The decisions that follow the snapshot of the element a look found.
    void decideOnSnapshot(const std::optional<TextFieldInfo>& info, const platform::AccessibilityElement& element,
                          bool sameElement, const std::optional<std::optional<platform::AccessibilityElement>>& parent);
    // A value or selection change's decisions on the snapshot of the watched field (with the
    // field's parent when the snapshot read it).
    void applyChangeSnapshot(const std::optional<TextFieldInfo>& info,
                             const std::optional<std::optional<platform::AccessibilityElement>>& parent);

    // What one snapshot read on the reader lane: the role when it was asked for (the read stops
    // when it is not a text field role), the snapshot with its timing, and the element's parent
    // when asked for (a field without a logical identity is traced by it).
    struct SnapshotRead {
        std::optional<QString> role;
        std::optional<TextFieldInfo> info;
        bool usedFullReads = false;
        double start = 0;
        double duration = 0;
        std::optional<std::optional<platform::AccessibilityElement>> parent;
    };
    // What waits for a snapshot that is out: the later of a change notification's read and a
    // look (a look decides everything a change would).
    enum class SnapshotRetry { none, change, look };
    // Reads a snapshot of element through the reader lane (role: known, or read first) and hands
    // it to `then` on the main thread: before this returns when it answers within the wait budget,
    // else when it is posted back, unless the field's state moved on meanwhile (the look
    // generation), when it is dropped and `retry` asked again. One at a time: while one is out
    // this reads nothing and notes `retry` for when it lands.
    void snapshotThen(const platform::AccessibilityElement& element, std::optional<QString> role, bool incremental,
                      bool wantParent, SnapshotRetry retry, std::function<void(SnapshotRead)> then);
    SnapshotRead readSnapshot(const platform::AccessibilityElement& element, std::optional<QString> role,
                              bool incremental, bool wantParent);
    // The main thread's bookkeeping of a snapshot read: its keystroke sequence and start, the
    // field's reading, and the slow-read measures (full or incremental).
    void takeSnapshot(SnapshotRead& read, const platform::AccessibilityElement& element, std::optional<quint64> seq);
    void runSnapshotRetry();

    // What the insertion guard reads of the focused element.
    struct InsertionTargetRead {
        std::optional<platform::AccessibilityElement> focused;
        std::optional<QString> role;
        AttributeEvidence<QString> domIdentifier = AttributeEvidence<QString>::unreadable();
        bool secure = false;
        bool kindUnread = false; // `secure` only because the field's kind could not be read
        std::optional<QRectF> frame; // read only when a shown field is to be matched
    };
    // How often, and how far apart, the guard reads a field whose kind could not be read again.
    static constexpr int kKindRereads = 3;
    static constexpr double kKindRereadWait = 0.25;
    // The guard's reads on the reader lane, then its decision; `rereads`: how many more times a
    // field whose kind could not be read is read again before the accept is refused.
    InsertionProgress readAndGuard(const InsertionPayload& payload, const std::optional<QString>& shownBundleID,
                                   std::optional<quint64> seqAtPress, const std::optional<LogicalFieldIdentity>& expectedField,
                                   TextInserter::Completion done, int rereads);
    // The guard's decision on what it read, then the insertion.
    InsertionProgress guardAndInsert(const InsertionPayload& payload, const std::optional<QString>& shownBundleID,
                                     std::optional<quint64> seqAtPress, const std::optional<LogicalFieldIdentity>& expectedField,
                                     const InsertionTargetRead& target, TextInserter::Completion done);

    // The reader lane: Environment::runRead when there is one. The builder and its readers are
    // used by one thread at a time: jobs on the lane, or the main thread once the lane is idle.
    struct ReaderLane;
    void openReaderLane();
    // Lets no further job start and waits for the one running: the service's end.
    void closeReaderLane();
    // Runs `read` on the lane and waits for it at most what is left of this turn's
    // readWaitBudget; its answer, or nothing when it has not come (then `late` gets it on the
    // main loop while the service lives). In place without a lane.
    template <class T>
    std::optional<T> readBounded(std::function<T()> read, std::function<void(T)> late);
    // What is left of readWaitBudget until the main loop next runs its timers, when it is whole
    // again: the loop's posted calls alone never give it back.
    double turnWaitBudget();
    double m_turnWaited = 0;
    base::Timer m_turnWaitReset;
    // Runs fn on the lane after what was handed to it before (in place without a lane).
    void onReaders(std::function<void()> fn);
    // The same for a job that uses no reader of the service's (the insertion's reads): the main
    // thread's own reads do not wait for it.
    void onLane(std::function<void()> fn);
    // Waits until nothing handed to the lane is queued or running.
    void waitForReaders() const;
    // The text's left padding in `element`, when it is an eligible field.
    std::optional<double> textLeftPaddingOf(const std::optional<platform::AccessibilityElement>& element);
    // The caret of the element that holds the focus; `readFrom`, when given, gets that element.
    // Runs on the reader lane: `appName` (the application's, for the timing line) is taken on the
    // main thread.
    std::optional<std::pair<QRectF, CursorBoundsSource>> readCursorBounds(
        std::optional<platform::AccessibilityElement>* readFrom, const QString& appName);
    // currentCursorBounds once a read may be handed over; `retry`: a late answer the field moved
    // past is read once more.
    std::optional<std::pair<QRectF, CursorBoundsSource>> handCaretRead(bool retry);
    bool isEligibleTextField(const platform::AccessibilityElement& element, std::optional<QString>* roleOut);
    // The same off the main thread: whether the current application is a browser is asked first.
    bool isEligibleTextField(const platform::AccessibilityElement& element, std::optional<QString>* roleOut, bool inBrowser);
    bool currentAppIsBrowser() const;
    bool webAreaIsEditable(const platform::AccessibilityElement& element);
    std::optional<platform::AccessibilityElement> withTimeout(const platform::AccessibilityElement& element) const;
    void setUpObserver(int pid);
    void removeObserver();
    void pollTick();
    // Whether no key or pointer press has reached the taps for quietAfter seconds.
    bool userQuiet(double now);
    // Re-arms the poll's timer at full or quiet pace; at quiet pace the taps are asked to say when
    // the next press comes.
    void setPollPace(bool quiet);
    // A press reached the taps: the poll goes back to full pace.
    void noteUserInput();
    // The trace of a snapshot without a logical identity: with its element's parent as the snapshot
    // read it, or (not read) the parent already known.
    std::optional<NativeFieldTrace> nativeTraceOf(const TextFieldInfo& info,
                                                  const std::optional<std::optional<platform::AccessibilityElement>>& parent) const;
    // Whether the tracked field is the same field as when `earlier` was taken.
    bool isSameTrackedField(const std::optional<LogicalFieldIdentity>& earlierIdentity,
                            const std::optional<NativeFieldTrace>& earlierTrace) const;
    void deliverFocusLoss();
    void scheduleFocusLossGrace();
    void expireFocusLossGrace();
    // The same on what a look read of a secure element (a DOM identifier it did not read counts
    // as unreadable).
    std::optional<bool> secureFieldFocusEvidence(const Look& look);
    std::optional<bool> secureFieldFocusEvidence(const platform::AccessibilityElement& element,
                                                 const std::function<std::optional<QString>()>& domIdentifier);
    // What a look says of the focus being elsewhere than a text field: true, false (an eligible
    // field holds it) or nothing (the application names no focused element or role).
    std::optional<bool> focusElsewhereEvidence(const Look& look);
    // The expiry's look, off the main thread through runLook: which element holds the focus and,
    // for an application that names none, whether the tracked field still reports holding it. Its
    // answer is dropped when the field's state moved on meanwhile (a later look decided).
    struct ExpiryLook {
        Look look;
        bool trackedReportsFocus = false;
    };
    void startExpiryLook();
    // A look through runLook, and for an application that names no focused element whether the
    // tracked field reports the focus; `answered` gets it on the main loop while the service
    // lives, with the look generation it started in.
    void lookOffMainThread(std::function<void(const ExpiryLook&, quint64 generation)> answered);
    // The look an accept asks for while a focus loss is pending (isFieldBlinkPending), off the
    // main thread through runLook; its answer heals the loss or is decided on as a look.
    void startBlinkLook();
    void finishBlinkLook(const Look& look, quint64 generation);
    void finishExpiryLook(const ExpiryLook& answer, quint64 generation);
    // The expiry's decisions on what its look read; `trackedReportsFocus` is asked only when the
    // look found no focused element or role.
    void expireOn(const Look& look, const std::function<bool()>& trackedReportsFocus);
    void rearmOrDeliverFocusLoss();
    void cancelPendingFocusLoss();
    void scheduleQuiescedSettleReread(int attempt);
    void runQuiescedSettleReread(int attempt);
    void scheduleThrottledChangeRead(double delay);
    bool typedBurstRecentlyActive() const;
    void fullBookkeeping(double start, double duration);
    void incrementalBookkeeping(double duration);
    template <class F>
    void withDelegate(F f)
    {
        if (auto d = delegate.lock())
            f(*d);
    }
    // Posts fn to the loop; it runs only while the service is alive.
    void postSelf(std::function<void()> fn);
    // Keeps what the watched field held when `info` was read from `element`.
    void rememberFieldReading(const std::optional<TextFieldInfo>& info, const platform::AccessibilityElement& element);

    Environment m_env;
    platform::Accessibility& m_ax;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    // m_ax, where it runs a look's reads together on its reading thread; else null.
    platform::AccessibilityBatching* m_batching;
    platform::AccessibilityElement m_systemWide;
    std::optional<platform::AccessibilityElement> m_currentAppElement;
    std::optional<platform::AccessibilityElement> m_currentTextFieldElement;
    // The watched field's text and selection as last read, with the key tap's sequence number at
    // the read (a reading is current only while no keystroke has passed since).
    struct FieldReading {
        platform::AccessibilityElement element;
        QString text;
        std::optional<platform::TextRange> selectedRange;
        quint64 tapSeq = 0;
    };
    std::optional<FieldReading> m_lastFieldReading;
    std::unique_ptr<platform::AccessibilityObserver> m_observer;
    int m_observedPid = 0;
    QString m_lastNothingWatched;
    std::optional<QString> m_currentBundleID;
    std::optional<QString> m_currentAppName;
    base::Timer m_pollingTimer;
    std::optional<qsizetype> m_lastCursorPosition;
    bool m_lastHasSelection = false;
    bool m_lastIsAtEndOfLine = false;
    qsizetype m_lastTextLength = 0;
    std::optional<double> m_lastCursorY;
    std::optional<QRectF> m_lastObservedCursorBounds;
    std::optional<QRectF> m_lastObservedTextAreaBounds;
    std::optional<LogicalFieldIdentity> m_lastLogicalFieldIdentity;
    // Only while the tracked field has no logical identity.
    std::optional<NativeFieldTrace> m_lastNativeFieldTrace;
    base::Timer m_pendingFocusLossDelivery;
    std::optional<double> m_pendingFocusLossFirstObservedAt;
    bool m_expiryProbeInFlight = false;
    bool m_expiryProbeEnabled = true;
    quint64 m_lastNotificationFingerprint = 0;
    double m_lastNotificationTime = 0;
    // The poll's view of the user's input: the last keystroke sequence it saw, when it last
    // changed, and whether the poll's timer runs at quiet pace.
    std::optional<quint64> m_pollSeenSeq;
    double m_inputSeenAt = 0;
    bool m_pollQuiet = false;
    base::Timer m_quiescedSettleReread;
    // A value or selection change that came too soon after the last delivered one is read once the
    // window has passed, unless another read comes first: otherwise the field's last keystroke
    // could stay unseen until the next poll, and a suggestion be made for the text before it.
    base::Timer m_throttledChangeRead;
    bool m_readingThrottledChange = false;
    std::optional<QString> m_lastNotificationText; // the text of the last delivered notification
    double m_lastFullSnapshotStart = 0;
    double m_lastFullSnapshotDuration = 0;
    double m_smoothedReadLatency = 0;
    int m_slowIncrementalReadStreak = 0;
    bool m_slowSurfaceLatched = false;
    const QSet<QString> m_textFieldRoles;

    AttributeReader m_attributeReader;
    CursorBoundsReader m_cursorBoundsReader;
    EndOfLineDetector m_endOfLineDetector;
    FontInfoExtractor m_fontInfoExtractor;
    PaddingReader m_paddingReader;
    TextInserter m_textInserter;
    TextFieldInfoBuilder m_builder;
    std::optional<PollFingerprint> m_lastPollFingerprint;
    // Moves on whenever the field tracked may change (a look decided on, tracking reset, a focus
    // change announced): a look's answer is applied only while it is the one it started with.
    quint64 m_lookGeneration = 0;
    bool m_focusLookWanted = false;
    // The tracked field's object went: the next look decides where the focus is, and one that
    // finds no other element holding it starts the grace.
    bool m_trackedFieldEnded = false;
    std::shared_ptr<ReaderLane> m_lane;
    bool m_snapshotPending = false;
    SnapshotRetry m_snapshotRetry = SnapshotRetry::none;
    bool m_caretReadPending = false;
    bool m_insertionGuardPending = false; // the guard's reads have not answered yet
    base::Timer m_kindRereadTimer;         // the guard's next read of a field whose kind it could not read
    std::shared_ptr<TextInserter::Completion> m_kindRereadDone; // the accept that read waits to decide
    // What a caret read is the caret of: the watched field, the keystroke sequence, and the
    // field's text and selection as last read.
    struct CaretReadStamp {
        std::optional<platform::AccessibilityElement> field;
        std::optional<quint64> tapSeq;
        std::optional<QString> text;
        std::optional<platform::TextRange> selection;
        bool operator==(const CaretReadStamp&) const = default;
    };
    CaretReadStamp caretReadStamp() const;
    bool m_expiryLookPending = false;
    bool m_blinkLookPending = false;
    // The look in flight, shared with the thread that runs it (any thread). A poll's look that
    // finds the field unchanged ends there, without waking the main thread, unless the main thread
    // has asked for its answer meanwhile (a focus change waits for it, or the poll's fingerprint
    // was forgotten); otherwise its answer comes back through the main loop.
    enum class LookState { idle, inFlight, answerWanted };
    std::shared_ptr<std::atomic<LookState>> m_lookState = std::make_shared<std::atomic<LookState>>(LookState::idle);
    // Asks for the answer of the look in flight, if any; false when none is.
    bool wantLookAnswer();
};

} // namespace qb::core
