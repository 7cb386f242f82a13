#pragma once
// One application's layer of the writing configuration. Plain value; safe to pass between
// threads. The resolver reads only the presentation, privacy and key fields; the settings layer
// turns the rest into bundle-identifier sets and key tables for the engine.
#include "AutoCompleteCore/configuration/AcceptKeyOverride.h"
#include "AutoCompleteCore/configuration/ConfigEnums.h"
#include "AutoCompleteCore/configuration/OverrideValue.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace qb::core {

class AppOverride {
public:
    // Memberwise, in field order. An empty `displayName` (zero characters) becomes `bundleID`; a
    // display name of spaces is kept. The defaults are the neutral values, so
    // `AppOverride(bundleID)` is an override for which isEmpty() holds.
    explicit AppOverride(QString bundleID, QString displayName = {}, bool isBuiltIn = false,
                         OverrideValue<bool> enableSuggestions = {},
                         std::optional<QUuid> assignedStyleID = {}, QString customInstructions = {},
                         bool allowTerminal = false, bool allowCodeEditor = false,
                         OverrideValue<InputFieldPolicy> fieldPolicyOverride = {},
                         OverrideValue<OverlayMode> overlayModeOverride = {},
                         std::optional<AcceptKeyOverride> acceptKeys = {},
                         std::optional<AcceptKeyOverride> acceptWordKeys = {},
                         std::optional<AcceptKeyOverride> dismissKeys = {},
                         OverrideValue<bool> disableWindowContext = {},
                         OverrideValue<bool> disableClipboardContext = {},
                         OverrideValue<bool> disableLearning = {}, bool hidden = false,
                         bool userAdded = false);

    // The application's bundle identifier, also the override's identity; fixed at construction.
    const QString& bundleID() const { return m_bundleID; }

    QString displayName;
    bool isBuiltIn;                         // row of the built-in known-applications table
    // `value` false turns suggestions off here; `value` true turns them on where the settings
    // layer holds them back by default, never against the global switch.
    OverrideValue<bool> enableSuggestions;
    std::optional<QUuid> assignedStyleID;
    QString customInstructions;
    bool allowTerminal;
    bool allowCodeEditor;
    OverrideValue<InputFieldPolicy> fieldPolicyOverride;
    OverrideValue<OverlayMode> overlayModeOverride;
    std::optional<AcceptKeyOverride> acceptKeys;     // absent: the global key
    std::optional<AcceptKeyOverride> acceptWordKeys; // absent: the global key
    std::optional<AcceptKeyOverride> dismissKeys;    // absent: the global key
    // `value` true keeps the text out of prompts here; `value` false lets it in even where the
    // global setting keeps it out.
    OverrideValue<bool> disableWindowContext;
    OverrideValue<bool> disableClipboardContext;
    OverrideValue<bool> disableLearning; // read by the settings layer, not the resolver
    bool hidden;    // not listed in the applications list
    bool userAdded; // the user added the application to the list

    bool operator==(const AppOverride&) const = default;

    // True when the override customises nothing: every OverrideValue `inherit`, no style, keys or
    // flags, and custom instructions blank after trimming white space and line breaks.
    // `bundleID`, `displayName` and `isBuiltIn` play no part.
    bool isEmpty() const;

private:
    QString m_bundleID;
};

} // namespace qb::core
