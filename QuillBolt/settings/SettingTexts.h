#pragma once
// The captions (what the chosen value does) and labels (option names) of the suggestion settings,
// shared by the general tab and the style editor. Each is localized with its English text as key.
#include "AutoCompleteCore/configuration/ConfigEnums.h"

#include <QString>

namespace qb::app {

QString suggestionCadenceCaption(core::SuggestionCadence cadence);
QString suggestionCadenceLabel(core::SuggestionCadence cadence);
QString suggestionFrequencyCaption(core::SuggestionFrequency frequency);
QString suggestionFrequencyLabel(core::SuggestionFrequency frequency);
// 2, 8 and 16 words have their own texts; every other count reads as a few words.
QString completionLengthCaption(qint64 maxWords);
QString sentenceContinuationCaption(bool continueAfterSentenceEnd);
QString trailingSpaceCaption(bool spaceAfterAcceptedWords);
QString inputFieldPolicyLabel(core::InputFieldPolicy policy);
QString inputFieldPolicyCaption(core::InputFieldPolicy policy);

} // namespace qb::app
