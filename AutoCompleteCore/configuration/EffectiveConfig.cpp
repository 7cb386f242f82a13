#include "AutoCompleteCore/configuration/EffectiveConfig.h"

#include "AutoCompleteCore/configuration/WritingStyle.h"

#include <tuple>

namespace qb::core {

namespace {

auto comparedFields(const EffectiveConfig& c)
{
    return std::tie(c.activeStyleID, c.enableSuggestions, c.effectivePrompt, c.customInstructions,
                    c.language, c.frequency, c.maxWords, c.cadence, c.continueAfterSentenceEnd,
                    c.fieldPolicy, c.overlayMode, c.spaceAfterAcceptedWords, c.disableWindowContext,
                    c.disableClipboardContext, c.acceptKeys);
}

} // namespace

bool EffectiveConfig::operator==(const EffectiveConfig& other) const
{
    return comparedFields(*this) == comparedFields(other);
}

const EffectiveConfig& EffectiveConfig::default_()
{
    static const EffectiveConfig config = [] {
        EffectiveConfig c;
        c.activeStyleID = WritingStyle::defaultStyleID();
        return c;
    }();
    return config;
}

} // namespace qb::core
