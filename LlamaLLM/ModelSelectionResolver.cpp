#include "LlamaLLM/ModelSelectionResolver.h"

namespace qb::llm {

void LastWorkingModel::record(const std::optional<ModelLoadOutcome>& outcome, const std::optional<QString>& loadedPath)
{
    if (!outcome)
        return;
    if (outcome->kind == ModelLoadOutcome::Kind::loaded) {
        if (loadedPath)
            path = loadedPath;
        return;
    }
    if (path == loadedPath)
        path.reset();
}

ModelSelection ModelSelectionResolver::resolve(const std::optional<QString>& configuredPath,
                                               const std::optional<QString>& lastWorkingPath,
                                               const std::optional<QString>& discoveredPath,
                                               const FormatCheck& check)
{
    if (!configuredPath) {
        if (discoveredPath) {
            if (const auto format = check(*discoveredPath))
                return {discoveredPath, format, false};
        }
        return {};
    }
    if (const auto format = check(*configuredPath))
        return {configuredPath, format, false};
    for (const auto& candidate : {lastWorkingPath, discoveredPath}) {
        if (!candidate)
            continue;
        if (const auto format = check(*candidate))
            return {candidate, format, true};
    }
    return {};
}

} // namespace qb::llm
