// Chain composition, the gemma-4 control-token bias list and the priming start in the prompt.
#include "LlamaLLM/SamplerChain.h"

#include "ServiceTestSupport.h"

#include "LlamaLLM/GeneratedTextChecks.h"

#include <limits>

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

// The shortlist sampler against llama_sampler_sample over the same logits rows: thousands of steps
// of real decoding on both test models (the stories model's peaked rows, the random tiny model's
// flat 32 k rows), greedy and sampled, with and without the control-token bias. Each step's row is
// sampled by a whole chain and by a twin chain through the shortlist; the whole chain's token is
// decoded next, so both histories stay the same and every step compares one decision.
TEST(ShortlistSampler, SamplesWhatTheWholeChainSamples)
{
    LogCapture log;
    llama_backend_init();
    ASSERT_FALSE(kStoriesModel.isEmpty()) << "the bundled stories model is missing";
    ASSERT_FALSE(tinyModelPath().isEmpty());
    for (const QString& path : {kStoriesModel, tinyModelPath()}) {
        SCOPED_TRACE(path.toStdString());
        llama_model_ptr model(llama_model_load_from_file(path.toUtf8().constData(), llama_model_default_params()));
        ASSERT_TRUE(model);
        const llama_vocab* vocab = llama_model_get_vocab(model.get());
        const std::int32_t nVocab = llama_vocab_n_tokens(vocab);
        llama_context_params params = llama_context_default_params();
        params.n_ctx = 512;
        params.n_batch = params.n_ubatch = 512;
        params.n_threads = params.n_threads_batch = 1;
        params.no_perf = true;
        llama_context_ptr ctx(llama_init_from_model(model.get(), params));
        ASSERT_TRUE(ctx);
        const auto prompt = tokenizeText(vocab, QStringLiteral("Once upon a time, there was a little dog. The dog"), true);
        // The bias the chain carries for the gemma-4 template, here on words the model likes.
        std::vector<llama_logit_bias> biases;
        for (const QString& word : {QStringLiteral(" the"), QStringLiteral("."), QStringLiteral(" was")})
            for (const llama_token t : tokenizeText(vocab, word, false))
                biases.push_back({t, std::numeric_limits<float>::lowest()});

        struct Setting {
            float temperature, minP;
            ModelFormat format;
        } settings[] = {
            {0.0f, 0.05f, ModelFormat::chatml},     // greedy
            {0.8f, 0.05f, ModelFormat::chatml},     // the benchmark's sampling
            {1.5f, 0.01f, ModelFormat::gemma4Turn}, // wide, with the bias
        };
        std::int64_t widened = 0, shortlisted = 0, samples = 0;
        for (const Setting& setting : settings) {
            SamplerChainOptions options;
            options.sampling.temperature = setting.temperature;
            options.sampling.minP = setting.minP;
            options.format = setting.format;
            options.seed = 11;
            llama_sampler_ptr whole = makeSamplerChain(vocab, options, biases);
            llama_sampler_ptr twin = makeSamplerChain(vocab, options, biases);
            ShortlistSampler shortlist(twin.get(), setting.minP);
            for (const llama_token t : prompt) {
                llama_sampler_accept(whole.get(), t);
                llama_sampler_accept(twin.get(), t);
            }
            const auto decode = [&](const llama_token* tokens, int n, int pos) {
                llama_batch batch = llama_batch_init(n, 0, 1);
                batch.n_tokens = n;
                for (int j = 0; j < n; ++j) {
                    batch.token[j] = tokens[j];
                    batch.pos[j] = pos + j;
                    batch.n_seq_id[j] = 1;
                    batch.seq_id[j][0] = 0;
                    batch.logits[j] = j == n - 1;
                }
                const int code = llama_decode(ctx.get(), batch);
                llama_batch_free(batch);
                return code;
            };
            int pos = 0;
            for (int step = 0; step < 1200; ++step) {
                if (pos == 0 || pos == 500) { // start the text again when the context is nearly full
                    llama_memory_clear(llama_get_memory(ctx.get()), false);
                    ASSERT_EQ(decode(prompt.data(), int(prompt.size()), 0), 0);
                    pos = int(prompt.size());
                }
                const llama_token expected = llama_sampler_sample(whole.get(), ctx.get(), -1);
                const llama_token got = shortlist.sample(llama_get_logits_ith(ctx.get(), -1), nVocab);
                ASSERT_EQ(got, expected) << "temperature " << setting.temperature << ", step " << step;
                ASSERT_EQ(decode(&expected, 1, pos++), 0);
            }
            widened += shortlist.stats().widened;
            shortlisted += shortlist.stats().candidates;
            samples += shortlist.stats().samples;
            EXPECT_EQ(shortlist.stats().wholeRow, 0);
        }
        // The penalties did push top tokens down, so the widening was exercised too.
        EXPECT_GT(widened, 0);
        if (path == kStoriesModel) {
            EXPECT_LT(shortlisted, samples * 20) << "a trained model's rows leave few candidates";
        }
    }
}

TEST(ShortlistSampler, OtherChainsAndOddRowsTakeTheWholeRow)
{
    LogCapture log;
    const llama_model_ptr model = loadVocabulary("llama-spm");
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    const std::int32_t n = llama_vocab_n_tokens(vocab);
    std::vector<float> row(std::size_t(n), 0.0f);
    row[42] = 9.0f;

    SamplerChainOptions options;
    options.sampling.temperature = 0.5f;
    options.sampling.minP = 0.0f; // min-p keeps everything: no shortlist can be exact
    llama_sampler_ptr noMinP = makeSamplerChain(vocab, options, {});
    ShortlistSampler wide(noMinP.get(), 0.0f);
    wide.sample(row.data(), n);
    EXPECT_EQ(wide.stats().wholeRow, 1);

    options.sampling.minP = 0.05f;
    llama_sampler_ptr chain = makeSamplerChain(vocab, options, {});
    ShortlistSampler sampler(chain.get(), 0.05f);
    EXPECT_EQ(sampler.sample(row.data(), n), 42);
    EXPECT_EQ(sampler.stats().wholeRow, 0);
    EXPECT_EQ(sampler.stats().candidates, 1);
    row[7] = std::numeric_limits<float>::quiet_NaN(); // never chosen, by either way
    EXPECT_EQ(sampler.sample(row.data(), n), 42);
    EXPECT_EQ(sampler.stats().wholeRow, 0);
    std::fill(row.begin(), row.end(), -std::numeric_limits<float>::infinity());
    sampler.sample(row.data(), n); // whatever the chain makes of it, as llama_sampler_sample would
    EXPECT_EQ(sampler.stats().wholeRow, 1);

    // Greedy keeps a NaN in the first place, since no logit compares larger.
    options.sampling.temperature = 0;
    llama_sampler_ptr greedy = makeSamplerChain(vocab, options, {});
    llama_sampler_ptr twin = makeSamplerChain(vocab, options, {});
    ShortlistSampler greedyShortlist(twin.get(), 0.05f);
    std::fill(row.begin(), row.end(), 0.0f);
    row[0] = std::numeric_limits<float>::quiet_NaN();
    row[42] = 9.0f;
    std::vector<llama_token_data> all;
    for (llama_token t = 0; t < n; ++t)
        all.push_back({t, row[std::size_t(t)], 0.0f});
    llama_token_data_array whole{all.data(), all.size(), -1, false};
    llama_sampler_apply(greedy.get(), &whole);
    EXPECT_EQ(greedyShortlist.sample(row.data(), n), whole.data[whole.selected].id);

    // A NaN at any place of a chunk's first vectors hides nothing behind it in its lane: the best
    // token sixteen places on (the same lane of the next vectors) is found, sampled and greedy.
    for (const float temperature : {0.5f, 0.0f}) {
        options.sampling.temperature = temperature;
        llama_sampler_ptr lanes = makeSamplerChain(vocab, options, {});
        ShortlistSampler laneShortlist(lanes.get(), 0.05f);
        for (int place = 0; place < 16; ++place) {
            std::fill(row.begin(), row.end(), -10.0f);
            row[0] = 0.0f; // the best of what the NaN leaves visible
            row[std::size_t(64 + place)] = std::numeric_limits<float>::quiet_NaN();
            row[std::size_t(80 + place)] = 9.0f;
            EXPECT_EQ(laneShortlist.sample(row.data(), n), 80 + place) << "temperature " << temperature << ", NaN at " << 64 + place;
        }
    }
}

} // namespace
} // namespace qb::llm::test
