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

// Selections of a chain over one fixed candidate list, step by step, each selection accepted as
// generation does. The list is flat enough that the distribution sampler decides.
std::vector<llama_token> draw(llama_sampler* chain, int steps)
{
    std::vector<llama_token> picked;
    for (int step = 0; step < steps; ++step) {
        std::vector<llama_token_data> data;
        for (llama_token t = 0; t < 200; ++t)
            data.push_back({t, 1.0f - 0.002f * float(t), 0.0f});
        llama_token_data_array candidates{data.data(), data.size(), -1, false};
        llama_sampler_apply(chain, &candidates);
        EXPECT_GE(candidates.selected, 0);
        picked.push_back(candidates.data[candidates.selected].id);
        llama_sampler_accept(chain, picked.back());
    }
    return picked;
}

TEST(SamplerChain, ResetEqualsAFreshChain)
{
    LogCapture log;
    const llama_model_ptr model = loadVocabulary("llama-spm");
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    SamplerChainOptions seeded;
    seeded.sampling.temperature = 1.5f;
    seeded.sampling.minP = 0.01f;
    seeded.format = ModelFormat::chatml;
    seeded.seed = 7;
    const std::vector<llama_token> primer{5, 6, 7, 5, 6, 7, 5, 6};

    // A used chain, reset, repeats a fresh chain's draws: same random sequence, and the penalty and
    // DRY histories of the previous prompt are gone (the primer shapes the draws only once).
    llama_sampler_ptr fresh = makeSamplerChain(vocab, seeded, {});
    for (const llama_token t : primer)
        llama_sampler_accept(fresh.get(), t);
    const std::vector<llama_token> expected = draw(fresh.get(), 40);
    llama_sampler_ptr reused = makeSamplerChain(vocab, seeded, {});
    for (const llama_token t : {9, 9, 9, 11, 12})
        llama_sampler_accept(reused.get(), t);
    draw(reused.get(), 25);
    llama_sampler_reset(reused.get());
    for (const llama_token t : primer)
        llama_sampler_accept(reused.get(), t);
    EXPECT_EQ(draw(reused.get(), 40), expected);

    // Without a seed every reset draws a new one.
    SamplerChainOptions unseeded = seeded;
    unseeded.seed.reset();
    llama_sampler_ptr randomChain = makeSamplerChain(vocab, unseeded, {});
    const std::vector<llama_token> first = draw(randomChain.get(), 40);
    llama_sampler_reset(randomChain.get());
    EXPECT_NE(draw(randomChain.get(), 40), first);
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
