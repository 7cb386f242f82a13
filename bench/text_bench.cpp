// Text foundation costs over a 10,000-character mixed text: grapheme counting (the engine's
// unit for every budget and cut) and canonical comparison (used on every snapshot match).
#include "Base/text/Canonical.h"
#include "Base/text/Graphemes.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace qb::base::text;

constexpr int kCharacters = 10000;

// Single-cluster pieces; no two of them merge when placed side by side.
QString mixedText(bool decomposed)
{
    const QString pieces[] = {
        QStringLiteral("a"), QStringLiteral("t"), QStringLiteral(" "), QStringLiteral("e"),
        QStringLiteral("n"), QStringLiteral("."), QStringLiteral("\r\n"),
        decomposed ? QStringLiteral("e\u0301") : QStringLiteral("\u00E9"),
        decomposed ? QStringLiteral("u\u0308") : QStringLiteral("\u00FC"),
        QStringLiteral("\u6771"), QStringLiteral("\u0436"),
        QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("\U0001F1EB\U0001F1F7"),
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
    };
    QString text;
    uint32_t state = 12345; // fixed seed: the same text on every run
    for (int i = 0; i < kCharacters; ++i) {
        state = state * 1664525u + 1013904223u;
        // Mostly Latin letters and spaces, like real writing, with the other kinds mixed in.
        const uint32_t roll = (state >> 16) % 100;
        const size_t index = roll < 70 ? roll % 6 : 6 + roll % (std::size(pieces) - 6);
        text += pieces[index];
    }
    return text;
}

QString asciiText()
{
    QString text;
    while (text.size() < kCharacters)
        text += QStringLiteral("the quick brown fox jumps over the lazy dog. ");
    return text.left(kCharacters);
}

void BM_GraphemeCountMixed(benchmark::State& state)
{
    const QString text = mixedText(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(graphemeCount(text));
    state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_GraphemeCountMixed);

void BM_GraphemeCountAscii(benchmark::State& state)
{
    const QString text = asciiText();
    for (auto _ : state)
        benchmark::DoNotOptimize(graphemeCount(text));
    state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_GraphemeCountAscii);

// Composed against decomposed: both sides go through normalization.
void BM_CanonicallyEqualMixed(benchmark::State& state)
{
    const QString composed = mixedText(false);
    const QString decomposed = mixedText(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(canonicallyEqual(composed, decomposed));
    state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_CanonicallyEqualMixed);

void BM_HasCanonicalPrefixMixed(benchmark::State& state)
{
    const QString composed = mixedText(false);
    const QString prefix = graphemePrefix(mixedText(true), kCharacters / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(hasCanonicalPrefix(composed, prefix));
    state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_HasCanonicalPrefixMixed);

} // namespace

BENCHMARK_MAIN();
