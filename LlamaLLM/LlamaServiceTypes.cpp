#include "LlamaLLM/LlamaServiceTypes.h"

namespace qb::llm {

EffectiveSampling effectiveSampling(const LlamaServiceConfig& config,
                                    const std::optional<SamplingProfile>& o)
{
    EffectiveSampling e;
    e.temperature = o && o->temperature ? *o->temperature : config.temperature;
    e.minP = o && o->minP ? *o->minP : config.minP;
    e.maxTokens = o && o->maxTokens ? *o->maxTokens : config.maxTokens;
    e.maxWords = o && o->maxWords ? *o->maxWords : config.maxWords;
    e.maxWordsAfterComma = o && o->maxWordsAfterComma ? *o->maxWordsAfterComma : config.maxWordsAfterComma;
    e.stopAtSentence = config.stopAtSentence;
    e.confidenceStopGap = o && o->confidenceStopGap ? *o->confidenceStopGap : config.confidenceStopGap;
    return e;
}

QString LlamaError::description() const
{
    switch (kind) {
    case Kind::modelLoadFailed:
        return QStringLiteral("Failed to load model: ") + modelPath;
    case Kind::contextCreationFailed:
        return detail ? QStringLiteral("Failed to create llama context: ") + *detail
                      : QStringLiteral("Failed to create llama context");
    case Kind::decodeFailed:
        return QStringLiteral("llama_decode failed with code %1").arg(code);
    case Kind::encodeCancelled:
        return QStringLiteral("Encode cancelled (superseded) after %1 tokens").arg(encodedTokens);
    case Kind::notReady:
        return QStringLiteral("LlamaService not loaded");
    case Kind::emptyPrompt:
        return QStringLiteral("Empty prompt");
    }
    return {};
}

} // namespace qb::llm
