// Post-processing of one generation: the seam checks, filters, repairs, sentence cap and
// confidence gate that run once per suggestion on the inference queue. Measured on a 48-token
// raw output after a realistic e-mail draft, with the real Hunspell dictionary and word list.
// The figure to watch is the median; it must stay far below the cost of one model token.
#include "AutoCompleteCore/engine/SpellCheckCache.h"
#include "AutoCompleteCore/engine/SuggestionPostProcessor.h"
#include "Base/log/Logger.h"
#include "Platform/linux/HunspellSpellChecker.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qb::core;

const QString kDraft = QStringLiteral(
    "Hi Sarah,\n\nThanks for sending the quarterly report so quickly. I read through the summary on the train "
    "this morning and the numbers look much better than last quarter, especially in the services group. "
    "Before Thursday's review I would like to go through the open questions with you, so I will review the "
    "remaining sections tonight and");

// About 48 tokens of a typical continuation: a leading blank, two sentences, a line break.
const QString kRaw48 = QStringLiteral(
    " get back to you by Friday with my comments on the budget section, the hiring plan and the\n\ntimeline. "
    "I also want to discuss the open questions from last week before we send the final version to the board");

void silenceLog()
{
    qb::base::Logger::setSinkForTesting([](const QByteArray&) {});
}

void run(benchmark::State& state, const QString& raw, bool isMidWord, const QString& stopReason)
{
    silenceLog();
    const qb::platform::HunspellSpellChecker checker;
    const SpellCheckCache cache(checker);
    const SuggestionPostProcessor processor(cache, SuggestionOutputGuards::WriterIdentity(QStringLiteral("Ana Lima")));
    OutputContext context;
    context.textBefore = kDraft;
    context.linePrefix = kDraft.section(QLatin1Char('\n'), -1);
    context.contextTerms = {QStringLiteral("quarterly"), QStringLiteral("services")};
    const PostProcessingState settings;
    const ConfidenceSignals confidence{0.8f, 0.6f, 0.3f};
    // Warm the dictionary, the word list and the expression cache outside the timing.
    processor.finalizeSuggestion(raw, raw, context, isMidWord, confidence, stopReason, true, settings);
    for (auto _ : state) {
        auto outcome = processor.finalizeSuggestion(raw, raw, context, isMidWord, confidence, stopReason, true, settings);
        benchmark::DoNotOptimize(outcome);
    }
    qb::base::Logger::setSinkForTesting(nullptr);
}

void BM_PostProcess48Tokens(benchmark::State& state)
{
    run(state, kRaw48, false, QStringLiteral("eog"));
}

// Cut at the token limit inside a word: the fragment test asks the dictionary and the word list.
void BM_PostProcess48TokensCutMidWord(benchmark::State& state)
{
    run(state, QStringLiteral(" get back to you by Friday with my comments on the budget section, the hiring plan and "
                              "the remaining open questions from last week's meeting with the finance and stati"),
        false, QStringLiteral("max-tokens"));
}

BENCHMARK(BM_PostProcess48Tokens)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PostProcess48TokensCutMidWord)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
