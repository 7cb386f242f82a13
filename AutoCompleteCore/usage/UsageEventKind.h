#pragma once
// What the engine reports to the host's usage sink after an acceptance, a type-through or a
// dismissal; stored and parsed as the case name.
#include <QString>

#include <optional>

namespace qb::core {

enum class UsageEventKind { fullAccept, wordAccept, typeThrough, explicitDismiss };
QString rawValue(UsageEventKind kind);
// Only the exact case name converts.
std::optional<UsageEventKind> usageEventKindFromRaw(const QString& raw);

} // namespace qb::core
