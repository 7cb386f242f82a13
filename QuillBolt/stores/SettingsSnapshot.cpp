#include "QuillBolt/stores/SettingsSnapshot.h"

#include "QuillBolt/stores/SettingsManager.h"

namespace qb::app {

SettingsSnapshot::SettingsSnapshot(const SettingsManager& settings)
    : overlayEnabled(settings.overlayEnabled()), modelPath(settings.effectiveModelPath())
{
}

} // namespace qb::app
