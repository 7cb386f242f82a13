// The pipeline on the tiny real model with a manual main loop: outcomes, staleness, cancellation,
// model load and failure, pre-encoded and speculative generation, and the benchmark.
#include "PipelineTestSupport.h"

#include "LlamaLLM/LlamaServiceLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace qb::core::test {
namespace {

// What reached the main thread for one request, in order.
struct Outcome {
    QStringList partials;
    int completions = 0;
    bool partialAfterCompletion = false;
    std::optional<QString> text;
    std::optional<QString> reason;

    CompletionPipeline::PartialCallback partial()
    {
        return [this](const QString& t) {
            partialAfterCompletion = partialAfterCompletion || completions > 0;
            partials.append(t);
        };
    }
    CompletionPipeline::CompletionCallback completion()
    {
        return [this](std::optional<QString> t, std::optional<QString> r) {
            ++completions;
            text = std::move(t);
            reason = std::move(r);
        };
    }
};

class CompletionPipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(kStoriesModel.toStdString())) << "the bundled model share/quillbolt/models/stories260K.gguf is missing from the build tree";
        pipeline = h.make(kStoriesModel);
        ASSERT_TRUE(pipeline);
        ASSERT_TRUE(h.load(*pipeline));
    }
    void TearDown() override
    {
        // A test that stopped early leaves callbacks into its own locals in flight: make them stale.
        if (pipeline)
            pipeline->cancelInFlight();
        h.release(pipeline);
    }

    // Holds the inference queue until the returned promise is set, so work queued meanwhile runs
    // in a known order.
    std::promise<void> blockQueue()
    {
        std::promise<void> gate;
        auto released = gate.get_future().share();
        pipeline->inferenceQueue().async([released] { released.wait(); });
        return gate;
    }

    LogCapture log;
    PipelineHarness h;
    std::shared_ptr<CompletionPipeline> pipeline;
};

TEST_F(CompletionPipelineTest, OneContextGivesExactlyOneOutcomeOnMain)
{
    Outcome o;
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a time, there was a little ")), o.partial(),
                                o.completion());
    EXPECT_EQ(o.completions, 0); // nothing runs inline
    ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
    h.settle(*pipeline);
    EXPECT_EQ(o.completions, 1);
    EXPECT_LE(o.partials.size(), 1);
    EXPECT_FALSE(o.partialAfterCompletion);
    EXPECT_NE(o.text.has_value(), o.reason.has_value() && !o.text) << "a suggestion or an abstention";
    if (o.text) {
        EXPECT_FALSE(o.text->isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Completion: \"")));
        EXPECT_EQ(pipeline->metrics().completionsShown.load(), 1);
    } else {
        EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Abstain: reason=")));
        EXPECT_EQ(pipeline->metrics().abstained.load(), 1);
    }
}

TEST_F(CompletionPipelineTest, GatesAnswerWithoutModelWork)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Dear team:"), QStringLiteral("colon-boundary")},
        {QStringLiteral("It was fun."), QStringLiteral("sentence-boundary")},
        {QStringLiteral("Love you xx"), QStringLiteral("sign-off")},
        {QStringLiteral("What a day \U0001F600"), QStringLiteral("emoji-near-cursor")},
        {QStringLiteral("I w"), QStringLiteral("mid-word-prefix-too-short")},
    };
    for (const auto& [text, reason] : cases) {
        Outcome o;
        pipeline->requestCompletion(contextFor(text), {}, o.completion());
        ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
        EXPECT_EQ(o.reason, reason) << text.toStdString();
        EXPECT_FALSE(o.text);
    }
    EXPECT_FALSE(log.contains(QStringLiteral("[LLM] Completion")));
}

TEST_F(CompletionPipelineTest, SentenceEndsFollowTheLiveSwitchAndAcceptedSuggestions)
{
    auto reasonFor = [&](const QString& text) {
        Outcome o;
        pipeline->requestCompletion(contextFor(text), {}, o.completion());
        EXPECT_TRUE(h.runUntil([&] { return o.completions > 0; }));
        return o.reason;
    };
    // Just after accepting a suggestion that ended a sentence, the boundary does not wait.
    pipeline->setLastShownCompletion(QStringLiteral(" the end."));
    EXPECT_NE(reasonFor(QStringLiteral("Once upon a time it was the end.")), QStringLiteral("sentence-boundary"));
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Sentence boundary bypassed (post-acceptance) app=Notes")));
    EXPECT_EQ(reasonFor(QStringLiteral("Once upon a time it was over.")), QStringLiteral("sentence-boundary"));

    pipeline->applyLiveSettings(SuggestionFrequency::standard, 4, false);
    EXPECT_EQ(reasonFor(QStringLiteral("Once upon a time it was over. ")), QStringLiteral("sentence-end-pause"));
}

TEST_F(CompletionPipelineTest, OverBudgetPromptsDropSupplementaryContextInOrder)
{
    // The tiny vocabulary spells characters outside it byte by byte, so a few hundred of them
    // fill the 4096-token context: "𠀀" is four tokens.
    const auto wide = [](int n) { return QString(QStringLiteral("\U00020000")).repeated(n); };
    struct Case {
        QString textBefore;
        std::optional<QString> window;
        std::optional<QString> clipboard;
        QString note;
    };
    const Case cases[] = {
        {wide(700) + QStringLiteral(" and then "), QStringLiteral("Shopping list"), wide(400),
         QStringLiteral("dropped clipboard, kept window context")},
        {QStringLiteral("Once upon a time, there was a "), wide(1400), QStringLiteral("milk"),
         QStringLiteral("stripped window + clipboard context")},
        {QStringLiteral("Once upon a time, there was a "), wide(1400), std::nullopt,
         QStringLiteral("stripped window + clipboard context")},
    };
    for (const Case& c : cases) {
        auto context = contextFor(c.textBefore);
        context.windowContext = c.window;
        context.clipboardContext = c.clipboard;
        Outcome o;
        const int before = log.count(QStringLiteral("[LLM] Prompt over budget (ctx=4096) \u2014 ") + c.note);
        pipeline->requestCompletion(context, {}, o.completion());
        ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
        EXPECT_EQ(log.count(QStringLiteral("[LLM] Prompt over budget (ctx=4096) \u2014 ") + c.note), before + 1)
            << c.note.toStdString();
        EXPECT_NE(o.reason, QStringLiteral("prompt-too-long"));
    }
    EXPECT_FALSE(pipeline->windowContextOverflows());
}

TEST_F(CompletionPipelineTest, NewerRequestSupersedesOlder)
{
    Outcome first, second;
    auto gate = blockQueue();
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a time, there was a ")), first.partial(),
                                first.completion());
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a time, there was a big ")), second.partial(),
                                second.completion());
    gate.set_value();
    ASSERT_TRUE(h.runUntil([&] { return second.completions > 0; }));
    h.settle(*pipeline);
    EXPECT_EQ(first.completions, 0);
    EXPECT_TRUE(first.partials.isEmpty());
    EXPECT_EQ(second.completions, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Request cancelled (stale genId)")));
}

TEST_F(CompletionPipelineTest, CancelDuringGenerationEndsSilently)
{
    // Mid-word, so generation asks the dictionary for completions of "ti" inside its loop.
    Outcome o;
    h.spellChecker->arm(QStringLiteral("ti"));
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a ti")), o.partial(), o.completion());
    ASSERT_TRUE(h.spellChecker->waitEntered(60));
    pipeline->cancelInFlight();
    h.spellChecker->release();
    h.settle(*pipeline);
    EXPECT_EQ(o.completions, 0);
    EXPECT_TRUE(o.partials.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Cancelled after generate (stale genId)")));

    // The pipeline goes on answering afterwards.
    Outcome next;
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a time, there was a ")), {}, next.completion());
    ASSERT_TRUE(h.runUntil([&] { return next.completions > 0; }));
}

TEST_F(CompletionPipelineTest, PreEncodeThenGenerateSkipsTheEncode)
{
    const auto context = contextFor(QStringLiteral("Once upon a time, there was a girl who "));
    pipeline->preEncode(context);
    h.settle(*pipeline);
    ASSERT_TRUE(log.contains(QStringLiteral("[LLM] Pre-encode ready: ")));
    const auto encodesBefore = pipeline->llamaService().encodeStats().encodesStarted;

    Outcome o;
    pipeline->generateFromPreEncoded(context, o.partial(), o.completion());
    ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
    h.settle(*pipeline);
    EXPECT_EQ(o.completions, 1);
    EXPECT_EQ(pipeline->llamaService().encodeStats().encodesStarted, encodesBefore);
    EXPECT_EQ(log.count(QStringLiteral("(pre-encoded)")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("Pre-encode stale")));

    // The state is used once: a second generation falls back to the full request.
    Outcome again;
    pipeline->generateFromPreEncoded(context, {}, again.completion());
    ASSERT_TRUE(h.runUntil([&] { return again.completions > 0; }));
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Pre-encode stale, falling back to full request")));
}

// The debounce ends before the pre-encode of the same text has run (a busy machine, a field that
// answered late): the generation takes the pre-encode over instead of stopping it and encoding the
// prompt once more through the full request. A generation for other text or another context
// stops it as before.
TEST_F(CompletionPipelineTest, AGenerationAskedBeforeItsPreEncodeRanTakesItOver)
{
    struct Case {
        const char* what;
        std::optional<QString> otherTitle; // the generation's context: the window renamed meanwhile
        bool takenOver;
    };
    const Case cases[] = {
        {"the same text and context", std::nullopt, true},
        {"another context", QStringLiteral("Other window"), false},
    };
    for (const Case& c : cases) {
        const int preEncodedBefore = log.count(QStringLiteral("(pre-encoded)"));
        const int staleBefore = log.count(QStringLiteral("[LLM] Pre-encode stale, falling back to full request"));
        const int cancelledBefore = log.count(QStringLiteral("(superseded)"));
        auto context = contextFor(QStringLiteral("Once upon a time, there was a girl who "));
        Outcome o;
        auto gate = blockQueue();
        pipeline->preEncode(context);
        if (c.otherTitle)
            context.contextRevision.windowTitle = *c.otherTitle;
        pipeline->generateFromPreEncoded(context, o.partial(), o.completion());
        gate.set_value();
        ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; })) << c.what;
        h.settle(*pipeline);
        EXPECT_EQ(o.completions, 1) << c.what;
        EXPECT_EQ(log.count(QStringLiteral("(pre-encoded)")) - preEncodedBefore, c.takenOver ? 1 : 0) << c.what;
        EXPECT_EQ(log.count(QStringLiteral("[LLM] Pre-encode stale, falling back to full request")) - staleBefore,
                  c.takenOver ? 0 : 1) << c.what;
        if (c.takenOver) {
            EXPECT_EQ(log.count(QStringLiteral("(superseded)")), cancelledBefore) << c.what;
        }
    }
}

TEST_F(CompletionPipelineTest, PreEncodeIsStaleWhenTheRevisionChanged)
{
    auto context = contextFor(QStringLiteral("Once upon a time, there was a girl who "));
    pipeline->preEncode(context);
    h.settle(*pipeline);
    context.contextRevision.windowTitle = QStringLiteral("Other window");
    Outcome o;
    pipeline->generateFromPreEncoded(context, {}, o.completion());
    ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
    h.settle(*pipeline);
    EXPECT_EQ(o.completions, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Pre-encode stale, falling back to full request")));
    EXPECT_FALSE(log.contains(QStringLiteral("(pre-encoded)")));
}

TEST_F(CompletionPipelineTest, PreEncodedStateIsNotUsedAfterAnotherJobReencoded)
{
    // A speculation encodes its own prompt into the memory between the pre-encode and the
    // generation; the pre-encoded context still matches, but its tokens are gone.
    const auto context = contextFor(QStringLiteral("Once upon a time, there was a girl who "));
    pipeline->preEncode(context);
    h.settle(*pipeline);
    ASSERT_TRUE(log.contains(QStringLiteral("[LLM] Pre-encode ready: ")));
    pipeline->startSpeculative(contextFor(QStringLiteral("The dog ran to the park and ")), QStringLiteral("played"));
    h.settle(*pipeline);

    Outcome o;
    pipeline->generateFromPreEncoded(context, {}, o.completion());
    ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
    h.settle(*pipeline);
    EXPECT_EQ(o.completions, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Pre-encode stale, falling back to full request")));
    EXPECT_FALSE(log.contains(QStringLiteral("(pre-encoded)")));
}

TEST_F(CompletionPipelineTest, PreEncodedStateIsNotUsedAfterARequestForTheSamePrompt)
{
    // A full request for the very same prompt leaves sequence 0 holding the same tokens, but its
    // generation moved the model's last output on: sampling from the pre-encoded state would
    // continue the previous generation instead of the prompt.
    const auto context = contextFor(QStringLiteral("Once upon a time, there was a girl who "));
    pipeline->preEncode(context);
    h.settle(*pipeline);
    ASSERT_TRUE(log.contains(QStringLiteral("[LLM] Pre-encode ready: ")));
    Outcome full;
    pipeline->requestCompletion(context, {}, full.completion());
    ASSERT_TRUE(h.runUntil([&] { return full.completions > 0; }));
    h.settle(*pipeline);
    ASSERT_TRUE(log.contains(QStringLiteral("[LLM] Completion: ")) || log.contains(QStringLiteral("[LLM] Abstain: reason=")))
        << "the full request generated";

    Outcome o;
    pipeline->generateFromPreEncoded(context, {}, o.completion());
    ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
    h.settle(*pipeline);
    EXPECT_EQ(o.completions, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Pre-encode stale, falling back to full request")));
    EXPECT_FALSE(log.contains(QStringLiteral("(pre-encoded)")));
}

TEST_F(CompletionPipelineTest, SpeculativeResultTakenOnlyOnExactMatch)
{
    // Random sampling may stop before the first token; a few attempts make a stored result certain
    // enough while every attempt checks the same rules.
    const QString before = QStringLiteral("Once upon a time, there was a little girl. She ");
    const QString shown = QStringLiteral("loved to");
    auto context = contextFor(before);
    bool stored = false;
    for (int attempt = 0; attempt < 8 && !stored; ++attempt) {
        pipeline->startSpeculative(context, shown);
        h.settle(*pipeline);
        stored = log.contains(QStringLiteral("[LLM] Speculative ready: "));
    }
    ASSERT_TRUE(stored) << "no speculative result in 8 attempts";

    // A changed revision with the same text: a miss, and the result is gone afterwards.
    ContextRevision changed = context.contextRevision;
    changed.revision += 1;
    EXPECT_FALSE(pipeline->takeSpeculative(before + shown, changed));
    EXPECT_EQ(pipeline->metrics().speculativeMisses.load(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Speculative miss: context mismatch")));
    EXPECT_FALSE(pipeline->takeSpeculative(before + shown, context.contextRevision));
    EXPECT_EQ(pipeline->metrics().speculativeMisses.load(), 1);

    // Store again; the exact text and revision take it.
    int before_ready = log.count(QStringLiteral("[LLM] Speculative ready: "));
    for (int attempt = 0; attempt < 8 && log.count(QStringLiteral("[LLM] Speculative ready: ")) == before_ready;
         ++attempt) {
        pipeline->startSpeculative(context, shown);
        h.settle(*pipeline);
    }
    const auto taken = pipeline->takeSpeculative(before + shown, context.contextRevision);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->contains(u'\n'));
    EXPECT_EQ(pipeline->metrics().speculativeHits.load(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Speculative HIT: \"")));
}

TEST_F(CompletionPipelineTest, SpeculationNeedsEnoughTextAndGivesWayToRequests)
{
    pipeline->startSpeculative(contextFor(QString()), QStringLiteral("Hi"));
    pipeline->startSpeculative(contextFor(QStringLiteral("We went to the park ")), QStringLiteral("and k"));
    h.settle(*pipeline);
    EXPECT_EQ(log.count(QStringLiteral("[LLM] Speculative")), 0);

    // A request dispatched before the speculation runs makes it stop at its first check.
    auto gate = blockQueue();
    const auto context = contextFor(QStringLiteral("Once upon a time, there was a little girl. She "));
    pipeline->startSpeculative(context, QStringLiteral("loved to"));
    Outcome o;
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a time, there was a ")), {}, o.completion());
    pipeline->cancelInFlight();
    gate.set_value();
    h.settle(*pipeline);
    EXPECT_EQ(log.count(QStringLiteral("[LLM] Speculative ready")), 0);
    EXPECT_FALSE(pipeline->takeSpeculative(context.textBefore() + QStringLiteral("loved to"), context.contextRevision));
}

TEST_F(CompletionPipelineTest, BenchmarkColdAndWarmPassesThenEmptyCaches)
{
    const auto context = contextFor(QStringLiteral("Once upon a time, there was a girl who "));
    pipeline->preEncode(context);
    h.settle(*pipeline);

    std::optional<CompletionPipeline::BenchmarkOutcome> outcome;
    pipeline->runBenchmark([&](CompletionPipeline::BenchmarkOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(h.runUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<EngineBenchmark>(*outcome));
    const auto& b = std::get<EngineBenchmark>(*outcome);
    EXPECT_GE(b.cold.promptTokens, EngineBenchmark::minPromptTokens);
    EXPECT_LE(b.cold.promptTokens, EngineBenchmark::maxPromptTokens);
    EXPECT_EQ(b.cold.promptTokens, b.warm.promptTokens);
    EXPECT_GT(b.cold.generatedTokens, 0);
    EXPECT_LE(b.warm.generatedTokens, EngineBenchmark::generatedTokenBudget);
    EXPECT_GT(b.cold.encodeMs, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[BENCH] cold: encode ")));

    // The pre-encoded prompt did not survive the benchmark.
    Outcome o;
    pipeline->generateFromPreEncoded(context, {}, o.completion());
    ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Pre-encode stale, falling back to full request")));
}

TEST_F(CompletionPipelineTest, BenchmarkInterruptedByANewerRequest)
{
    auto gate = blockQueue();
    std::optional<CompletionPipeline::BenchmarkOutcome> outcome;
    pipeline->runBenchmark([&](CompletionPipeline::BenchmarkOutcome o) { outcome = std::move(o); });
    Outcome o;
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a time, there was a ")), {}, o.completion());
    gate.set_value();
    ASSERT_TRUE(h.runUntil([&] { return outcome.has_value() && o.completions > 0; }));
    ASSERT_TRUE(std::holds_alternative<EngineBenchmarkFailure>(*outcome));
    EXPECT_EQ(std::get<EngineBenchmarkFailure>(*outcome), EngineBenchmarkFailure::interrupted);
}

// A benchmark or a load still queued when the pipeline goes away answers instead of never calling
// back (a caller waiting for either would wait for ever).
TEST_F(CompletionPipelineTest, WorkQueuedForAPipelineThatIsGoneStillAnswers)
{
    // A running job (the load's warm-up) holds the pipeline and hands it back through the main
    // loop, which is blocked below: wait until nothing runs.
    h.settle(*pipeline);
    auto gate = blockQueue();
    std::optional<CompletionPipeline::BenchmarkOutcome> outcome;
    std::optional<bool> loaded;
    pipeline->runBenchmark([&](CompletionPipeline::BenchmarkOutcome o) { outcome = std::move(o); });
    pipeline->unloadAsync([] {});
    pipeline->loadAsync([&](bool ok) { loaded = ok; });

    // The queue is released once the pipeline's last owner has let go, so every queued job finds
    // it gone; destroying the pipeline finishes its queue.
    const std::weak_ptr<CompletionPipeline> weak = pipeline;
    std::thread opener([&] {
        while (!weak.expired())
            std::this_thread::yield();
        gate.set_value();
    });
    pipeline.reset();
    opener.join();
    ASSERT_TRUE(h.runUntil([&] { return outcome.has_value() && loaded.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<EngineBenchmarkFailure>(*outcome));
    EXPECT_EQ(std::get<EngineBenchmarkFailure>(*outcome), EngineBenchmarkFailure::interrupted);
    EXPECT_FALSE(*loaded);
}

TEST_F(CompletionPipelineTest, RepeatedOpenersAreAvoided)
{
    pipeline->inferenceQueue().sync([&] {
        pipeline->recordRecentCompletion(QStringLiteral("Thanks for the note"));
        pipeline->recordRecentCompletion(QStringLiteral("thanks  for everything"));
        pipeline->recordRecentCompletion(QStringLiteral("Sure thing"));
        const auto expected = pipeline->llamaService().tokenize(QStringLiteral("thanks for"), false);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(pipeline->repeatedOpenerTokens(), std::set<std::int32_t>{expected.front()});
    });
}

TEST_F(CompletionPipelineTest, LoadLifecycleBookkeeping)
{
    // Ready and no unload in flight: answered at once with true.
    std::optional<bool> ready;
    pipeline->loadAsync([&](bool ok) { ready = ok; });
    h.main.runUntilIdle();
    EXPECT_EQ(ready, true);

    // Unload followed at once by a load: the load runs after the unload and succeeds.
    bool unloaded = false;
    std::optional<bool> reloaded;
    pipeline->unloadAsync([&] { unloaded = true; });
    pipeline->loadAsync([&](bool ok) { reloaded = ok; });
    ASSERT_TRUE(h.runUntil([&] { return unloaded && reloaded.has_value(); }));
    EXPECT_EQ(reloaded, true);
    EXPECT_FALSE(pipeline->loadFailureReason());
    EXPECT_EQ(pipeline->modelLoadsInFlight(), 0);
    EXPECT_EQ(pipeline->modelUnloadsInFlight(), 0);

    // Two loads while unloaded: the second is skipped and never answers.
    bool unloadedAgain = false;
    pipeline->unloadAsync([&] { unloadedAgain = true; });
    ASSERT_TRUE(h.runUntil([&] { return unloadedAgain; }));
    std::optional<bool> firstLoad, secondLoad;
    pipeline->loadAsync([&](bool ok) { firstLoad = ok; });
    pipeline->loadAsync([&](bool ok) { secondLoad = ok; });
    ASSERT_TRUE(h.runUntil([&] { return firstLoad.has_value(); }));
    h.settle(*pipeline);
    EXPECT_EQ(firstLoad, true);
    EXPECT_FALSE(secondLoad);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] loadAsync skipped \u2014 a load is already in flight")));
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Warmup encode done in ")));
}

TEST(CompletionPipelineLoadTest, FailedLoadAbstainsAndALaterGoodFileLoads)
{
    ASSERT_TRUE(std::filesystem::exists(kStoriesModel.toStdString())) << "the bundled model share/quillbolt/models/stories260K.gguf is missing from the build tree";
    LogCapture log;
    PipelineHarness h;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.gguf"));
    const QString openFailure = QStringLiteral(
        "The model file could not be opened \u2014 it may be missing or damaged. Re-download it in Settings \u2192 Model.");
    auto pipeline = h.make(path);

    // Missing file.
    EXPECT_FALSE(h.load(*pipeline));
    EXPECT_EQ(pipeline->loadFailureReason(), openFailure);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Model load failed: ")));

    // Corrupt file at the same path.
    QFile junk(path);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("GGUF but not really a model");
    junk.close();
    EXPECT_FALSE(h.load(*pipeline));
    EXPECT_EQ(pipeline->loadFailureReason(), openFailure);

    // Still abstaining cleanly.
    Outcome o;
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a time, there was a ")), {}, o.completion());
    ASSERT_TRUE(h.runUntil([&] { return o.completions > 0; }));
    EXPECT_FALSE(o.text);
    EXPECT_TRUE(o.reason.has_value());

    // The good file in its place loads.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(kStoriesModel, path));
    EXPECT_TRUE(h.load(*pipeline));
    EXPECT_FALSE(pipeline->loadFailureReason());
    EXPECT_TRUE(pipeline->isReady());
    h.release(pipeline);
}

TEST_F(CompletionPipelineTest, LastReferenceDroppedDuringAJobIsReleasedOnMain)
{
    std::weak_ptr<CompletionPipeline> weak = pipeline;
    Outcome o;
    h.spellChecker->arm(QStringLiteral("ti"));
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a ti")), {}, o.completion());
    ASSERT_TRUE(h.spellChecker->waitEntered(60));
    base::SerialQueue* queue = &pipeline->inferenceQueue();
    pipeline.reset(); // the running job now holds the only reference
    h.spellChecker->release();
    queue->drain(); // valid only because the job handed its reference to main instead of dropping it
    EXPECT_FALSE(weak.expired());
    h.main.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(o.completions, 1);
}

TEST(CompletionPipelineLoadTest, WarmupGivesWayToTypingAndTheLoadStillSucceeds)
{
    ASSERT_TRUE(std::filesystem::exists(kStoriesModel.toStdString())) << "the bundled model share/quillbolt/models/stories260K.gguf is missing from the build tree";
    LogCapture log;
    PipelineHarness h;
    auto pipeline = h.make(kStoriesModel);

    // The model service announces the warm-up's encode after clearing its cancel flag; holding it
    // there lets the main thread cancel while the encode runs, as typing would.
    static std::mutex mutex;
    static std::condition_variable cv;
    static bool entered = false, released = false;
    llm::LlamaServiceLog::setHandler([](const QString& line) {
        if (!line.startsWith(QLatin1String("[ENCODE] Full encode")))
            return;
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [] { return released; });
    });
    std::optional<bool> loaded;
    pipeline->loadAsync([&](bool ok) { loaded = ok; });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [] { return entered; }));
    }
    pipeline->cancelInFlight();
    {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    ASSERT_TRUE(h.runUntil([&] { return loaded.has_value(); }));
    llm::LlamaServiceLog::setHandler({});
    EXPECT_EQ(loaded, true);
    EXPECT_FALSE(pipeline->loadFailureReason());
    EXPECT_TRUE(log.contains(
        QStringLiteral("[LLM] Warmup encode superseded by user input \u2014 continuing without warmup")));
    EXPECT_FALSE(log.contains(QStringLiteral("[LLM] Warmup encode done in ")));
    h.release(pipeline);
}

TEST(CompletionPipelineLifetimeTest, JobsQueuedBeforeReleaseSkipTheirWork)
{
    LogCapture log;
    PipelineHarness h;
    auto pipeline = h.make(QStringLiteral("/m/not-loaded.gguf"));
    ASSERT_TRUE(pipeline);
    std::weak_ptr<CompletionPipeline> weak = pipeline;
    // Holds the queue until main has let go, so the jobs behind it find the pipeline gone.
    pipeline->inferenceQueue().async([weak] {
        while (!weak.expired())
            std::this_thread::yield();
    });
    Outcome o;
    bool shutDown = false;
    pipeline->requestCompletion(contextFor(QStringLiteral("Once upon a time ")), {}, o.completion());
    pipeline->shutdown([&] { shutDown = true; });
    pipeline->shutdown();
    pipeline.reset(); // finishes the queued jobs, then joins the queue
    h.main.runUntilIdle();
    EXPECT_EQ(o.completions, 0);
    EXPECT_TRUE(shutDown);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Request cancelled (stale genId)")));
}

} // namespace
} // namespace qb::core::test
