#include "AutoCompleteCore/configuration/SuggestionGate.h"

namespace qb::core::SuggestionGate {

bool containsID(const QSet<QString>& ids, const QString& bundleID)
{
    if (ids.contains(bundleID))
        return true;
    for (const QString& id : ids)
        if (id.compare(bundleID, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isGated(const QString& bundleID, const QSet<QString>& explicitSet,
             const QSet<QString>& builtInSet, const QSet<QString>& exemptSet)
{
    if (containsID(explicitSet, bundleID))
        return true;
    return containsID(builtInSet, bundleID) && !containsID(exemptSet, bundleID);
}

QSet<QString> gatedSet(const QSet<QString>& explicitSet, const QSet<QString>& builtInSet,
                       const QSet<QString>& exemptSet)
{
    QSet<QString> result;
    for (const QSet<QString>* set : {&explicitSet, &builtInSet})
        for (const QString& id : *set)
            if (isGated(id, explicitSet, builtInSet, exemptSet))
                result.insert(id);
    return result;
}

bool suggestionsAllowed(const OverrideValue<bool>& enableSuggestions,
                        std::optional<SeededAppKind> kind, bool allowTerminal)
{
    if (enableSuggestions.isValue(false))
        return false;
    if (!kind)
        return true;
    switch (*kind) {
    case SeededAppKind::codeEditor:
        return true;
    case SeededAppKind::terminal:
        return allowTerminal;
    case SeededAppKind::secureOff:
        return enableSuggestions.isValue(true);
    }
    return true;
}

} // namespace qb::core::SuggestionGate
