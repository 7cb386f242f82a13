#pragma once
// The learning state of one text field from focus until the engine controller ends it: the text
// the field held at the start, the latest text seen, and where every new character came from
// (typed, inserted by an accepted suggestion, or foreign such as a paste). Plus the pure text
// functions that capture and the store's write path share.
//
// Keystrokes are counted by the key tap on its own thread and may lag the field's text, so a span
// with fewer keystrokes counted than characters is not foreign on that count alone: it waits as
// undecided until it is found among the characters the user typed (then it was typed) or a
// composition is stored without it being found there (then it is foreign). A span that came with
// a paste gesture is foreign at once.
//
// A plain value owned by the engine controller and changed in place on the main thread. Lengths and
// positions count user-perceived characters unless a comment says UTF-16.
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qb::core {

// A point in global screen coordinates; compared exactly.
struct FieldOrigin {
    double x = 0;
    double y = 0;
    friend bool operator==(const FieldOrigin&, const FieldOrigin&) = default;
};

// The identity of one text field across accessibility snapshots.
struct LearningFieldIdentity {
    std::int32_t pid = 0;
    std::optional<QString> role;
    std::optional<QString> windowTitle;
    std::optional<FieldOrigin> origin;

    // Same pid, role and title; origins both absent or within 2 points on each axis.
    static bool isSameField(const LearningFieldIdentity& a, const LearningFieldIdentity& b);
    friend bool operator==(const LearningFieldIdentity&, const LearningFieldIdentity&) = default;
};

struct LearningSession {
    struct ObserveOutcome {
        // undecidedSpan: a substantial span appeared with fewer printable keystrokes counted than
        // it has characters and no paste gesture; it waits in `undecidedSpans`.
        enum class Kind { ordinary, insertionMatched, fieldReplaced, foreignSpan, undecidedSpan };
        Kind kind = Kind::ordinary;
        QString span; // foreignSpan and undecidedSpan only
        friend bool operator==(const ObserveOutcome&, const ObserveOutcome&) = default;
    };

    // The tap gate's counters, read under one hold of its lock.
    struct TapCounts {
        std::uint64_t keystrokeSeq = 0;
        std::uint64_t printable = 0;     // printable keystrokes counted
        std::uint64_t pasteGestures = 0; // paste gestures counted
    };

    // What a composition stored now leaves out (the foreign chunks, then the undecided spans not
    // found among the typed characters), and how many characters of undecided spans were found.
    struct Settlement {
        QStringList foreign;
        std::int64_t typedChars = 0;
        friend bool operator==(const Settlement&, const Settlement&) = default;
    };

    static constexpr qsizetype maximumPendingInsertions = 8;
    static constexpr qsizetype maximumForeignChunks = 32;
    static constexpr qsizetype maximumUndecidedSpans = 32;
    static constexpr std::int64_t typingSlack = 8;

    QString id;
    double startedAt = 0;
    std::int32_t pid = 0;
    std::optional<FieldOrigin> fieldOrigin;
    LearningScope scope;
    std::optional<QString> ineligibilityReason;
    QString focusText;
    QString latestTextStorage;
    std::int64_t latestCount = 0;
    double latestObservedAt = 0;
    std::int64_t acceptedChars = 0;
    QSet<std::int64_t> offeredPhraseIDs;
    std::optional<QString> lastCapturedText;
    std::optional<QString> language;
    std::uint64_t keystrokeSeqAtLastChange = 0;
    std::uint64_t printableKeystrokesAtLastChange = 0;
    std::uint64_t pasteGesturesAtLastChange = 0;
    QStringList pendingInsertions;
    QStringList foreignChunks;
    std::int64_t foreignChars = 0;
    std::int64_t attributedChars = 0;
    // Spans beyond the keystrokes counted when they appeared, with no paste gesture; oldest first,
    // at most maximumUndecidedSpans (an older one pushed out counts as foreign).
    QStringList undecidedSpans;

    // Accounts one observed field text.
    ObserveOutcome observe(const QString& text, const TapCounts& counts);
    // Text the engine inserted for an accepted suggestion.
    void noteInsertion(const QString& text);
    void recordForeignChunk(const QString& chunk);
    // The undecided spans found among `typedText` (the characters of the latest printable
    // keystrokes, in order) were typed: they leave the list and count as attributed.
    void resolveTyped(const QString& typedText);
    // What storing the latest text now would leave out, given the typed characters now. Changes
    // nothing.
    Settlement settle(const QString& typedText) const;
    // Whether `span` was typed: its characters other than white space appear in `typedText` in
    // order, within a stretch no longer than the span's own plus room for corrections (keys typed
    // and deleted). White space is left out on both sides: Return and Tab are no printable keys.
    static bool foundAmongTyped(const QString& span, const QString& typedText);

    // Pure text functions.
    static bool looksReplaced(const QString& previous, const QString& current, std::int64_t previousLength,
                              std::int64_t currentLength);
    static std::optional<QString> insertedSpan(const QString& previous, const QString& current);
    // Character range [start, end) of `needle`'s non-white-space characters in `haystack`, white
    // space in the haystack skipped.
    static std::optional<std::pair<qsizetype, qsizetype>> rangeIgnoringWhitespace(const QString& needle,
                                                                                 const QString& haystack);
    static bool isSubstantialSpan(const QString& text);
    static QString trimTrailingPartialWord(const QString& text);
    static QString trimToWordBoundary(const QString& text);
    static std::pair<QString, std::int64_t> splitTypedTail(const QString& text, bool caretAtEnd, std::int64_t limit);
    static bool endsAtSentenceBoundary(const QString& text);
    static QStringList foreignSegments(const QString& span);
    // The view whole[start...] with its start moved forward out of a split word (at most 64
    // characters); `start` is a UTF-16 offset on a character boundary.
    static QString alignCutForward(const QString& whole, qsizetype start);
    // The view whole[...end) with its end moved back to the start of a split word.
    static QString alignCutBackward(const QString& whole, qsizetype end);
    // The whitespace words of the text joined with single spaces.
    static QString collapsed(const QString& text);
    static bool isWordCharacter(const QString& character);
};

} // namespace qb::core
