// Keystroke to ghost on a private X11 desktop with the real backend (AT-SPI2, XInput 2, the Qt
// field application), against the same scenario on the simulated desktop.
//
// Each round puts "Once upon a tim" into a text area, lets the engine settle and hides whatever it
// showed, then types the last "e" and times, from the moment the key leaves:
//   key → notification   until the field's value notification reaches the engine (the start of
//                        the snapshot read it triggers)
//   snapshot read        the engine's read of the field (over AT-SPI2 on the real desktop)
//   key → ghost          until the ghost window is ordered front, less the completion debounce
//                        (real time on the real desktop, virtual time on the simulated one)
// The stages come from the engine's own timing log lines ([SNAPSHOT] with the read's duration,
// [OVERLAY-ORDERFRONT]), stamped as they are written. On the simulated desktop the key is the
// simulated keyboard's and the engine's clock is virtual, so its notification and read are one
// stage there. Rounds where the model abstained count for the first stages only.
//
//   desktop_keystroke_bench [KEYSTROKES]     (default 100; starts and stops its own desktop)
#include "bench/BenchSupport.h"
#include "tools/demo/EngineDemoScene.h"

#include "AutoCompleteCore/engine/SuggestionCadenceDelays.h"
#include "Base/log/Logger.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <llama.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/demo/DesktopDemoScene.h" // last: Xlib's macros

namespace {

using qb::bench::nowMs;

// The engine's timing lines, stamped on arrival (the logger writes on the calling thread).
struct TimingLine {
    enum class Kind { snapshot, orderFront } kind;
    double at = 0;       // ms, steady clock
    double duration = 0; // ms, as the line reports it (snapshot reads)
};
std::mutex linesMutex;
std::vector<TimingLine> lines;

void collectTimingLines(const QByteArray& line)
{
    static const QRegularExpression snapshot(QStringLiteral("\\[SNAPSHOT\\] buildTextFieldInfo\\(\\w+\\) ([0-9.]+)ms"));
    const double at = nowMs();
    std::optional<TimingLine> entry;
    if (line.contains("[OVERLAY-ORDERFRONT]")) {
        entry = TimingLine{TimingLine::Kind::orderFront, at, 0};
    } else if (line.contains("[SNAPSHOT]")) {
        const auto m = snapshot.match(QString::fromUtf8(line));
        if (m.hasMatch())
            entry = TimingLine{TimingLine::Kind::snapshot, at, m.captured(1).toDouble()};
    }
    if (!entry)
        return;
    std::lock_guard lock(linesMutex);
    lines.push_back(*entry);
}

std::optional<TimingLine> firstSince(TimingLine::Kind kind, double since)
{
    std::lock_guard lock(linesMutex);
    for (const TimingLine& l : lines)
        if (l.kind == kind && l.at >= since)
            return l;
    return std::nullopt;
}

double lastLineAt()
{
    std::lock_guard lock(linesMutex);
    return lines.empty() ? 0 : lines.back().at;
}

struct Samples {
    std::vector<double> notify, read, toSnapshot, toGhost;
    int rounds = 0;
    int shown = 0;
};

// Nearest-rank percentile.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const auto rank = std::size_t(std::ceil(p * double(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// One round's stages from the lines written after `keyAt`.
void recordRound(Samples& s, double keyAt, double debounceMs, bool shown, bool splitRead)
{
    ++s.rounds;
    if (const auto snap = firstSince(TimingLine::Kind::snapshot, keyAt)) {
        s.toSnapshot.push_back(snap->at - keyAt);
        if (splitRead) {
            s.notify.push_back(snap->at - snap->duration - keyAt);
            s.read.push_back(snap->duration);
        }
    }
    if (!shown)
        return;
    if (const auto ghost = firstSince(TimingLine::Kind::orderFront, keyAt)) {
        ++s.shown;
        s.toGhost.push_back(ghost->at - keyAt - debounceMs);
    }
}

const QString kStem = QStringLiteral("Once upon a tim");

double debounceMsFor(const qb::core::AppDelegate& controller, const QString& text)
{
    const bool midWord = qb::core::caretIsMidWord(text, text.size());
    return 1000.0
        * qb::core::completionDebounceDelay({controller.effectiveDebounceDelayDefault, controller.effectiveDebounceDelayMidWord},
                                            midWord, false);
}

// The real desktop: the key is another program's XTest typing.
bool runReal(qb::test::DesktopSession& desktop, int keystrokes, Samples& out, double& debounceMs)
{
    using qb::demo::DesktopDemoScene;
    using qb::demo::pumpUntil;
    DesktopDemoScene scene(desktop);
    if (!scene.compose() || !scene.launch()) {
        std::fputs("desktop_keystroke_bench: the engine on the real desktop did not start\n", stderr);
        return false;
    }
    qb::base::Logger::setSinkForTesting(collectTimingLines);
    qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
    if (!scene.focusField(QStringLiteral("multi"))) {
        std::fputs("desktop_keystroke_bench: the engine never watched the Qt text area\n", stderr);
        return false;
    }
    debounceMs = debounceMsFor(scene.engine->controller(), kStem + QLatin1Char('e'));
    for (int round = 0; round < keystrokes && !qb::demo::interrupted; ++round) {
        const auto before = scene.decided();
        if (!scene.app().setText(QStringLiteral("multi"), kStem))
            return false;
        pumpUntil([&] { return scene.decided() > before; }, 5.0);
        scene.engine->presentation().hide(qb::core::HideReason::engineStop, false);
        // Quiet: late notifications of the reset and the read they cause are over.
        pumpUntil([&] { return nowMs() - lastLineAt() > 150; }, 5.0);
        const auto decidedBefore = scene.decided();
        const double keyAt = nowMs();
        scene.keyboard.typeCharacter(QLatin1Char('e'));
        pumpUntil([&] {
            return firstSince(TimingLine::Kind::orderFront, keyAt) || scene.decided() > decidedBefore;
        }, 20.0);
        pumpUntil([&] { return firstSince(TimingLine::Kind::orderFront, keyAt).has_value(); }, 0.2);
        recordRound(out, keyAt, debounceMs, scene.ghostVisible(), true);
    }
    qb::base::Logger::setSinkForTesting([](const QByteArray&) {});
    scene.shutdown();
    return true;
}

// The simulated desktop: the same rounds, the debounce passed in virtual time.
bool runSimulated(int keystrokes, Samples& out)
{
    qb::demo::EngineDemoScene scene;
    auto& engine = scene.compose();
    if (!scene.launch()) {
        std::fputs("desktop_keystroke_bench: the engine on the simulated desktop did not start\n", stderr);
        return false;
    }
    qb::base::Logger::setSinkForTesting(collectTimingLines);
    qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
    auto& field = scene.openNotes();
    auto* pipeline = engine.pipeline();
    const auto decided = [pipeline] {
        const auto m = pipeline->metrics().summary();
        return m.completionsShown + m.abstained;
    };
    const double debounce = debounceMsFor(engine.controller(), kStem + QLatin1Char('e')) / 1000.0;
    for (int round = 0; round < keystrokes && !qb::demo::interrupted; ++round) {
        const auto before = decided();
        scene.desk.setText(field, kStem, qb::platform::TextRange{kStem.size(), 0});
        scene.loop.runUntilIdle();
        scene.loop.advance(debounce + 0.01);
        scene.loop.runUntil([&] { return decided() > before; }, 5.0);
        scene.engine->presentation().hide(qb::core::HideReason::engineStop, false);
        scene.loop.runUntilIdle();
        scene.loop.advance(1.0);
        // The window system's events for the overlay, as the program's own event loop would
        // handle them between keystrokes (the manual loop does not).
        QCoreApplication::processEvents();
        const auto decidedBefore = decided();
        const double keyAt = nowMs();
        scene.desk.typeText(QStringLiteral("e"));
        scene.loop.runUntilIdle();
        scene.loop.advance(debounce + 0.01);
        scene.loop.runUntil([&] { return firstSince(TimingLine::Kind::orderFront, keyAt) || decided() > decidedBefore; }, 20.0);
        scene.loop.runUntil([&] { return firstSince(TimingLine::Kind::orderFront, keyAt).has_value(); }, 0.05);
        recordRound(out, keyAt, 0, scene.ghostVisible(), false);
    }
    qb::base::Logger::setSinkForTesting([](const QByteArray&) {});
    scene.shutdown();
    scene.release();
    return true;
}

QString cell(const std::vector<double>& v)
{
    if (v.empty())
        return QStringLiteral("%1").arg(QStringLiteral("-"), 19);
    return QStringLiteral("%1 %2").arg(qb::bench::median(v), 9, 'f', 2).arg(percentile(v, 0.99), 9, 'f', 2);
}

void row(const char* label, const std::vector<double>& sim, const std::vector<double>& real)
{
    std::printf("  %-36s %s   %s\n", label, qPrintable(cell(sim)), qPrintable(cell(real)));
}

void quietLlama(ggml_log_level, const char*, void*) {}

void onSignal(int) { qb::demo::interrupted = true; }

} // namespace

int main(int argc, char** argv)
{
    const int keystrokes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (qb::demo::DesktopDemoScene::modelPath().isEmpty()) {
        std::fputs("desktop_keystroke_bench: the bundled stories model is missing\n", stderr);
        return 2;
    }
    // The desktop first: the application connects to its display. The engine's backend holds the
    // process's one AT-SPI2 connection.
    qb::test::DesktopSession::leaveAccessibilityToCodeUnderTest();
    qb::test::DesktopSession& desktop = qb::test::DesktopSession::shared();
    if (!desktop.ok()) {
        std::fprintf(stderr, "desktop_keystroke_bench: the private desktop did not start: %s\n", qPrintable(desktop.error()));
        return 2;
    }
    // The session made the process's application on its display (xcb) and ends it in stopAll();
    // a second application object would be destroyed after it and crash at exit.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fputs("desktop_keystroke_bench: the private desktop made no application\n", stderr);
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.*=false"));
    llama_log_set(quietLlama, nullptr);
    qb::base::Logger::setSinkForTesting([](const QByteArray&) {});
    qb::base::Logger::timingEnabled = true;

    Samples real, simulated;
    double debounceMs = 0;
    const bool ok = runSimulated(keystrokes, simulated) && runReal(desktop, keystrokes, real, debounceMs);
    desktop.stopAll();
    qb::base::Logger::setSinkForTesting(nullptr);
    if (!ok)
        return 1;

    std::printf("keystroke -> ghost, %d keystrokes each, %d CPUs, the bundled stories model\n", keystrokes,
                qb::bench::affinityCpuCount());
    std::printf("  %-36s %19s   %19s\n", "", "simulated desktop", "X11 + AT-SPI2 (Xvfb)");
    std::printf("  %-36s %9s %9s   %9s %9s\n", "ms", "median", "p99", "median", "p99");
    row("key -> value notification", simulated.notify, real.notify);
    row("snapshot read", simulated.read, real.read);
    row("key -> snapshot read done", simulated.toSnapshot, real.toSnapshot);
    row("key -> ghost shown, less debounce", simulated.toGhost, real.toGhost);
    std::printf("  ghost shown in %d of %d rounds (simulated), %d of %d (real); debounce %.0f ms\n", simulated.shown,
                simulated.rounds, real.shown, real.rounds, debounceMs);
    return 0;
}
