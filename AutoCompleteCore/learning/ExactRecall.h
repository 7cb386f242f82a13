#pragma once
// Offers back a phrase the user often writes when they start typing it again: the sentence being
// typed is looked up in the application's phrase index and at most one phrase whose beginning was
// just typed comes back with the rest of it (the remainder to show). Pure functions, safe on any
// thread; counts are user-perceived characters.
#include "AutoCompleteCore/learning/LearningTypes.h"
#include "AutoCompleteCore/learning/PhraseIndex.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core {

struct RecallCandidate {
    std::int64_t phraseID = 0;
    QString phraseText;
    QString remainder; // may begin with a space
    LearnedPhraseKind kind = LearnedPhraseKind::phrase;
    double score = 0;

    friend bool operator==(const RecallCandidate&, const RecallCandidate&) = default;
};

class ExactRecall {
public:
    ExactRecall() = delete;

    static constexpr qsizetype sentenceWindow = 600;
    static constexpr qsizetype minimumTypedSentence = 6;
    static constexpr qsizetype minimumTypedWords = 2;
    static constexpr qsizetype minimumPartialWord = 3;
    static constexpr qsizetype minimumRemainderWords = 2;
    static constexpr qsizetype minimumRemainderLength = 8;
    static constexpr double ambiguityRatio = 1.5;

    // The sentence being typed, white space collapsed, with one trailing space when the text ends
    // in white space.
    static QString currentSentence(const QString& textBeforeCaret);
    static std::optional<RecallCandidate> recall(const QString& textBeforeCaret, const PhraseIndex& index,
                                                 const std::optional<QString>& language,
                                                 const QSet<std::int64_t>& excluded);
    // Whether some way of typing the phrase's beginning would pass the recall thresholds.
    static bool isRecallable(const QString& phraseText);
};

} // namespace qb::core
