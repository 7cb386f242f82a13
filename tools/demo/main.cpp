// quillbolt-demo: the engine end to end on the simulated desktop, told step by step. A notes
// application gets "Once upon a time" typed into it; the engine asks the shipped stories model for
// a continuation, draws it as ghost text at the caret, Tab inserts it, a second suggestion is
// dismissed with Escape, another application comes to the front, the engine is suspended and
// resumed, and finally drained. The overlay windows are real Qt windows on the offscreen platform.
//
//   quillbolt-demo                       the simulated desktop
//   quillbolt-demo --desktop [--compositor] [--screenshot PATH]
//                                        a private X11 desktop with a real application (DesktopDemo.h)
#include "tools/demo/DesktopDemo.h"
#include "tools/demo/DemoOutput.h"
#include "tools/demo/EngineDemoScene.h"

#include "Base/log/Logger.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <llama.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

using qb::demo::EngineDemoScene;
using qb::demo::quoted;
using qb::demo::rect;
using qb::demo::say;

QString fieldLine(const EngineDemoScene& scene)
{
    return QStringLiteral("  field: %1").arg(quoted(scene.fieldText() + QStringLiteral("▏")));
}

// Waits for a suggestion; tells what was drawn where. False when the model abstained.
bool showSuggestion(EngineDemoScene& scene)
{
    QElapsedTimer wall;
    wall.start();
    if (!scene.waitForSuggestion()) {
        say(QStringLiteral("  the model abstained for this text (%1 ms)").arg(wall.elapsed()));
        return false;
    }
    say(QStringLiteral("  suggestion shown: %1 (%2 ms after the debounce)").arg(quoted(scene.suggestion())).arg(wall.elapsed()));
    if (const auto at = scene.shownCaret())
        say(QStringLiteral("  drawn as ghost text at the caret %1; the field's caret is %2").arg(rect(*at), rect(scene.caret())));
    return true;
}

void quietLlama(ggml_log_level, const char*, void*) {}

} // namespace

int main(int argc, char** argv)
{
    qb::demo::DesktopDemoOptions desktopOptions;
    bool desktop = false;
    bool desktopOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QLatin1String arg(argv[i]);
        if (arg == QLatin1String("--focus-probe"))
            return qb::demo::runFocusProbe(argc, argv);
        if (arg == QLatin1String("--desktop")) {
            desktop = true;
        } else if (arg == QLatin1String("--compositor")) {
            desktopOptions.compositor = desktopOnly = true;
        } else if (arg == QLatin1String("--screenshot") && i + 1 < argc) {
            desktopOptions.screenshotPath = QString::fromLocal8Bit(argv[++i]);
            desktopOnly = true;
        } else {
            std::fprintf(stderr, "usage: quillbolt-demo [--desktop [--compositor] [--screenshot PATH]]\n");
            return 2;
        }
    }
    if (desktopOnly && !desktop) {
        std::fputs("quillbolt-demo: --compositor and --screenshot belong to --desktop\n", stderr);
        return 2;
    }
    if (desktop)
        return qb::demo::runDesktopDemo(argc, argv, desktopOptions);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says for every overlay window that it cannot change its opacity or
    // stacking; that is expected here and would bury the scene's own lines.
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (message.startsWith(QLatin1String("This plugin does not support")))
            return;
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QApplication app(argc, argv);
    llama_log_set(quietLlama, nullptr);
    qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
    qb::base::Logger::setSinkForTesting([](const QByteArray&) {});

    EngineDemoScene scene;
    if (scene.modelPath().isEmpty()) {
        std::fputs("quillbolt-demo: the bundled stories model is missing (share/quillbolt/models)\n", stderr);
        return 2;
    }
    say(QStringLiteral("QuillBolt engine demo on the simulated desktop"));
    say(QStringLiteral("  model: %1").arg(scene.modelPath()));
    auto& engine = scene.compose();
    // The engine's own log lines stay quiet; launch reroutes the model's log into it.
    say(QStringLiteral("\n1. Launch (accessibility trusted)"));
    if (!scene.launch()) {
        say(QStringLiteral("  the model did not load: %1").arg(engine.modelLoadFailureReason().value_or(QStringLiteral("timed out"))));
        return 2;
    }
    qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
    say(QStringLiteral("  model loaded; accessibility watcher and key tap running"));

    say(QStringLiteral("\n2. Focus the Notes text area and type \"Once upon a time\""));
    scene.openNotes();
    scene.type(QStringLiteral("Once upon a time"));
    say(fieldLine(scene));
    bool shown = showSuggestion(scene);
    for (const QString& more : {QStringLiteral(" there"), QStringLiteral(" was")}) {
        if (shown)
            break;
        scene.type(more);
        say(fieldLine(scene));
        shown = showSuggestion(scene);
    }

    if (shown) {
        say(QStringLiteral("\n3. Press Tab"));
        const QString before = scene.fieldText();
        const QString suggestion = scene.suggestion();
        scene.press(EngineDemoScene::kTab);
        const QString inserted = scene.fieldText().mid(before.size());
        QString note;
        if (inserted == suggestion)
            note = QStringLiteral(" (exactly the suggestion)");
        else if (inserted == suggestion + QLatin1Char(' '))
            note = QStringLiteral(" (the suggestion and the space after an accepted word)");
        say(QStringLiteral("  inserted: %1%2").arg(quoted(inserted), note));
        say(fieldLine(scene));
        for (const auto& u : scene.usage)
            say(QStringLiteral("  usage recorded: %1 %2").arg(qb::core::rawValue(u.kind), quoted(u.text)));
    }

    say(QStringLiteral("\n4. Type on, then press Escape"));
    scene.type(scene.fieldText().endsWith(QLatin1Char(' ')) ? QStringLiteral("She") : QStringLiteral(" She"));
    say(fieldLine(scene));
    if (showSuggestion(scene)) {
        scene.press(EngineDemoScene::kEscape);
        say(QStringLiteral("  dismissed; ghost visible: %1").arg(scene.ghostVisible() ? QStringLiteral("yes") : QStringLiteral("no")));
        say(fieldLine(scene));
    }

    say(QStringLiteral("\n5. Switch to Mail"));
    auto& mail = scene.desk.openField(QString::fromLatin1(EngineDemoScene::kMailBundle), QStringLiteral("Mail"));
    scene.loop.runUntilIdle();
    say(QStringLiteral("  watching pid %1 (Mail is pid %2); ghost visible: %3")
            .arg(engine.accessibilityService()->observedPid())
            .arg(scene.desk.applicationOf(mail).pid())
            .arg(scene.ghostVisible() ? QStringLiteral("yes") : QStringLiteral("no")));

    say(QStringLiteral("\n6. Suspend and resume"));
    engine.setEngineSuspended(true);
    say(QStringLiteral("  suspended: key tap enabled %1, model loaded %2")
            .arg(engine.keyTap()->eventTap()->isEnabled() ? QStringLiteral("yes") : QStringLiteral("no"),
                 engine.isModelLoaded() ? QStringLiteral("yes") : QStringLiteral("no")));
    engine.setEngineSuspended(false);
    say(QStringLiteral("  resumed: key tap enabled %1, watching pid %2")
            .arg(engine.keyTap()->eventTap()->isEnabled() ? QStringLiteral("yes") : QStringLiteral("no"))
            .arg(engine.accessibilityService()->observedPid()));

    say(QStringLiteral("\n7. Shut down"));
    QElapsedTimer wall;
    wall.start();
    const bool drained = scene.shutdown();
    say(QStringLiteral("  %1 in %2 ms; services %3")
            .arg(drained ? QStringLiteral("drained") : QStringLiteral("NOT drained"))
            .arg(wall.elapsed())
            .arg(engine.accessibilityService() ? QStringLiteral("still running") : QStringLiteral("stopped")));
    scene.release();
    qb::base::Logger::setSinkForTesting(nullptr);
    return drained ? 0 : 1;
}
