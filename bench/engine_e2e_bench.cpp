// What a typist causes, on the simulated desktop with the stories model: one word typed key by key
// into the notes field, then the request the engine makes for it, against the model work that
// word needed.
//
// Each round dismisses the ghost of the round before (so no key types through it) and types the
// next word of a story, one key every 60 ms of virtual time (inside the debounce, as a typist's
// keys fall). Every key arms the debounce and pre-encodes the new text; between keys the model
// service's queue is allowed to finish, as a typist's pause would. After the last key the debounce
// passes in virtual time and the round runs until the engine has decided (ghost on screen, or an
// abstention). Measured in wall time, from the word's first key to the decision, everything the
// engine did for that word: the key taps, field reads, prompt building and tokenizing, the encodes
// of the new tokens (with prefix reuse, as they really happen), the generation, the clean-up and
// the overlay; the debounce and the typing gaps are virtual, so they are not in it. Against it:
// the model work of the same interval, the wall time the model service itself spent in its
// encodes and generations. Target: keystroke to ghost, less the debounce, <= 1.2 x the model time
// (median of the rounds' ratios).
//
//   engine_e2e_bench [ROUNDS]      (default 21; runs offscreen)
#include "BenchSupport.h"

#include "tools/demo/EngineDemoScene.h"

#include "Base/log/Logger.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <llama.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qb::demo::EngineDemoScene;

double ms(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::size_t(q * double(v.size() - 1) + 0.5)];
}

void quietLlama(ggml_log_level, const char*, void*) {}

constexpr double kKeyGap = 0.06; // seconds between a typist's keys: inside either debounce

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    llama_log_set(quietLlama, nullptr);
    qb::base::Logger::setSinkForTesting([](const QByteArray&) {});
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("load before: %s\n", qPrintable(qb::bench::machineLoadText()));

    EngineDemoScene scene;
    auto& engine = scene.compose();
    if (!scene.launch()) {
        std::fputs("engine_e2e_bench: the model did not load\n", stderr);
        return 2;
    }
    qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
    auto& field = scene.openNotes();
    auto* pipeline = engine.pipeline();
    const QString stem = QStringLiteral("Once upon a time, there was a little girl named Lily. She");
    scene.desk.setText(field, stem, qb::platform::TextRange{stem.size(), 0});
    scene.loop.runUntilIdle();
    scene.waitForSuggestion();
    const QStringList words = QStringLiteral(" liked to play in the park with her friends and one day she saw a big red "
                                             "ball near the old tree so she ran")
                                  .split(u' ', Qt::SkipEmptyParts);

    const auto decided = [pipeline] {
        const auto m = pipeline->metrics().summary();
        return m.completionsShown + m.abstained;
    };
    const auto modelMs = [pipeline] { return pipeline->llamaService().modelWorkMilliseconds(); };
    std::vector<double> wall, model, ratio;
    int shown = 0;
    for (int round = 0; round < rounds; ++round) {
        scene.engine->presentation().hide(qb::core::HideReason::engineStop, false);
        scene.loop.runUntilIdle();
        pipeline->inferenceQueue().drain();
        scene.loop.runUntilIdle();
        const QString word = u' ' + words[round % words.size()];
        const auto before = decided();
        const double modelBefore = modelMs();
        const auto start = Clock::now();
        for (qsizetype i = 0; i < word.size(); ++i) {
            scene.desk.typeText(QString(word[i]));
            scene.loop.runUntilIdle();
            if (i + 1 < word.size()) {
                pipeline->inferenceQueue().drain();
                scene.loop.runUntilIdle();
                scene.loop.advance(kKeyGap);
            }
        }
        scene.loop.advance(engine.controller().effectiveDebounceDelayDefault + 0.01);
        scene.loop.runUntil([&] { return scene.ghostVisible() || decided() > before; }, 120.0);
        if (!scene.ghostVisible())
            scene.loop.runUntil([&] { return scene.ghostVisible(); }, 0.05);
        const double w = ms(start);
        const double m = modelMs() - modelBefore;
        wall.push_back(w);
        model.push_back(m);
        ratio.push_back(m > 0 ? w / m : 0);
        shown += scene.ghostVisible() ? 1 : 0;
        std::printf("round %2d %-10s keystrokes to decision %7.1f ms, model work %7.1f ms, ratio %.2f%s\n", round + 1,
                    qPrintable(u'"' + word + u'"'), w, m, ratio.back(), scene.ghostVisible() ? "" : " (no ghost)");
    }
    std::printf("\nrounds %d (ghost shown in %d), field text now %lld characters\n", rounds, shown,
                static_cast<long long>(scene.fieldText().size()));
    std::printf("word typed -> ghost, less debounce: median %.1f ms (p25 %.1f, p75 %.1f)\n", quantile(wall, 0.5),
                quantile(wall, 0.25), quantile(wall, 0.75));
    std::printf("model work of the same word:       median %.1f ms (p25 %.1f, p75 %.1f)\n", quantile(model, 0.5),
                quantile(model, 0.25), quantile(model, 0.75));
    std::printf("ratio per round: median %.2f (p25 %.2f, p75 %.2f, min %.2f, max %.2f; target <= 1.20)\n",
                quantile(ratio, 0.5), quantile(ratio, 0.25), quantile(ratio, 0.75), quantile(ratio, 0),
                quantile(ratio, 1));
    std::printf("load after: %s\n", qPrintable(qb::bench::machineLoadText()));
    scene.shutdown();
    scene.release();
    qb::base::Logger::setSinkForTesting(nullptr);
    return 0;
}
