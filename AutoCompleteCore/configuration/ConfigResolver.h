#pragma once
// Folds the three layers of the writing configuration into the EffectiveConfig in force for one
// application. Pure functions of their inputs: no state, no locking, no I/O; any thread.
//
// Precedence: the style decides the behaviour fields (frequency, words, cadence, sentence
// continuation, spacing, language) over the global layer; the application layers decide the
// presentation and privacy fields (field policy, overlay mode, window and clipboard context,
// accept key) over the global layer, the app override before the base override; either
// application layer can only veto suggestions, never turn on what the global layer turned off.
#include "AutoCompleteCore/configuration/AppOverride.h"
#include "AutoCompleteCore/configuration/EffectiveConfig.h"
#include "AutoCompleteCore/configuration/WritingStyle.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <utility>

namespace qb::core {

// Overrides keyed by bundle identifier.
using AppOverrideMap = QHash<QString, AppOverride>;

namespace ConfigResolver {

// `baseOverrides` is the lower application layer, consulted only where `appOverrides` has no
// entry or says `inherit` (the host passes an empty one). With no target both count as absent.
EffectiveConfig resolve(const std::optional<QString>& bundleID, const GlobalDefaults& globals,
                        const AppOverrideMap& baseOverrides, const AppOverrideMap& appOverrides,
                        const WritingStyle& style);

// The application's assigned style when it names a style of the list; else `fallback` (the
// active style, which need not exist: WritingStyle::lookup copes).
QUuid assignedStyle(const std::optional<QString>& bundleID, const AppOverrideMap& appOverrides,
                    const QUuid& fallback, const QList<WritingStyle>& styles);

// The override's custom instructions trimmed of white space and line breaks; absent for no
// override or blank instructions.
std::optional<QString> customInstructions(const std::optional<AppOverride>& appOverride);

} // namespace ConfigResolver

namespace AcceptKeyResolver {

// The application's entry (key code, modifier flags) when it has one, else the global pair. A
// stored key code of -1 is returned like any other.
std::pair<std::int64_t, std::uint64_t> resolve(const std::optional<QString>& bundleID,
                                               const QHash<QString, AcceptKeyOverride>& perApp,
                                               std::int64_t globalKeyCode,
                                               std::uint64_t globalModifiers);

} // namespace AcceptKeyResolver

} // namespace qb::core
