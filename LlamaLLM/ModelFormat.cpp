#include "LlamaLLM/ModelFormat.h"

#include "Base/text/CharacterProperties.h"

namespace qb::llm {

std::optional<ModelFormat> detectModelFormat(const QString& fileName)
{
    const QString name = qb::base::text::lowercased(fileName);
    const auto has = [&name](const char* marker) { return name.contains(QLatin1String(marker)); };
    const bool instructionTuned =
        has("-it") || has("instruct") || has("-chat") || (has("qwen") && !has("base"));
    if (!instructionTuned)
        return std::nullopt;
    if (has("gemma-4"))
        return ModelFormat::gemma4Turn;
    if (has("gemma"))
        return ModelFormat::gemmaInstruct;
    return ModelFormat::chatml;
}

QString modelFormatName(ModelFormat format)
{
    switch (format) {
    case ModelFormat::gemmaInstruct: return QStringLiteral("gemmaInstruct");
    case ModelFormat::gemma4Turn: return QStringLiteral("gemma4Turn");
    case ModelFormat::chatml: break;
    }
    return QStringLiteral("chatml");
}

} // namespace qb::llm
