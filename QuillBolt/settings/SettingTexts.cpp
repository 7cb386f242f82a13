#include "QuillBolt/settings/SettingTexts.h"

#include "QuillBolt/app/Text.h"

namespace qb::app {

using core::InputFieldPolicy;
using core::SuggestionCadence;
using core::SuggestionFrequency;

QString suggestionCadenceCaption(SuggestionCadence cadence)
{
    switch (cadence) {
    case SuggestionCadence::instant: return localized("Suggestions appear instantly as you type.");
    case SuggestionCadence::balanced: return localized("Suggestions appear at a smooth, natural pace.");
    case SuggestionCadence::relaxed: break;
    }
    return localized("Suggestions appear only when you pause typing.");
}

QString suggestionCadenceLabel(SuggestionCadence cadence)
{
    switch (cadence) {
    case SuggestionCadence::instant: return localized("Instant");
    case SuggestionCadence::balanced: return localized("Balanced");
    case SuggestionCadence::relaxed: break;
    }
    return localized("Relaxed");
}

QString suggestionFrequencyCaption(SuggestionFrequency frequency)
{
    switch (frequency) {
    case SuggestionFrequency::fewer: return localized("Fewer suggestions \u2014 only the most confident ones.");
    case SuggestionFrequency::standard: return localized("A moderate number of suggestions.");
    case SuggestionFrequency::more: break;
    }
    return localized("More suggestions, including less confident ones.");
}

QString suggestionFrequencyLabel(SuggestionFrequency frequency)
{
    switch (frequency) {
    case SuggestionFrequency::fewer: return localized("Fewer");
    case SuggestionFrequency::standard: return localized("Standard");
    case SuggestionFrequency::more: break;
    }
    return localized("More");
}

QString completionLengthCaption(qint64 maxWords)
{
    switch (maxWords) {
    case 2: return localized("A word or two at a time.");
    case 8: return localized("Up to a short sentence.");
    case 16: return localized("A full sentence or more.");
    default: return localized("A few words at a time.");
    }
}

QString sentenceContinuationCaption(bool continueAfterSentenceEnd)
{
    return continueAfterSentenceEnd ? localized("Suggestions keep coming after you finish a sentence.")
                                    : localized("Suggestions wait until you start the next sentence.");
}

QString trailingSpaceCaption(bool spaceAfterAcceptedWords)
{
    return spaceAfterAcceptedWords ? localized("Accepted words land with a following space, so you keep typing.")
                                   : localized("Accepted words land without a trailing space.");
}

QString inputFieldPolicyLabel(InputFieldPolicy policy)
{
    return policy == InputFieldPolicy::everywhere ? localized("Everywhere") : localized("Balanced");
}

QString inputFieldPolicyCaption(InputFieldPolicy policy)
{
    return policy == InputFieldPolicy::everywhere ? localized("Show QuillBolt in all text areas and input fields.")
                                                  : localized("Hide QuillBolt in small input fields. Recommended.");
}

} // namespace qb::app
