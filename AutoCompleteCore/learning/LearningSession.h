#pragma once
// The learning state of one text field from focus until the engine controller ends it: the text
// the field held at the start, the latest text seen, and where every new character came from
// (typed, inserted by an accepted suggestion, or foreign such as a paste). Plus the pure text
// functions that capture and the store's write path share.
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
        enum class Kind { ordinary, insertionMatched, fieldReplaced, foreignSpan };
        Kind kind = Kind::ordinary;
        QString span; // foreignSpan only
        friend bool operator==(const ObserveOutcome&, const ObserveOutcome&) = default;
    };

    static constexpr qsizetype maximumPendingInsertions = 8;
    static constexpr qsizetype maximumForeignChunks = 32;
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
    QStringList pendingInsertions;
    QStringList foreignChunks;
    std::int64_t foreignChars = 0;
    std::int64_t attributedChars = 0;

    // Accounts one observed field text; `seq` and `printable` are the tap gate's counters.
    ObserveOutcome observe(const QString& text, std::uint64_t seq, std::uint64_t printable);
    // Text the engine inserted for an accepted suggestion.
    void noteInsertion(const QString& text);
    void recordForeignChunk(const QString& chunk);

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
