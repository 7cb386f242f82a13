#pragma once
// The one suggestion the engine shows: its text, the text before the caret it continues (its
// anchor) and the context it was generated for. Keeps it consistent while the user types through
// it, decides what a late or repainted suggestion becomes, and carries the bookkeeping of
// acceptance: the insertion latch, the post-accept cooldown, the paste lease, the settle deadlines
// and the word chain of word-by-word acceptance. Full and word-by-word acceptance are operations
// of this class.
//
// Every effect outside itself goes through an installed callback; a callback never installed
// answers the neutral value documented beside it. Main thread only; its timers are members, so
// nothing it schedules outlives it.
#include "AutoCompleteCore/models/ContextRevision.h"
#include "AutoCompleteCore/models/FontInfo.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"
#include "AutoCompleteCore/overlay/PresentationState.h"
#include "Base/runtime/MainLoop.h"

#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <memory>
#include <vector>

namespace qb::platform {
class SpellChecker;
}

namespace qb::core {

struct SuggestionInsertResult {
    bool success = false;
    bool async = false;
    std::optional<double> settleDelay;
    // Turned away before anything reached the application.
    bool refused = false;
};

class SuggestionController {
public:
    // Receives an insertion's result, once, on the main thread.
    using InsertDone = std::function<void(const SuggestionInsertResult&)>;
    // Told whether an accepted text landed (read back in the field), once its insertion ended:
    // the text inserted, what remained of the suggestion after it, and whether the insertion was
    // turned away before anything reached the application.
    using OnAcceptOutcome = std::function<void(bool landed, const QString& inserted, const QString& remaining, bool refused)>;

    struct Callbacks {
        // Starts inserting; `done` runs before this returns when the result is known at once,
        // else later (the route waits for the application to take synthesised input).
        std::function<void(const QString&, InsertDone done)> insertText;       // missing: failure
        std::function<void(HideReason)> hideAllOverlays;
        std::function<void(HideReason)> hideAllOverlaysAnimated;
        std::function<bool()> graduateBubbleOnAccept;                          // missing: false
        std::function<bool()> wordAcceptSkipsContinuation;                     // missing: false
        std::function<bool()> isAnyOverlayVisible;                             // missing: false
        std::function<bool()> isFieldBlinkPending;                             // missing: false
        std::function<bool()> abandonsWordByWordReshow;                        // missing: false
        std::function<bool(const TextFieldInfo&)> capturedAnchorTrusted;       // missing: true
        std::function<bool()> surfaceKeepsTrailingPasteSpace;                  // missing: false
        std::function<bool()> insertRouteTypesText;                            // missing: false
        // Where the ghost's caret was when it was last drawn: a word accept takes it as the spot
        // the caret leaves once the word lands.
        std::function<std::optional<QRectF>()> shownGhostCaret;                // missing: nothing
        // The count of the user's input (keys and pointer presses): a re-show waiting for the
        // caret ends when it moves on.
        std::function<std::optional<std::uint64_t>()> userInputSeq;            // missing: nothing
    };

    struct TypeThroughResult {
        enum class Kind { matched, exhausted, duplicate, failed } kind = Kind::failed;
        QString remaining;
        QString accepted;
    };

    using CaretRectProvider = std::function<std::optional<QRectF>()>;
    using ReshowGhost = std::function<void(const QString& text, const TextFieldInfo& snapshot, const QRectF& caret)>;

    static constexpr double kAcceptanceCooldown = 0.25;
    static constexpr double kWordAcceptMinInterval = 0.05;
    static constexpr double kPasteLease = 0.5;
    static constexpr double kWordLatchRelease = 0.4;
    // How long the rest of a word-by-word suggestion waits for the field to report the caret after
    // the word (an application busy with the word answers its caret late), and its first and
    // longest wait between two reads of it.
    static constexpr double kReshowPlacementBound = 3.0;
    static constexpr double kReshowFirstRetry = 0.04;
    static constexpr double kReshowLongestRetry = 0.4;

    // `spellChecker` answers the contraction-stem question of the full accept; may be null.
    SuggestionController(base::MainLoop& loop, const platform::SpellChecker* spellChecker = nullptr);
    ~SuggestionController();
    SuggestionController(const SuggestionController&) = delete;
    SuggestionController& operator=(const SuggestionController&) = delete;

    void setCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }
    const Callbacks& callbacks() const { return m_cb; }
    // Told the new insertion-latch value whenever it changes.
    std::function<void(bool)> onInsertionLatchChange;
    bool insertsSpaceAfterAcceptedWord = true;

    // The setter: assigning "" ends a word chain and drops anchor and revision.
    void setCurrentSuggestionText(const QString& text);
    const QString& currentSuggestionText() const { return m_text; }
    std::optional<QString> suggestionAnchorText;
    std::optional<ContextRevision> suggestionContextRevision;

    void installSuggestion(const QString& text, const QString& anchor, const ContextRevision& revision);
    std::optional<std::pair<QString, QString>> rebaseSuggestion(const QString& suggestion, const QString& requestAnchor,
                                                                const std::optional<QString>& latestTextBefore) const;
    bool suggestionStillMatches(const QString& textBefore);
    TypeThroughResult handleTypeThrough(const QString& textBefore, const std::optional<ContextRevision>& revision,
                                        bool requireOverlayVisible);
    // nothing: not applicable; false: advanced with a remainder left; true: used up.
    std::optional<bool> advanceByTypedText(const QString& typed);
    void clearSuggestion();
    void cancelInsertionState();
    void discardOnUserTyping();
    void dismissSuggestion();

    // Accept the whole suggestion or its next word: the text whose insertion started (the ghost
    // goes at once), or nothing when none did. `onOutcome` runs once the insertion has ended,
    // before the call returns when that was at once. While an insertion is in flight, another
    // accept starts nothing.
    std::optional<QString> acceptFullSuggestion(OnAcceptOutcome onOutcome = {});
    std::optional<QString> acceptWord(OnAcceptOutcome onOutcome = {});
    bool isInsertionInFlight() const { return m_insertionInFlight; }
    // Whether an accept now would be turned away only for the moment: the previous one has not
    // finished (its insertion still in flight, its word not yet seen in the field or taken a
    // moment ago, its paste inside the consumption lease), or the field's focus is blinking and
    // not yet resolved. Such a press waits its turn (KeyHandlers) instead of being lost.
    bool acceptMustWait(bool word) const;
    bool handleWordByWordTextChange(const TextFieldInfo& snapshot, const std::optional<ContextRevision>& revision,
                                    CaretRectProvider caretRectProvider, ReshowGhost reshowGhost, double maxCaretHeight);
    // A caret read that answered after its caller stopped waiting, for the field as it is now: a
    // re-show still waiting for the caret places the rest there at once. Whether it was taken.
    bool takeLateCaret(const std::optional<QRectF>& caret);
    bool isReshowWaitingForCaret() const { return m_reshow.has_value(); }

    // State read by the key handlers and the engine controller.
    bool isInsertingSuggestion() const { return m_inserting; }
    const std::optional<QString>& wordByWordRemainingText() const { return m_wordRemaining; }
    const std::optional<double>& wordByWordSettleDeadline() const { return m_wordSettleDeadline; }
    const std::optional<double>& slowBurstSettleDeadline() const { return m_slowBurstSettleDeadline; }
    const std::optional<QString>& chainOriginAnchor() const { return m_chainOriginAnchor; }
    const QStringList& chainConsumedFragments() const { return m_chainFragments; }
    const std::optional<QString>& pendingAnchorAdvanceFragment() const { return m_pendingAnchorFragment; }
    // Whether the text before the caret is the text before the word being inserted now plus a
    // proper prefix of that word: the word is still arriving in the field.
    bool fieldShowsInsertedWordArriving(const QString& textBefore) const;
    std::optional<double> acceptanceCooldownUntil;
    bool pendingKeystrokeReshow = false;
    std::optional<FontInfo> lastFontInfo;

    // Text operations.
    static std::vector<QString> splitIntoWordChunks(const QString& text);
    static bool isClosingPunctuation(const QString& character);
    static bool startsWithSpaceBeforeWord(const QString& text);
    static bool fieldPrefixEquals(const QString& fieldText, qsizetype n, const QString& expected);
    // Whether the field before `n` shows the anchor and only a proper prefix (maybe empty) of the
    // fragment: the word has not (fully) landed yet.
    static bool fieldShowsPartOfFragment(const QString& fieldText, qsizetype n, const QString& anchor,
                                         const QString& fragment);
    static bool fieldShowsAnchorAndFragment(const QString& fieldText, qsizetype n, const QString& anchor,
                                            const QString& fragment);
    static std::optional<QString> remainderAfterConsumedFragments(const QString& text, const QString& consumed);
    bool shouldAppendSpaceAfterFullAccept(const QString& text) const;

private:
    void setLatch();
    void dropLatch();
    void endChain();
    void scheduleLatchRelease(double seconds);
    // The rest of the suggestion waiting to go up at the caret after an accepted word.
    struct PendingReshow {
        TextFieldInfo snapshot;
        CaretRectProvider caretRectProvider;
        ReshowGhost reshowGhost;
        double maxCaretHeight = 0;
        // Where the caret was before the word landed: a caret still there has not moved yet.
        std::optional<QRectF> caretBeforeWord;
        std::optional<std::uint64_t> inputSeq;
        double giveUpAt = 0;
        double retryIn = kReshowFirstRetry;
    };
    void reshowAfterWordAccept();
    void cancelReshow();
    // Whether `caret` can carry the rest of the suggestion: a caret of a plausible height that has
    // left the spot it had before the word landed.
    bool reshowCanUse(const PendingReshow& p, const std::optional<QRectF>& caret) const;
    // Draws the rest at `caret`; ends the wait.
    void placeReshow(const QRectF& caret);
    bool endsWithContractionStem(const QString& text) const;
    bool cb(const std::function<bool()>& f, bool missing = false) const { return f ? f() : missing; }
    void hide(HideReason r) { if (m_cb.hideAllOverlays) m_cb.hideAllOverlays(r); }
    // Starts inserting `text`: the result when it was known at once, else nothing, and `later`
    // receives it when it comes (not when the controller has gone by then).
    std::optional<SuggestionInsertResult> startInsertion(const QString& text, std::function<void(const SuggestionInsertResult&)> later);
    void fullAcceptEnded(const QString& text, const SuggestionInsertResult& r, bool late, const OnAcceptOutcome& onOutcome);
    struct WordAccept {
        QString fragment;
        QString oldText;
        QString rest;
        bool lastWord = false;
        double at = 0;
        std::optional<QString> oldAnchor;
    };
    void wordAcceptEnded(const WordAccept& w, const SuggestionInsertResult& r, bool late, const OnAcceptOutcome& onOutcome);

    base::MainLoop& m_loop;
    const platform::SpellChecker* m_spell;
    Callbacks m_cb;
    QString m_text;
    bool m_inserting = false;
    bool m_insertionInFlight = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::optional<QString> m_wordRemaining;
    std::optional<QString> m_chainOriginAnchor;
    QStringList m_chainFragments;
    base::Timer m_insertionClearTimer;
    std::optional<double> m_lastWordAcceptTime;
    std::optional<double> m_pasteLeaseUntil;
    bool m_wordPasteConsumptionVerified = false;
    std::optional<double> m_wordSettleDeadline;
    std::optional<double> m_slowBurstSettleDeadline;
    std::optional<QString> m_pendingAnchorFragment;
    // Latch releases of full accepts: no clearing operation cancels them.
    std::vector<base::Timer> m_fullAcceptReleases;
    base::Timer m_reshowTimer;
    std::optional<PendingReshow> m_reshow;
    std::optional<QRectF> m_caretBeforeWord;
};

} // namespace qb::core
