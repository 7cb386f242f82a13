#pragma once
// The fixed thresholds a SuggestionFrequency selects: how much context the text must offer
// before any model work, how confident a generation must have been to be shown, and how the
// generation's low-confidence stop is shifted. Immutable once built; any thread.
#include "AutoCompleteCore/configuration/ConfigEnums.h"

#include <cstdint>

namespace qb::core {

struct SuggestionDecisionPolicy {
    explicit SuggestionDecisionPolicy(SuggestionFrequency frequency);

    std::int64_t lowContextMinWords; // words on the current line that are enough context
    std::int64_t lowContextMinChars; // characters on the line, or non-blank ones before it
    float minimumFirstTokenGap;      // least top-2 gap of the first generated token
    float minimumMeanTop2Gap;        // least mean top-2 gap over the generated tokens
    float minimumMinTop2Gap;         // least smallest top-2 gap over the generated tokens
    float confidenceStopGapOffset;   // added to the model format's base stop gap

    bool operator==(const SuggestionDecisionPolicy&) const = default;
};

} // namespace qb::core
