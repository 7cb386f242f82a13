#pragma once
// Which model file to load when the configured one is missing or not an instruction-tuned model,
// and the memory of the last file that loaded. Pure values and functions; any thread.
#include "LlamaLLM/ModelFormat.h"

#include <QString>

#include <functional>
#include <optional>

namespace qb::llm {

// The outcome of one model load.
struct ModelLoadOutcome {
    enum class Kind { loaded, failed };
    Kind kind = Kind::loaded;
    QString reason; // for `failed`

    static ModelLoadOutcome loaded() { return {Kind::loaded, {}}; }
    static ModelLoadOutcome failed(QString reason) { return {Kind::failed, std::move(reason)}; }
    bool operator==(const ModelLoadOutcome&) const = default;
};

// The file of the last model that loaded. A plain value owned by the host.
struct LastWorkingModel {
    std::optional<QString> path;

    bool operator==(const LastWorkingModel&) const = default;

    // loaded + path: remember the path. failed: forget the remembered path when it is the given one
    // (both absent counts as equal). No outcome, or loaded without a path: no change.
    void record(const std::optional<ModelLoadOutcome>& outcome, const std::optional<QString>& path);
};

struct ModelSelection {
    std::optional<QString> path;
    std::optional<ModelFormat> format;
    bool usedFallback = false;

    bool operator==(const ModelSelection&) const = default;
};

namespace ModelSelectionResolver {
using FormatCheck = std::function<std::optional<ModelFormat>(const QString& path)>;

// No configured model: the discovered one when the check accepts it (not a fall-back). An accepted
// configured model wins. Otherwise the first accepted of the last working and the discovered model,
// marked as a fall-back; else nothing.
ModelSelection resolve(const std::optional<QString>& configuredPath, const std::optional<QString>& lastWorkingPath,
                       const std::optional<QString>& discoveredPath, const FormatCheck& check);
} // namespace ModelSelectionResolver

} // namespace qb::llm
