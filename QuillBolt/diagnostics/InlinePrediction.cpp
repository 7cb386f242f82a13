#include "QuillBolt/diagnostics/InlinePrediction.h"

#include "Base/log/Logger.h"

namespace qb::app {

InlinePredictionStatus currentInlinePredictionStatus()
{
    return InlinePredictionStatus::unknown;
}

QString inlinePredictionStatusName(InlinePredictionStatus status)
{
    switch (status) {
    case InlinePredictionStatus::enabled: return QStringLiteral("enabled");
    case InlinePredictionStatus::disabled: return QStringLiteral("disabled");
    case InlinePredictionStatus::unknown: break;
    }
    return QStringLiteral("unknown");
}

bool refreshInlinePredictionStatus(AppState& state)
{
    const InlinePredictionStatus status = currentInlinePredictionStatus();
    if (status == state.inlinePredictionStatus())
        return false;
    state.setInlinePredictionStatus(status);
    base::Logger::info(QStringLiteral("[PREDICT] Inline predictive text: ") + inlinePredictionStatusName(status));
    return true;
}

bool openKeyboardSettingsOnActiveScreen()
{
    return false;
}

} // namespace qb::app
