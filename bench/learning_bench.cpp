// Learning costs: exact recall per keystroke over a 20,000-phrase index (median and p99 reported as
// counters), and on a store of realistic size (50,000 events, 20,000 compositions, 20,000 phrases)
// one composition write and one 2,000-phrase stable-phrase query.
#include "AutoCompleteCore/learning/ExactRecall.h"
#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/learning/PhraseIndex.h"
#include "AutoCompleteCore/learning/PhraseStability.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace qb::core;

constexpr double kNow = 1'800'000'000.0;
constexpr int kPhrases = 20'000;

const char* const kWords[] = {"thank", "you", "for", "the", "update", "see", "soon", "meeting", "project", "review",
                              "budget", "please", "send", "notes", "call", "tomorrow", "morning", "team", "plan", "week",
                              "great", "work", "let", "me", "know", "if", "have", "questions", "about", "this"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// A deterministic phrase of 4 to 9 words.
QString phraseText(std::uint32_t seed)
{
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    const int words = 4 + static_cast<int>(next() % 6);
    QStringList parts;
    for (int i = 0; i < words; ++i)
        parts << QString::fromLatin1(kWords[next() % kWordCount]);
    return parts.join(QLatin1Char(' ')) + QStringLiteral(" %1").arg(seed, 0, 36);
}

PhraseIndex makeIndex()
{
    std::vector<LearnedPhrase> phrases;
    for (int i = 0; i < kPhrases; ++i) {
        LearnedPhrase p;
        p.id = i + 1;
        p.text = phraseText(static_cast<std::uint32_t>(i));
        p.norm = p.text;
        p.count = 5 + i % 7;
        p.distinctDays = 2 + i % 5;
        p.lastSeen = kNow - (i % 20) * 86'400.0;
        p.wordCount = p.text.count(QLatin1Char(' ')) + 1;
        phrases.push_back(p);
    }
    return PhraseIndex::build(phrases, std::nullopt, kNow, {}, false);
}

void BM_ExactRecallPerKeystroke(benchmark::State& state)
{
    const PhraseIndex index = makeIndex();
    // Keystroke by keystroke through a few phrases, after some preceding text.
    std::vector<QString> typed;
    for (int p = 0; p < 20; ++p) {
        const QString phrase = phraseText(static_cast<std::uint32_t>(p * 997));
        for (qsizetype n = 1; n <= phrase.size(); ++n)
            typed.push_back(QStringLiteral("Hi Sam,\nThanks again for yesterday. ") + phrase.left(n));
    }
    std::vector<double> micros;
    micros.reserve(typed.size() * 4);
    std::size_t i = 0;
    std::int64_t hits = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = ExactRecall::recall(typed[i], index, std::nullopt, {});
        const auto end = std::chrono::steady_clock::now();
        hits += result.has_value();
        benchmark::DoNotOptimize(result);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        i = (i + 1) % typed.size();
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["recalled"] = static_cast<double>(hits) / static_cast<double>(micros.size());
}
BENCHMARK(BM_ExactRecallPerKeystroke);

// A store of realistic size, built with bulk statements.
struct RealisticStore {
    QTemporaryDir dir;
    std::shared_ptr<LearningStore> store;

    RealisticStore()
    {
        LearningStoreOptions options;
        options.now = [] { return kNow; };
        store = *LearningStore::open(dir.filePath(QStringLiteral("learning.sqlite")), [](const QString&) { return false; },
                                     std::move(options));
        store->queue().sync([&] {
            SQLiteDatabase& db = *store->database();
            db.exec(QStringLiteral("BEGIN;"));
            for (int i = 0; i < 50'000; ++i)
                db.run(QStringLiteral("INSERT INTO events (ts, kind, session_id, bundle_id, text_inserted) VALUES (?, 'accept_word', ?, ?, ?)"),
                       {SQLiteValue::real(kNow - i * 60.0), SQLiteValue::text(QStringLiteral("S%1").arg(i / 20)),
                        SQLiteValue::text(QStringLiteral("app%1").arg(i % 12)), SQLiteValue::text(QStringLiteral("word"))});
            for (int i = 0; i < 20'000; ++i) {
                const QString text = phraseText(static_cast<std::uint32_t>(i)) + QStringLiteral(". ") +
                                     phraseText(static_cast<std::uint32_t>(i + 7)) + QLatin1Char('.');
                db.run(QStringLiteral("INSERT INTO compositions (ts_start, ts_end, session_id, bundle_id, text, complete) VALUES (?, ?, ?, ?, ?, 1)"),
                       {SQLiteValue::real(kNow - i * 300.0 - 10), SQLiteValue::real(kNow - i * 300.0),
                        SQLiteValue::text(QStringLiteral("C%1").arg(i)), SQLiteValue::text(QStringLiteral("app%1").arg(i % 12)),
                        SQLiteValue::text(text)});
            }
            for (int i = 0; i < kPhrases; ++i) {
                const QString text = phraseText(static_cast<std::uint32_t>(i));
                db.run(QStringLiteral("INSERT INTO phrases (norm, text, kind, word_count, count, body_count, first_seen, last_seen, "
                                      "distinct_days, last_seen_day) VALUES (?, ?, 'phrase', 5, ?, ?, ?, ?, ?, ?)"),
                       {SQLiteValue::text(text), SQLiteValue::text(text), SQLiteValue::integer(3 + i % 9),
                        SQLiteValue::integer(3), SQLiteValue::real(kNow - 90 * 86'400.0),
                        SQLiteValue::real(kNow - (i % 30) * 86'400.0), SQLiteValue::integer(2 + i % 4),
                        SQLiteValue::text(PhraseStability::dayKey(kNow - (i % 30) * 86'400.0))});
                db.run(QStringLiteral("INSERT INTO phrase_scopes (phrase_id, bundle_id, count, last_seen) VALUES (last_insert_rowid(), ?, 2, ?)"),
                       {SQLiteValue::text(QStringLiteral("app%1").arg(i % 12)), SQLiteValue::real(kNow)});
            }
            db.exec(QStringLiteral("COMMIT;"));
        });
    }
};

RealisticStore& realisticStore()
{
    static RealisticStore store;
    return store;
}

void BM_CompositionWrite(benchmark::State& state)
{
    RealisticStore& s = realisticStore();
    int i = 0;
    for (auto _ : state) {
        CompositionRecord r;
        r.sessionID = QStringLiteral("bench-%1").arg(i);
        r.startedAt = kNow + i;
        r.endedAt = kNow + i + 5;
        r.scope.bundleID = QStringLiteral("app%1").arg(i % 12);
        r.scope.fieldRole = QStringLiteral("AXTextArea");
        r.text = QStringLiteral("Thanks for the update on the budget review. ") + phraseText(static_cast<std::uint32_t>(i)) +
                 QStringLiteral(". Let me know if you have questions about this.");
        r.isComplete = true;
        s.store->recordComposition(r);
        s.store->queue().drain();
        ++i;
    }
}
BENCHMARK(BM_CompositionWrite)->Unit(benchmark::kMillisecond);

void BM_StablePhrases2000(benchmark::State& state)
{
    RealisticStore& s = realisticStore();
    std::size_t found = 0;
    for (auto _ : state) {
        auto phrases = s.store->stablePhrases(std::nullopt, QStringLiteral("app3"), 2000, kNow, false);
        found = phrases.size();
        benchmark::DoNotOptimize(phrases);
    }
    state.counters["phrases"] = static_cast<double>(found);
}
BENCHMARK(BM_StablePhrases2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
