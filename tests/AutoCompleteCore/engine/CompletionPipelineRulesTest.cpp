// The pipeline's pure rules and the small records around it: generation limits, load failure
// texts, sampling profiles, the load-time configuration, metrics, the benchmark summary and the
// learned lexicon. No model is loaded here.
#include "PipelineTestSupport.h"

#include "AutoCompleteCore/engine/CompletionMetrics.h"
#include "AutoCompleteCore/engine/CompletionPipelineChecks.h"
#include "AutoCompleteCore/engine/EngineBenchmark.h"

#include <gtest/gtest.h>

namespace qb::core::test {
namespace {

using Limits = CompletionPipeline::GenerationLimits;

TEST(CompletionPipelineRulesTest, GenerationLimitsFollowTheWordBudget)
{
    const std::pair<std::int64_t, Limits> cases[] = {
        {0, {1, 3, 24}},    {3, {3, 5, 24}},    {4, {4, 6, 24}},     {10, {10, 14, 48}},
        {20, {20, 27, 88}}, {37, {37, 50, 156}}, {38, {38, 50, 160}}, {100, {40, 50, 160}},
        {-5, {1, 3, 24}},
    };
    for (const auto& [budget, expected] : cases)
        EXPECT_EQ(CompletionPipeline::generationLimits(budget), expected) << "budget " << budget;
}

TEST(CompletionPipelineRulesTest, AfterCommaIgnoresTrailingHorizontalBlanksOnly)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("Dear Anna,"), true},
        {QStringLiteral("Dear Anna, \t"), true},
        {QStringLiteral("Bonjour,\u00A0"), true},  // no-break space
        {QStringLiteral("Bonjour,\u202F "), true}, // narrow no-break space
        {QStringLiteral("Dear Anna,\n"), false},   // a line break is not trimmed
        {QStringLiteral("Dear Anna"), false},
        {QString(), false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(PipelineChecks::endsAfterComma(text), expected) << text.toStdString();
}

TEST(CompletionPipelineRulesTest, LoadFailureTextsNeverCarryAPath)
{
    const QString memory = QStringLiteral("The model could not start \u2014 there may not be enough free memory. "
                                          "Try a smaller model in Settings \u2192 Model.");
    const QString longDetail = QString(200, u'x');
    const std::pair<llm::LlamaError, QString> cases[] = {
        {llm::LlamaError::modelLoadFailed(QStringLiteral("/m/x.gguf")),
         QStringLiteral("The model file could not be opened \u2014 it may be missing or damaged. Re-download it in "
                        "Settings \u2192 Model.")},
        {llm::LlamaError::contextCreationFailed(QStringLiteral("failed to allocate /Volumes/x/big.gguf  buffer")),
         memory + QStringLiteral(" (failed to allocate buffer)")},
        {llm::LlamaError::contextCreationFailed(QStringLiteral("/a/b C:\\models\\m.gguf")), memory},
        {llm::LlamaError::contextCreationFailed(std::nullopt), memory},
        {llm::LlamaError::contextCreationFailed(longDetail), memory + QStringLiteral(" (") + QString(160, u'x') + QStringLiteral(")")},
        {llm::LlamaError::decodeFailed(1),
         QStringLiteral("The model failed to load. Try re-downloading it in Settings \u2192 Model.")},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(CompletionPipeline::loadFailureMessage(error), text);
}

TEST(CompletionPipelineRulesTest, SamplingProfileByFormatFrequencyAndBudget)
{
    const auto chatml = CompletionPipeline::samplingProfile(llm::ModelFormat::chatml, SuggestionFrequency::more, 6);
    EXPECT_FLOAT_EQ(*chatml.temperature, 0.22f);
    EXPECT_FLOAT_EQ(*chatml.minP, 0.08f);
    EXPECT_EQ(chatml.maxTokens, 32);
    EXPECT_EQ(chatml.maxWords, 6);
    EXPECT_EQ(chatml.maxWordsAfterComma, 8);
    EXPECT_NEAR(*chatml.confidenceStopGap, 0.34f, 1e-6);

    const auto gemma =
        CompletionPipeline::samplingProfile(llm::ModelFormat::gemmaInstruct, SuggestionFrequency::fewer, std::nullopt);
    EXPECT_FLOAT_EQ(*gemma.temperature, 0.16f);
    EXPECT_FALSE(gemma.maxTokens || gemma.maxWords || gemma.maxWordsAfterComma);
    EXPECT_NEAR(*gemma.confidenceStopGap, 0.36f, 1e-6);
}

TEST(CompletionPipelineRulesTest, ServiceConfigurationClampsOverrides)
{
    platform::FakeHardwareInfo hardware;
    CompletionPipeline::Options options;
    options.modelPath = QStringLiteral("/m/model.gguf");
    options.wordBudget = 10;
    auto config = CompletionPipeline::serviceConfig(options, hardware);
    EXPECT_EQ(config.nCtx, 4096u);
    EXPECT_EQ(config.nBatch, 512u);
    EXPECT_EQ(config.nUBatch, 256u);
    EXPECT_FLOAT_EQ(config.temperature, 0.2f);
    EXPECT_FLOAT_EQ(config.minP, 0.1f);
    EXPECT_EQ(config.maxTokens, 48);
    EXPECT_EQ(config.maxWords, 10);
    EXPECT_EQ(config.maxWordsAfterComma, 14);
    EXPECT_FLOAT_EQ(config.confidenceStopGap, 0.35f);
    EXPECT_TRUE(config.stopAtSentence);
    EXPECT_FALSE(config.samplerSeed);

    options.temperatureOverride = -1;
    options.minPOverride = 0;
    options.maxTokensOverride = 500;
    options.maxWordsAfterCommaOverride = 2;
    options.confidenceStopGapOverride = 9;
    config = CompletionPipeline::serviceConfig(options, hardware);
    EXPECT_FLOAT_EQ(config.temperature, 0.0f);
    EXPECT_FLOAT_EQ(config.minP, 0.001f);
    EXPECT_EQ(config.maxTokens, 160);
    EXPECT_EQ(config.maxWordsAfterComma, 10); // raised to maxWords
    EXPECT_FLOAT_EQ(config.confidenceStopGap, 3.0f);
}

TEST(CompletionPipelineRulesTest, CreationNeedsAPathAndAKnownFormat)
{
    LogCapture log;
    PipelineHarness h;
    CompletionPipeline::Options options;
    EXPECT_EQ(CompletionPipeline::create(options, h.services()), nullptr);
    options.modelPath = QStringLiteral("/m/unknown-model.gguf");
    EXPECT_EQ(CompletionPipeline::create(options, h.services()), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[LLM] Unsupported model format for path: /m/unknown-model.gguf. Suggestions disabled.")));
    options.format = llm::ModelFormat::chatml;
    EXPECT_NE(CompletionPipeline::create(options, h.services()), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Applied model sampler profile for format=chatml frequency=standard")));
}

TEST(CompletionPipelineRulesTest, MetricsSummaryLineEveryFiftyShown)
{
    LogCapture log;
    CompletionMetrics metrics;
    metrics.logSummaryIfDue();
    for (int i = 0; i < 49; ++i)
        metrics.recordShown(100);
    EXPECT_EQ(log.count(QStringLiteral("[METRICS]")), 0);
    metrics.accepted = 20;
    metrics.typeThroughMatches = 5;
    metrics.recordShown(150);
    EXPECT_EQ(log.count(QStringLiteral("[METRICS]")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[METRICS] After 50 completions: accepted=20 (40%) dismissed=0 "
                                            "abstained=0 typeThrough=5 (10%) specHit=0 specMiss=0 avgLatency=101ms")));
    for (int i = 0; i < 50; ++i)
        metrics.recordShown(0);
    EXPECT_EQ(log.count(QStringLiteral("[METRICS] After 100 completions")), 1);

    CompletionMetrics noSamples;
    noSamples.completionsShown = 50;
    EXPECT_TRUE(noSamples.summaryLine().endsWith(QStringLiteral("avgLatency=0ms")));
}

TEST(CompletionPipelineRulesTest, SummaryRatesRoundHalfAwayFromZero)
{
    struct Case {
        CompletionMetricsSummary s;
        std::int64_t accept;
        std::int64_t abstain;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{.completionsShown = 2, .accepted = 1}, 50, 0},
        {{.completionsShown = 3, .accepted = 2}, 67, 0},
        {{.completionsShown = 1, .abstained = 3}, 0, 75},
        {{.abstained = 2}, 0, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.s.acceptRatePercent(), c.accept);
        EXPECT_EQ(c.s.abstainRatePercent(), c.abstain);
    }
    CompletionMetrics metrics;
    metrics.recordShown(10);
    metrics.recordShown(30);
    metrics.abstained = 1;
    EXPECT_EQ(metrics.summary(), (CompletionMetricsSummary{2, 0, 0, 1, 0, 0, 0, 20.0}));
}

TEST(CompletionPipelineRulesTest, BenchmarkSummaryText)
{
    EngineBenchmark b{{412.4, 416.6, 64, 16}, {97, 390.2, 64, 16}, 1000};
    EXPECT_EQ(b.summaryText(1000),
              QStringLiteral("cold: encode 412 ms, generate 38.4 tok/s \u00b7 warm: encode 97 ms, generate 41.0 tok/s "
                             "(64+16 tok, 0s ago)"));
    EXPECT_TRUE(b.summaryText(1000 + 3725).endsWith(QStringLiteral("(64+16 tok, 1h 2m ago)")));
    EXPECT_TRUE(b.summaryText(900).endsWith(QStringLiteral("0s ago)")));
    b.cold.generateMs = 0;
    EXPECT_TRUE(b.summaryText(1000).contains(QStringLiteral("generate 0.0 tok/s \u00b7")));
    EXPECT_EQ(EngineBenchmark::prompt.size(), 452);
}

class UnloadedPipelineTest : public ::testing::Test {
protected:
    PipelineHarness h;
    std::shared_ptr<CompletionPipeline> pipeline = h.make(QStringLiteral("/m/not-loaded.gguf"));

    void TearDown() override { h.release(pipeline); }

    QStringList learned(const QString& prefix)
    {
        return pipeline->inferenceQueue().syncResult([&] { return pipeline->learnedCompletions(prefix); });
    }
};

TEST_F(UnloadedPipelineTest, SortedByScalarValuesAndCappedAtThirtyTwo)
{
    pipeline->updateLexicon({QStringLiteral("beta"), QStringLiteral("alpha"), QStringLiteral("Beta")});
    EXPECT_EQ(learned(QStringLiteral("B")), QStringList{QStringLiteral("Beta")});
    EXPECT_EQ(learned(QStringLiteral("b")), QStringList{QStringLiteral("beta")});
    EXPECT_TRUE(learned(QString()).isEmpty());

    QSet<QString> words{QStringLiteral("tea"), QStringLiteral("tiger")};
    for (int i = 0; i < 40; ++i)
        words.insert(QStringLiteral("th%1").arg(i, 2, 10, QLatin1Char('0')));
    pipeline->updateLexicon(words);
    const QStringList th = learned(QStringLiteral("th"));
    ASSERT_EQ(th.size(), 32);
    EXPECT_EQ(th.first(), QStringLiteral("th00"));
    EXPECT_EQ(th.last(), QStringLiteral("th31"));
}

TEST_F(UnloadedPipelineTest, OptedOutApplicationGetsNoLearnedWords)
{
    pipeline->updateLexicon({QStringLiteral("thanks")});
    pipeline->updateLexiconOptOutApps({QStringLiteral("org.example.notes")});
    EXPECT_EQ(learned(QStringLiteral("th")), QStringList{QStringLiteral("thanks")});
    // A request for that application marks it active; it cannot generate without a model, but the
    // lexicon lookups it would make are withheld from then on.
    std::optional<QString> reason;
    pipeline->requestCompletion(contextFor(QStringLiteral("Thank you so much for the th")), {},
                                [&](auto, auto r) { reason = r; });
    h.settle(*pipeline);
    EXPECT_EQ(reason, QStringLiteral("empty-tokenization"));
    EXPECT_TRUE(learned(QStringLiteral("th")).isEmpty());
    EXPECT_TRUE(pipeline->inferenceQueue().syncResult([&] { return pipeline->wordCompletions(QStringLiteral("th")); }).isEmpty());
}

TEST_F(UnloadedPipelineTest, RecentCompletionsKeepTheLastTen)
{
    pipeline->inferenceQueue().sync([&] {
        pipeline->recordRecentCompletion(QStringLiteral("  \t "));
        pipeline->recordRecentCompletion(QStringLiteral("\u00A0 \u202F"));
        EXPECT_TRUE(pipeline->recentCompletions().isEmpty());
        for (int i = 1; i <= 11; ++i)
            pipeline->recordRecentCompletion(QStringLiteral(" s%1\n").arg(i));
        ASSERT_EQ(pipeline->recentCompletions().size(), 10);
        EXPECT_EQ(pipeline->recentCompletions().first(), QStringLiteral("s2\n"));
        EXPECT_EQ(pipeline->recentCompletions().last(), QStringLiteral("s11\n"));
    });
}

TEST_F(UnloadedPipelineTest, LiveSettingsReachTheSamplingOverride)
{
    auto effective = [&] {
        return pipeline->inferenceQueue().syncResult([&] { return pipeline->llamaService().effectiveSampling(); });
    };
    const auto atLoadTime = effective();
    EXPECT_EQ(atLoadTime.maxWords, 4); // the construction budget, no live budget yet
    pipeline->applyLiveSettings(SuggestionFrequency::more, 6, false);
    const auto live = effective();
    EXPECT_FLOAT_EQ(live.temperature, 0.22f);
    EXPECT_EQ(live.maxTokens, 32);
    EXPECT_EQ(live.maxWords, 6);
    EXPECT_EQ(live.maxWordsAfterComma, 8);
    EXPECT_NEAR(live.confidenceStopGap, 0.34f, 1e-6);
}

TEST_F(UnloadedPipelineTest, LiveStyleStoresNonEmptyValuesAndSaysWhatItApplied)
{
    LogCapture log;
    pipeline->applyLiveStyle(QString(), QStringLiteral("Be brief."), std::nullopt);
    pipeline->applyLiveStyle(QString(100, u'w'), std::nullopt, QStringLiteral("de"));
    h.settle(*pipeline);
    EXPECT_EQ(log.count(QStringLiteral("[STYLE] Applied live: prompt=auto custom=true lang=auto \u2014 caches "
                                       "cleared, next keystroke re-encodes (no reload)")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("[STYLE] Applied live: prompt=\"") + QString(40, u'w')
                        + QStringLiteral("\u2026\" custom=false lang=de")),
              1);
}

} // namespace
} // namespace qb::core::test
