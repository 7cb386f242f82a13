// Keystroke to ghost on the simulated desktop, against the pipeline's own time for the same prompt.
//
// Each round puts "Once upon a tim" into the notes field, types the last "e" through the key tap
// and measures wall time from that keystroke until the engine has decided (ghost on screen, or an
// abstention), with the debounce passed in virtual time, so the figure is everything the engine
// adds around the model minus the debounce. Then the same prompt (the controller's own completion
// context for the field) goes straight to the pipeline and its time to an outcome is measured.
// Rounds alternate the order so neither side always finds the other's KV cache. Target: engine
// path ≤ 1.2 × pipeline time (medians).
//
//   engine_e2e_bench [ROUNDS]      (default 15; runs offscreen)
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void quietLlama(ggml_log_level, const char*, void*) {}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    llama_log_set(quietLlama, nullptr);
    qb::base::Logger::setSinkForTesting([](const QByteArray&) {});
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    EngineDemoScene scene;
    auto& engine = scene.compose();
    if (!scene.launch()) {
        std::fputs("engine_e2e_bench: the model did not load\n", stderr);
        return 2;
    }
    qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
    auto& field = scene.openNotes();
    auto* pipeline = engine.pipeline();
    const QString stem = QStringLiteral("Once upon a tim");

    std::vector<double> enginePath, modelPath;
    int shown = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto timeEngine = [&] {
            scene.engine->presentation().hide(qb::core::HideReason::engineStop, false);
            scene.desk.setText(field, stem, qb::platform::TextRange{stem.size(), 0});
            scene.loop.runUntilIdle();
            scene.loop.advance(1.0);
            const auto decided = [pipeline] {
                const auto m = pipeline->metrics().summary();
                return m.completionsShown + m.abstained;
            };
            const auto before = decided();
            const auto start = Clock::now();
            scene.desk.typeText(QStringLiteral("e"));
            scene.loop.runUntilIdle();
            scene.loop.advance(engine.controller().effectiveDebounceDelayDefault + 0.01);
            scene.loop.runUntil([&] { return scene.ghostVisible() || decided() > before; }, 120.0);
            if (!scene.ghostVisible())
                scene.loop.runUntil([&] { return scene.ghostVisible(); }, 0.05);
            enginePath.push_back(ms(start));
            shown += scene.ghostVisible() ? 1 : 0;
        };
        const auto timeModel = [&] {
            const auto info = engine.accessibilityService()->currentTextFieldInfo();
            auto context = info ? engine.controller().makeCompletionContext(*info) : std::nullopt;
            if (!context)
                return;
            engine.controller().enrichCompletionContext(*context, *info);
            bool done = false;
            const auto start = Clock::now();
            pipeline->requestCompletion(*context, {}, [&](std::optional<QString>, std::optional<QString>) { done = true; });
            scene.loop.runUntil([&] { return done; }, 120.0);
            modelPath.push_back(ms(start));
        };
        if (round % 2 == 0) {
            timeEngine();
            timeModel();
        } else {
            timeModel();
            timeEngine();
        }
    }
    const double e = median(enginePath);
    const double m = median(modelPath);
    std::printf("rounds %d (ghost shown in %d)\n", rounds, shown);
    std::printf("keystroke -> ghost, minus debounce: median %.1f ms\n", e);
    std::printf("pipeline, same prompt:              median %.1f ms\n", m);
    std::printf("ratio %.2f (target <= 1.20)\n", m > 0 ? e / m : 0.0);
    scene.shutdown();
    scene.release();
    qb::base::Logger::setSinkForTesting(nullptr);
    return 0;
}
