#include "AutoCompleteCore/configuration/AppOverride.h"

#include "Base/text/CharacterProperties.h"

namespace qb::core {

AppOverride::AppOverride(QString bundleID, QString displayName, bool isBuiltIn,
                         OverrideValue<bool> enableSuggestions,
                         std::optional<QUuid> assignedStyleID, QString customInstructions,
                         bool allowTerminal, bool allowCodeEditor,
                         OverrideValue<InputFieldPolicy> fieldPolicyOverride,
                         OverrideValue<OverlayMode> overlayModeOverride,
                         std::optional<AcceptKeyOverride> acceptKeys,
                         std::optional<AcceptKeyOverride> acceptWordKeys,
                         std::optional<AcceptKeyOverride> dismissKeys,
                         OverrideValue<bool> disableWindowContext,
                         OverrideValue<bool> disableClipboardContext,
                         OverrideValue<bool> disableLearning, bool hidden, bool userAdded)
    : displayName(displayName.isEmpty() ? bundleID : std::move(displayName))
    , isBuiltIn(isBuiltIn)
    , enableSuggestions(enableSuggestions)
    , assignedStyleID(assignedStyleID)
    , customInstructions(std::move(customInstructions))
    , allowTerminal(allowTerminal)
    , allowCodeEditor(allowCodeEditor)
    , fieldPolicyOverride(fieldPolicyOverride)
    , overlayModeOverride(overlayModeOverride)
    , acceptKeys(acceptKeys)
    , acceptWordKeys(acceptWordKeys)
    , dismissKeys(dismissKeys)
    , disableWindowContext(disableWindowContext)
    , disableClipboardContext(disableClipboardContext)
    , disableLearning(disableLearning)
    , hidden(hidden)
    , userAdded(userAdded)
    , m_bundleID(std::move(bundleID))
{
}

bool AppOverride::isEmpty() const
{
    return enableSuggestions.isInherit() && !assignedStyleID
        && base::text::trimmed(customInstructions).isEmpty() && !allowTerminal && !allowCodeEditor
        && fieldPolicyOverride.isInherit() && overlayModeOverride.isInherit() && !acceptKeys
        && !acceptWordKeys && !dismissKeys && disableWindowContext.isInherit()
        && disableClipboardContext.isInherit() && disableLearning.isInherit() && !hidden
        && !userAdded;
}

} // namespace qb::core
