#pragma once
// Language recognition over CLD2. CLD2 is stateless and thread-safe, so every call is a fresh,
// independent recognition and one instance serves all threads.
//
// CLD2 reports no calibrated probability. It gives, for its top languages, the percentage of the
// text's letters it assigns to each and an overall "reliable" flag (the winner is clearly ahead of
// the runner-up and the text is long enough). The probability reported here is
//     percent of the dominant language / 100,        when CLD2 calls the result reliable,
//     percent of the dominant language / 100 * 0.5,  when it does not.
// So a clean, reliable single-language text scores about 0.95-0.99, a reliable text that mixes
// languages scores its share, and an unreliable guess never reaches 0.5 (below every threshold
// the engine uses for detection).
//
// Codes: CLD2's legacy codes become current ones ("no" → "nb", "iw" → "he", "jw" → "jv");
// "un" (unknown) and its script-only pseudo-languages ("xx-Arab" …) mean no language.
#include "Platform/LanguageRecognizer.h"

namespace qb::platform {

class Cld2LanguageRecognizer final : public LanguageRecognizer {
public:
    std::optional<LanguageHypothesis> dominantLanguage(const QString& text) const override;

    // The engine's code for a CLD2 code; none for "un", empty or script-only codes.
    static std::optional<QString> engineCode(const QString& cld2Code);
    // The documented mapping above; percent is clamped to 0...100.
    static double probability(int percent, bool reliable);
};

} // namespace qb::platform
