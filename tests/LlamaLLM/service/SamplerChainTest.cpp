// Chain composition, the gemma-4 control-token bias list and the priming start in the prompt.
#include "LlamaLLM/SamplerChain.h"

#include "ServiceTestSupport.h"

#include "LlamaLLM/GeneratedTextChecks.h"

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

std::vector<std::string> names(llama_sampler* chain)
{
    std::vector<std::string> out;
    for (int i = 0; i < llama_sampler_chain_n(chain); ++i)
        out.emplace_back(llama_sampler_name(llama_sampler_chain_get(chain, i)));
    return out;
}

TEST(SamplerChain, OrderFollowsTemperatureAndFormat)
{
    LogCapture log;
    const llama_model_ptr model = loadVocabulary("gemma-4");
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    const auto biases = gemma4LogitBias([&](const QString& s) { return tokenizeText(vocab, s, false); });

    SamplerChainOptions greedy;
    greedy.format = ModelFormat::chatml;
    EXPECT_EQ(names(makeSamplerChain(vocab, greedy, biases).get()),
              (std::vector<std::string>{"penalties", "dry", "greedy"}));

    SamplerChainOptions sampled;
    sampled.sampling.temperature = 0.2f;
    sampled.sampling.minP = 0.05f;
    sampled.format = ModelFormat::gemma4Turn;
    sampled.seed = 42;
    EXPECT_EQ(names(makeSamplerChain(vocab, sampled, biases).get()),
              (std::vector<std::string>{"penalties", "dry", "logit-bias", "min-p", "temp", "dist"}));
    EXPECT_EQ(names(makeSamplerChain(vocab, sampled, {}).get()),
              (std::vector<std::string>{"penalties", "dry", "min-p", "temp", "dist"}));
    EXPECT_FALSE(makeSamplerChain(nullptr, greedy, {}));
}

TEST(SamplerChain, Gemma4BiasCoversMarkersThatAreSingleTokens)
{
    LogCapture log;
    const llama_model_ptr gemma = loadVocabulary("gemma-4");
    ASSERT_TRUE(gemma);
    const llama_vocab* vocab = llama_model_get_vocab(gemma.get());
    const auto biases = gemma4LogitBias([&](const QString& s) { return tokenizeText(vocab, s, false); });
    ASSERT_FALSE(biases.empty());
    for (const llama_logit_bias& b : biases) {
        EXPECT_EQ(b.bias, std::numeric_limits<float>::lowest());
        const auto piece = tokenPieceBytes(vocab, b.token);
        ASSERT_TRUE(piece);
        EXPECT_TRUE(GeneratedTextChecks::gemma4ControlMarkers().contains(QString::fromUtf8(*piece))) << piece->constData();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[SAMPLER] Gemma 4 logit-bias: suppressing %1 control tokens (<|turn> <turn|>")
                                 .arg(biases.size())));

    log.clear();
    const llama_model_ptr spm = loadVocabulary("llama-spm");
    ASSERT_TRUE(spm);
    const llama_vocab* spmVocab = llama_model_get_vocab(spm.get());
    EXPECT_TRUE(gemma4LogitBias([&](const QString& s) { return tokenizeText(spmVocab, s, false); }).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("no control tokens resolved to single IDs")));
    EXPECT_TRUE(log.contains(QStringLiteral("[SAMPLER] Gemma 4 logit-bias skipped (multi-token): <|turn>→")));
}

TEST(SamplerChain, DrySeedStart)
{
    LogCapture log;
    auto pieces = [](int n, std::vector<std::pair<int, QString>> at = {}) {
        std::vector<QString> p(std::size_t(n), QStringLiteral("w"));
        for (const auto& [i, text] : at)
            p[std::size_t(i)] = text;
        return p;
    };
    struct Case {
        const char* name;
        std::vector<QString> pieces;
        std::int64_t start;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"40 without marker", pieces(40), 0},
        {"200 without marker", pieces(200), 136},
        {"last of two text markers", pieces(100, {{10, "\nText before cursor:\n"}, {70, "x\nText before"}, {71, " cursor:\n"}}), 70},
        {"text marker preferred", pieces(100, {{30, "\nText before cursor:\n"}, {80, "<|im_start|>assistant\n"}}), 30},
        {"latest template marker", pieces(100, {{20, "<|im_start|>assistant\n"}, {60, "<start_of_turn>model\n"}}), 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drySeedStart(c.pieces), c.start) << c.name;
    EXPECT_TRUE(log.contains(QStringLiteral("[SAMPLER] Separator found at token 70/100 — feeding 30 tokens to DRY")));
    EXPECT_TRUE(log.contains(QStringLiteral("[SAMPLER] Content marker not found in 200 tokens — falling back to last-64")));
}

} // namespace
} // namespace qb::llm::test
