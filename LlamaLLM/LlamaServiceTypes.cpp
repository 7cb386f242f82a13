#include "LlamaLLM/LlamaServiceTypes.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace qb::llm {

const QSet<QString>& bundledModelDigests()
{
    // stories260K.gguf, the demonstration model that ships with the program.
    static const QSet<QString> digests{
        QStringLiteral("270cba1bd5109f42d03350f60406024560464db173c0e387d91f0426d3bd256d")};
    return digests;
}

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

std::optional<std::uint32_t> samplerSeedFromEnvironment()
{
    const char* setting = std::getenv("QB_SAMPLER_SEED");
    if (!setting)
        return std::nullopt;
    const std::string_view text(setting);
    std::uint32_t seed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    // The largest value is llama.cpp's "draw a random seed".
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || seed == 0xFFFFFFFFu)
        return std::nullopt;
    return seed;
}

QString LlamaError::description() const
{
    switch (kind) {
    case Kind::modelLoadFailed:
        return detail ? QStringLiteral("Failed to load model: %1 (%2)").arg(modelPath, *detail)
                      : QStringLiteral("Failed to load model: ") + modelPath;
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
    case Kind::modelFileRejected:
        return QStringLiteral("The model file is damaged or not supported: %1 (%2)")
            .arg(modelPath, detail.value_or(QString()));
    case Kind::modelCheckUnavailable:
        return QStringLiteral("Could not check the model file %1: %2").arg(modelPath, detail.value_or(QString()));
    case Kind::libraryFailure:
        return QStringLiteral("Exception during %1").arg(detail.value_or(QString()));
    }
    return {};
}

} // namespace qb::llm
