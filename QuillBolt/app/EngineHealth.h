#pragma once
// One summary of what holds the engine back, for the status icon's badge, the menu's status row
// and the status screens. Plain value; any thread.
#include <QString>

#include <optional>

namespace qb::app {

struct EngineHealth {
    enum class Kind { paused, modelNotLoaded, accessibilityRevoked, modelLoading, lowMemory, modelSleeping, healthy };

    Kind kind = Kind::accessibilityRevoked;
    bool modelUnloaded = false;        // paused only: the model was unloaded meanwhile
    std::optional<QString> detail;     // modelNotLoaded only: the last model error

    static EngineHealth paused(bool modelUnloaded) { return {Kind::paused, modelUnloaded, std::nullopt}; }
    static EngineHealth modelNotLoaded(std::optional<QString> detail) { return {Kind::modelNotLoaded, false, std::move(detail)}; }
    static EngineHealth of(Kind kind) { return {kind, false, std::nullopt}; }

    // Same case with equal payloads; payloads of other cases are never set.
    bool operator==(const EngineHealth&) const = default;

    // The states the user has to act on (no model, permission missing, memory pressure): the
    // status icon carries its badge for these.
    bool needsAttention() const
    {
        return kind == Kind::modelNotLoaded || kind == Kind::accessibilityRevoked || kind == Kind::lowMemory;
    }
};

} // namespace qb::app
