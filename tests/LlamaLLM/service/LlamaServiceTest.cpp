// The service over a real model: the generated tiny llama model (and stories260K when present).
// Load and unload, the load failures, prefix reuse against full encodes, deterministic greedy
// generation, cancellation and the sampling override.
#include "LlamaLLM/LlamaService.h"

#include "ServiceTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <thread>

#include <time.h>

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

using Tokens = std::vector<LlamaService::Token>;

class LlamaServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (tinyModelPath().isEmpty())
            GTEST_FAIL() << "qb_make_test_model did not produce the tiny model";
    }
    std::unique_ptr<LlamaService> make(const LlamaServiceConfig& config)
    {
        return std::make_unique<LlamaService>(config);
    }
    template <class F>
    static auto onQueue(LlamaService& s, F&& f)
    {
        return s.inferenceQueue().syncResult(std::forward<F>(f));
    }
    static base::Expected<void, LlamaError> load(LlamaService& s)
    {
        return onQueue(s, [&] { return s.load(); });
    }
    // Encodes text with `reuse` and generates greedily.
    static CompletionResult complete(LlamaService& s, const Tokens& tokens, std::int64_t reuse,
                                     GenerationRequest request = {})
    {
        return onQueue(s, [&] {
            const auto encoded = s.encodePrompt(tokens, reuse);
            EXPECT_TRUE(encoded) << encoded.error().description().toStdString();
            request.promptTokenCount = std::int64_t(tokens.size());
            auto r = s.generate(request);
            EXPECT_TRUE(r);
            return r ? *r : CompletionResult{};
        });
    }
    static Tokens tokenize(LlamaService& s, const QString& text)
    {
        return onQueue(s, [&] { return s.tokenize(text, true); });
    }

    LogCapture log;
};

TEST_F(LlamaServiceTest, LoadUnloadAndReload)
{
    auto s = make(testConfig(tinyModelPath()));
    onQueue(*s, [&] {
        EXPECT_TRUE(s->tokenize(QStringLiteral("hello"), false).empty());
        EXPECT_FALSE(s->tokenPiece(1));
        EXPECT_EQ(s->encodePrompt({1, 2}, 0).error(), LlamaError::notReady());
        EXPECT_EQ(s->generate({}).error(), LlamaError::notReady());
    });
    ASSERT_TRUE(load(*s));
    EXPECT_TRUE(s->isReady());
    // Nothing decoded yet: no logits row to sample from is an error, not an abort.
    EXPECT_EQ(onQueue(*s, [&] { return s->generate({}).error(); }), LlamaError::notReady());
    EXPECT_EQ(s->contextSize(), 4096);
    // The vocabulary's caches are made when first asked for, not by the load.
    EXPECT_FALSE(s->vocabularyCachesMade());
    EXPECT_FALSE(log.contains(QStringLiteral("[LOAD] Token caches")));
    EXPECT_FALSE(s->vocabularyCaches().empty());
    EXPECT_TRUE(s->vocabularyCachesMade());
    EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] flashAttn=off kvCache=f16 gpuLayers=0 threads=1 nCtx=4096")));

    ASSERT_TRUE(load(*s));
    EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] load() called on an already-loaded service — ignoring")));

    onQueue(*s, [&] {
        s->unload();
        s->unload();
    });
    EXPECT_FALSE(s->isReady());
    EXPECT_EQ(s->contextSize(), 0);
    EXPECT_TRUE(s->vocabularyCaches().empty());
    EXPECT_TRUE(tokenize(*s, QStringLiteral("hello")).empty());

    ASSERT_TRUE(load(*s));
    EXPECT_FALSE(tokenize(*s, QStringLiteral("hello")).empty());
}

TEST_F(LlamaServiceTest, ActualContextSizeWins)
{
    LlamaServiceConfig config = testConfig(tinyModelPath());
    config.nCtx = 1000; // llama.cpp pads the context to a multiple of 256
    auto s = make(config);
    ASSERT_TRUE(load(*s));
    EXPECT_EQ(s->contextSize(), 1024);
    EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] WARNING: Requested nCtx=1000 but actual context=1024")));
}

TEST_F(LlamaServiceTest, MissingOrCorruptFileIsATypedError)
{
    QTemporaryDir dir;
    QFile corrupt(dir.filePath(QStringLiteral("corrupt.gguf")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray("GGUF\x03\x00\x00\x00", 8) + QByteArray(64, '\xEE'));
    corrupt.close();
    QFile truncated(dir.filePath(QStringLiteral("truncated.gguf")));
    QFile tiny(tinyModelPath());
    ASSERT_TRUE(tiny.open(QIODevice::ReadOnly) && truncated.open(QIODevice::WriteOnly));
    truncated.write(tiny.read(tiny.size() / 2));
    truncated.close();

    for (const QString& path : {dir.filePath(QStringLiteral("missing.gguf")), corrupt.fileName(), truncated.fileName()}) {
        log.clear();
        auto s = make(testConfig(path));
        const auto result = load(*s);
        ASSERT_FALSE(result) << path.toStdString();
        EXPECT_EQ(result.error(), LlamaError::modelLoadFailed(path));
        EXPECT_FALSE(s->isReady());
        EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] Failed to load model: ") + path));
        EXPECT_TRUE(log.contains(QStringLiteral("[llama] "))) << "llama.cpp's reason is logged";
    }
}

TEST_F(LlamaServiceTest, FailedContextCreationIsRetriedNotIgnored)
{
    LlamaServiceConfig config = testConfig(tinyModelPath());
    config.nBatch = 0;
    config.nUBatch = 0; // llama.cpp refuses such a context
    auto s = make(config);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = load(*s);
        ASSERT_FALSE(result) << "attempt " << attempt;
        EXPECT_EQ(result.error().kind, LlamaError::Kind::contextCreationFailed);
        ASSERT_TRUE(result.error().detail);
        EXPECT_FALSE(result.error().detail->isEmpty());
        EXPECT_LE(result.error().detail->size(), 300);
        EXPECT_FALSE(s->isReady());
    }
    EXPECT_FALSE(log.contains(QStringLiteral("already-loaded")));
}

TEST_F(LlamaServiceTest, PrefixReuseMatchesAFullEncode)
{
    auto reused = make(testConfig(tinyModelPath()));
    auto fresh = make(testConfig(tinyModelPath()));
    ASSERT_TRUE(load(*reused));
    ASSERT_TRUE(load(*fresh));
    const Tokens first = tokenize(*reused, QStringLiteral("Once upon a time there was a little girl who liked"));
    const Tokens second = tokenize(*reused, QStringLiteral("Once upon a time there was a little girl who liked to play"));
    ASSERT_GT(second.size(), first.size());

    const CompletionResult a = complete(*reused, first, 0);
    log.clear();
    const CompletionResult b = complete(*reused, second, std::int64_t(first.size()));
    EXPECT_TRUE(log.contains(QStringLiteral("[ENCODE] Incremental: %1 new tokens from pos %2")
                                 .arg(second.size() - first.size() + 1)
                                 .arg(first.size() - 1)));
    EXPECT_EQ(reused->encodeStats().tokensDecoded, std::int64_t(first.size() + second.size() - first.size() + 1));
    const CompletionResult full = complete(*fresh, second, 0);
    EXPECT_EQ(b.text, full.text);
    EXPECT_EQ(b.tokenCount, full.tokenCount);
    EXPECT_GT(full.tokenCount, 0);

    // Generation never writes sequence 0: re-using the whole first prompt gives the same result.
    // Re-decoding only the last token is another batch shape, whose logits llama.cpp does not
    // promise bit for bit: the greedy text must match, the first-token gap only closely.
    const CompletionResult again = complete(*fresh, first, 0);
    EXPECT_EQ(again.text, a.text);
    const CompletionResult reusedAll = complete(*fresh, first, std::int64_t(first.size()));
    EXPECT_EQ(reusedAll.text, a.text);
    ASSERT_EQ(reusedAll.firstTokenGap.has_value(), a.firstTokenGap.has_value());
    if (a.firstTokenGap) {
        EXPECT_NEAR(*reusedAll.firstTokenGap, *a.firstTokenGap, 1e-2 + 1e-2 * std::abs(*a.firstTokenGap));
    }

    // Clearing the memory also forgets what sequence 0 was recorded to hold.
    onQueue(*fresh, [&] { fresh->clearMemory(); });
    EXPECT_TRUE(onQueue(*fresh, [&] { return fresh->lastEncodedPromptTokens().empty(); }));
}

// Requests follow the load: every change of the thread count moves the context to worker pools of
// the new size, in both directions. A pool left behind lives only while ggml's CPU backend may
// still hold it (it ran the last graph), so requests after a change run safely and old sizes do
// not pile up.
TEST_F(LlamaServiceTest, ThreadCountFollowsTheLoadBetweenRequests)
{
    LlamaServiceConfig config = testConfig(tinyModelPath());
    config.nThreads = 4;
    // Tokens are generated on the prompt's count: a measured count would follow the machine's own
    // load, not the one given here.
    config.measureTokenThreads = false;
    double clock = 0, busy = 0;
    int otherBusyCpus = 0;
    config.cpuActivity = [&]() -> std::optional<platform::CpuActivity> {
        platform::CpuActivity a;
        clock += 1;
        busy += otherBusyCpus;
        a.monotonicSeconds = clock;
        a.busyCpuSeconds = busy;
        a.cpus = a.onlineCpus = 4;
        a.runnableTasks = 1 + otherBusyCpus;
        a.ownRunnableThreads = 1;
        return a;
    };
    auto s = make(config);
    ASSERT_TRUE(load(*s));
    const Tokens prompt = tokenize(*s, QStringLiteral("Once upon a time there was a little girl who liked"));
    for (const int others : {0, 4, 2, 0, 4}) {
        otherBusyCpus = others;
        EXPECT_GT(complete(*s, prompt, 0).tokenCount, 0) << others << " other busy CPUs";
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[THREADS] 4 → 1 threads")));
    EXPECT_TRUE(log.contains(QStringLiteral("[THREADS] 1 → 2 threads")));
    EXPECT_TRUE(log.contains(QStringLiteral("[THREADS] 2 → 4 threads")));
    // Last change 4 → 1: the pool of 1 attached, the pool of 4 that ran the previous request; the
    // pool of 2 is gone.
    EXPECT_EQ(onQueue(*s, [&] { return s->threadPoolCount(); }), 2u);
    onQueue(*s, [&] { s->unload(); });
    EXPECT_FALSE(s->isReady());
}

// Once a request is answered, ggml's workers sleep: none polls on for the next graph while the
// program does its own work, or nothing at all.
TEST_F(LlamaServiceTest, TheModelsWorkersSleepOnceARequestIsAnswered)
{
    LlamaServiceConfig config = testConfig(tinyModelPath());
    config.nThreads = 4;
    config.measureTokenThreads = false;
    // Four free CPUs, whatever the machine's own load: the request runs on four threads.
    double clock = 0;
    config.cpuActivity = [&]() -> std::optional<platform::CpuActivity> {
        platform::CpuActivity a;
        a.monotonicSeconds = clock += 1;
        a.cpus = a.onlineCpus = 4;
        a.runnableTasks = a.ownRunnableThreads = 1;
        return a;
    };
    auto s = make(config);
    ASSERT_TRUE(load(*s));
    const Tokens prompt = tokenize(*s, QStringLiteral("Once upon a time there was a little girl who liked"));
    for (int request = 0; request < 2; ++request) {
        ASSERT_GT(complete(*s, prompt, 0).tokenCount, 0);
        const auto cpu = [] {
            timespec t{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
        };
        const double before = cpu();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LT(cpu() - before, 10.0) << "processor milliseconds spent by the idle process after request " << request;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("threads=4")));
}

TEST_F(LlamaServiceTest, CancelStopsEncodeAndGeneration)
{
    auto s = make(testConfig(tinyModelPath()));
    ASSERT_TRUE(load(*s));
    QString longText;
    for (int i = 0; i < 120; ++i)
        longText += QStringLiteral("the cat sat on the mat and ");
    const Tokens tokens = tokenize(*s, longText);
    ASSERT_GT(tokens.size(), 600u);

    onQueue(*s, [&] {
        int polls = 0;
        const auto cancelled = s->encodePrompt(tokens, 0, [&] { return ++polls > 1; });
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error(), LlamaError::encodeCancelled(512));
        EXPECT_EQ(s->lastEncodedPromptTokens().size(), 512u);
        ASSERT_TRUE(s->encodePrompt(tokens, 512)); // picks up from the decoded prefix

        GenerationRequest request;
        request.promptTokenCount = std::int64_t(tokens.size());
        request.maxTokensOverride = 50;
        int steps = 0;
        request.isCancelled = [&] {
            if (++steps == 2)
                s->cancel(); // from the loop's thread here; any thread may call it
            return false;
        };
        const auto r = s->generate(request);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stopReason, QStringLiteral("cancelled"));
        EXPECT_LE(r->tokenCount, 2);

        // The flag stays until the next encode: a generation right away stops at once.
        request.isCancelled = {};
        EXPECT_EQ(s->generate(request)->stopReason, QStringLiteral("cancelled"));
        ASSERT_TRUE(s->encodePrompt(tokens, std::int64_t(tokens.size())));
        EXPECT_NE(s->generate(request)->stopReason, QStringLiteral("cancelled"));
    });
}

TEST_F(LlamaServiceTest, HealingAndFirstTokenFiltersOnTheRealVocabulary)
{
    auto s = make(testConfig(tinyModelPath()));
    ASSERT_TRUE(load(*s));
    const Tokens prompt = tokenize(*s, QStringLiteral("She opened the door and said hel"));

    GenerationRequest healing;
    healing.isMidWord = true;
    healing.partialWord = QStringLiteral("hel");
    healing.maxTokensOverride = 1;
    const CompletionResult healed = complete(*s, prompt, 0, healing);
    EXPECT_NE(healed.stopReason, QStringLiteral("no-prefix-match"));
    EXPECT_TRUE(log.contains(QStringLiteral("[GEN] prefix constraint 'hel': ")));
    EXPECT_FALSE(healed.text.startsWith(QStringLiteral("hel"))); // the typed letters are not repeated

    GenerationRequest boundary;
    boundary.endsWithSpace = true;
    boundary.maxTokensOverride = 1;
    complete(*s, prompt, std::int64_t(prompt.size()), boundary);
    EXPECT_TRUE(log.contains(QStringLiteral("[GEN] Word boundary filter applied (vectorized)")));
    EXPECT_TRUE(log.contains(QStringLiteral("[GEN] New-word-start filter applied (space-seam context)")));
}

TEST_F(LlamaServiceTest, SamplingOverrideAndSeededSampling)
{
    LlamaServiceConfig config = testConfig(tinyModelPath());
    config.maxTokens = 50;
    config.samplerSeed = 42;
    auto s = make(config);
    EXPECT_EQ(s->reservedGenerationTokens(), 60);
    s->setSamplingProfileOverride(SamplingProfile{0.8f, {}, 20, {}, {}, {}});
    EXPECT_EQ(s->reservedGenerationTokens(), 30);
    const EffectiveSampling e = s->effectiveSampling();
    EXPECT_EQ(e.temperature, 0.8f);
    EXPECT_EQ(e.minP, config.minP);
    EXPECT_EQ(e.maxWords, config.maxWords);

    ASSERT_TRUE(load(*s));
    const Tokens prompt = tokenize(*s, QStringLiteral("One day a small dog"));
    // Same seed and a fresh chain per encode give the same text, compared between two encodes of
    // one shape (a prefix re-use would decode another batch shape, whose logits may differ).
    const CompletionResult a = complete(*s, prompt, 0);
    const CompletionResult b = complete(*s, prompt, 0);
    EXPECT_EQ(a.text, b.text);
    EXPECT_LE(a.tokenCount, 20);
    // A changed override takes effect at the next encode (greedy here), and changing it back
    // gives the seeded chain's text again.
    s->setSamplingProfileOverride(SamplingProfile{0.0f, {}, 20, {}, {}, {}});
    const CompletionResult greedy = complete(*s, prompt, 0);
    EXPECT_EQ(complete(*s, prompt, 0).text, greedy.text);
    s->setSamplingProfileOverride(SamplingProfile{0.8f, {}, 20, {}, {}, {}});
    EXPECT_EQ(complete(*s, prompt, 0).text, a.text);
}

// QB_SAMPLER_SEED stands in for a configuration without a seed: two services, each with its own
// chain, sample the same tokens (what the side-by-side benchmark relies on to give llama.cpp's
// tool the same number to generate). A configured seed still wins over it.
TEST_F(LlamaServiceTest, SeedFromEnvironmentRepeatsSampling)
{
    struct Case {
        const char* value; // null: unset
        std::optional<std::uint32_t> seed;
    };
    const Case cases[] = {
        {nullptr, std::nullopt}, {"7", 7u},           {"0", 0u},           {"4294967294", 4294967294u},
        {"", std::nullopt},      {"abc", std::nullopt}, {"12x", std::nullopt}, {"-1", std::nullopt},
        {" 7", std::nullopt},    {"4294967295", std::nullopt}, {"4294967296", std::nullopt},
    };
    const QByteArray before = qgetenv("QB_SAMPLER_SEED");
    const bool wasSet = qEnvironmentVariableIsSet("QB_SAMPLER_SEED");
    for (const Case& c : cases) {
        if (c.value)
            qputenv("QB_SAMPLER_SEED", c.value);
        else
            qunsetenv("QB_SAMPLER_SEED");
        EXPECT_EQ(samplerSeedFromEnvironment(), c.seed) << (c.value ? c.value : "(unset)");
    }

    qputenv("QB_SAMPLER_SEED", "7");
    LlamaServiceConfig config = testConfig(tinyModelPath());
    config.maxTokens = 40;
    const auto sampled = [&](const LlamaServiceConfig& c) {
        auto s = make(c);
        // A flat distribution: two random seeds part after a token or two.
        s->setSamplingProfileOverride(SamplingProfile{1.5f, 0.001f, 40, 40, 40, {}});
        EXPECT_TRUE(load(*s));
        return complete(*s, tokenize(*s, QStringLiteral("One day a small dog")), 0);
    };
    const CompletionResult first = sampled(config);
    const CompletionResult second = sampled(config);
    EXPECT_GE(first.tokenCount, 8);
    EXPECT_EQ(first.text.toStdString(), second.text.toStdString());
    EXPECT_EQ(first.tokenCount, second.tokenCount);
    // The configured seed, not the environment's: another seed samples another text.
    config.samplerSeed = 8;
    const CompletionResult configured = sampled(config);
    qputenv("QB_SAMPLER_SEED", "8");
    config.samplerSeed.reset();
    EXPECT_EQ(sampled(config).text.toStdString(), configured.text.toStdString());
    EXPECT_NE(configured.text.toStdString(), first.text.toStdString());

    if (wasSet)
        qputenv("QB_SAMPLER_SEED", before);
    else
        qunsetenv("QB_SAMPLER_SEED");
}

TEST(LlamaServiceStories, GreedyGenerationIsDeterministic)
{
    ASSERT_TRUE(QFile::exists(kStoriesModel)) << "the bundled model share/quillbolt/models/stories260K.gguf is missing from the build tree";
    LogCapture log;
    LlamaServiceConfig config = testConfig(kStoriesModel);
    config.nCtx = 512;
    config.maxTokens = 16;
    std::string texts[2];
    for (std::string& text : texts) {
        LlamaService s(config);
        text = s.inferenceQueue().syncResult([&] {
            EXPECT_TRUE(s.load());
            const auto tokens = s.tokenize(QStringLiteral("Once upon a time, there was a"), true);
            EXPECT_TRUE(s.encodePrompt(tokens, 0));
            GenerationRequest request;
            request.promptTokenCount = std::int64_t(tokens.size());
            const auto r = s.generate(request);
            EXPECT_TRUE(r);
            EXPECT_GT(r->tokenCount, 0);
            return r->text.toStdString();
        });
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_FALSE(texts[0].empty());
}

} // namespace
} // namespace qb::llm::test
