#include "AutoCompleteCore/configuration/SuggestionDecisionPolicy.h"

namespace qb::core {

namespace {

struct Row {
    std::int64_t words, chars;
    float firstGap, meanGap, minGap, stopOffset;
};

//                             fewer                              standard                         more
constexpr Row rows[] = {{4, 24, 0.52f, 0.38f, 0.15f, 0.06f}, {3, 16, 0.45f, 0.32f, 0.12f, 0.0f},
                        {2, 10, 0.34f, 0.24f, 0.08f, -0.06f}};

const Row& rowFor(SuggestionFrequency f)
{
    switch (f) {
    case SuggestionFrequency::fewer: return rows[0];
    case SuggestionFrequency::standard: return rows[1];
    case SuggestionFrequency::more: return rows[2];
    }
    return rows[1];
}

} // namespace

SuggestionDecisionPolicy::SuggestionDecisionPolicy(SuggestionFrequency frequency)
{
    const Row& r = rowFor(frequency);
    lowContextMinWords = r.words;
    lowContextMinChars = r.chars;
    minimumFirstTokenGap = r.firstGap;
    minimumMeanTop2Gap = r.meanGap;
    minimumMinTop2Gap = r.minGap;
    confidenceStopGapOffset = r.stopOffset;
}

} // namespace qb::core
