#pragma once
// The small rules that end a generation and tidy its text: word counting, the word and sentence
// limits of one request, the "piece continues the last word" test that lets a deferred stop wait
// for the end of a word, the final clean-up, and the assembly of UTF-8 characters split across
// tokens. Pure apart from the clean-up's log lines; any thread.
#include "LlamaLLM/LlamaServiceTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace qb::llm {

struct StopLimits {
    std::int64_t wordLimit = 0;        // maxWordsAfterComma after a comma, else maxWords
    std::int64_t minSentenceWords = 0; // 2 when maxWords < 4, else maxWords / 2
    bool stopAtSentence = false;
    float confidenceStopGap = 0;

    static StopLimits from(const EffectiveSampling& sampling, bool afterComma);
};

// A stop that waits for the current word to end: at most two more pieces may follow.
struct PendingStop {
    QString reason;
    int budget = 2;
};

// Pieces between whitespace (spaces, tabs, line breaks), empty pieces dropped.
std::int64_t countWords(const QString& text);
// The text ends with a letter and the piece starts with a letter (so not with a blank).
bool continuesWord(const QString& text, const QString& piece);
// The last character of the text is a letter.
bool endsWithLetter(const QString& text);
// Leading line breaks, then leading literal "\n"/"\r"/"\t" escapes (each logged as a safety net),
// trailing U+FFFD and trailing whitespace removed.
QString cleanUpGeneratedText(const QString& text);
// Removes and decodes the complete UTF-8 characters at the front of `pending`; the bytes of an
// incomplete trailing character stay. Empty (buffer unchanged) when no character is complete yet.
QString drainCompleteUTF8(QByteArray& pending);

} // namespace qb::llm
