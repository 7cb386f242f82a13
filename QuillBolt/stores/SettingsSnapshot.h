#pragma once
// The two settings whose change makes the host restart the engine: the overlay switch and the
// model file in effect. The host keeps the last snapshot and restarts when a new one differs.
#include <QString>

#include <optional>

namespace qb::app {

class SettingsManager;

struct SettingsSnapshot {
    bool overlayEnabled = false;
    // The effective model path; none when no model file is found. Compared as text, exactly.
    std::optional<QString> modelPath;

    SettingsSnapshot() = default;
    // Reads overlayEnabled and effectiveModelPath afresh (one existence test, maybe one listing).
    explicit SettingsSnapshot(const SettingsManager& settings);

    bool operator==(const SettingsSnapshot&) const = default;
};

} // namespace qb::app
