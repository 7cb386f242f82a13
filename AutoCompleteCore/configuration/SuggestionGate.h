#pragma once
// Gates that combine an explicit set, a built-in set and an opt-in (exempt) set of bundle
// identifiers into one decision or one set. Identifiers compare without regard to letter case: the
// desktop reports an application as its window names it ("Thunar") where a table may list its
// desktop entry ("thunar"). Pure; any thread.
#include "AutoCompleteCore/configuration/OverrideValue.h"

#include <QSet>
#include <QString>

#include <optional>

namespace qb::core {

// The special kind of a built-in application; an ordinary or unknown application has none.
enum class SeededAppKind { secureOff, terminal, codeEditor };

namespace SuggestionGate {

// Whether `ids` holds `bundleID`, letter case aside.
bool containsID(const QSet<QString>& ids, const QString& bundleID);

// In the explicit set; or in the built-in set and not exempt. The exempt set never removes a
// member of the explicit set.
bool isGated(const QString& bundleID, const QSet<QString>& explicitSet,
             const QSet<QString>& builtInSet, const QSet<QString>& exemptSet);

// explicit ∪ (built-in ∖ exempt).
QSet<QString> gatedSet(const QSet<QString>& explicitSet, const QSet<QString>& builtInSet,
                       const QSet<QString>& exemptSet);

// Whether an application may get suggestions: `value` false never; ordinary applications and
// code editors yes (the editor allowance applies in field classification and the overlay
// decision); terminals only when allowed; secure-input applications only on an explicit
// `value` true.
bool suggestionsAllowed(const OverrideValue<bool>& enableSuggestions,
                        std::optional<SeededAppKind> kind, bool allowTerminal);

} // namespace SuggestionGate

} // namespace qb::core
