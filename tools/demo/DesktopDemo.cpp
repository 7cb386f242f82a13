#include "tools/demo/DesktopDemo.h"
#include "tools/demo/DemoOutput.h"

#include "Base/log/Logger.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "Platform/linux/QtOverlayWindowing.h"

#include <llama.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <mutex>

#include "tools/demo/DesktopDemoScene.h" // last: Xlib's macros

namespace qb::demo {

namespace {

// The engine's log stays off the screen; its warnings are kept to explain a failed step.
std::mutex logMutex;
QStringList warnings;
void keepWarnings(const QByteArray& line)
{
    static const bool echo = qEnvironmentVariableIsSet("QB_DEMO_LOG");
    if (echo) {
        base::Logger::cursorDiagEnabled = true;
        base::Logger::geometryDiagEnabled = true;
        base::Logger::debugEnabled = true;
    }
    if (echo)
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (!line.startsWith("[WARN") && !line.startsWith("[ERROR"))
        return;
    std::lock_guard lock(logMutex);
    warnings << QString::fromUtf8(line).trimmed();
}
QString lastWarning()
{
    std::lock_guard lock(logMutex);
    return warnings.isEmpty() ? QStringLiteral("no reason logged") : warnings.last();
}

void quietLlama(ggml_log_level, const char*, void*) {}

void onSignal(int) { interrupted = true; }

// The focus as a separate AT-SPI2 client sees it: "PID ROLE TITLE FOCUSED".
QString probeFocus()
{
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--focus-probe")});
    if (!probe.waitForFinished(20000)) {
        probe.kill();
        probe.waitForFinished();
        return QStringLiteral("(the probe did not answer)");
    }
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

QString describeFocus(DesktopDemoScene& scene)
{
    const QString atspi = probeFocus();
    const QStringList parts = atspi.split(QLatin1Char(' '));
    QString line;
    if (parts.size() == 5 && parts[0] == QLatin1String("focus"))
        line = QStringLiteral("AT-SPI2 focus: %1 %2 of pid %3%4, focused state %5")
                   .arg(parts[2], quoted(parts[3]), parts[1],
                        parts[1].toInt() == scene.app().pid() ? QStringLiteral(" (the Qt Fields application)") : QStringLiteral(" (NOT the field's application)"),
                        parts[4]);
    else
        line = QStringLiteral("AT-SPI2 focus: %1").arg(atspi);
    const int xPid = scene.keyboard.focusedWindowPid();
    line += QStringLiteral("; X11 input focus: a window of pid %1%2")
                .arg(xPid)
                .arg(xPid == scene.app().pid() ? QStringLiteral(" (the Qt Fields application)")
                                               : xPid == QCoreApplication::applicationPid() ? QStringLiteral(" (QuillBolt's own window: focus taken)")
                                                                                            : QString());
    return line;
}

} // namespace

int runFocusProbe(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    base::Logger::setSinkForTesting([](const QByteArray&) {});
    base::QtMainLoop loop;
    platform::AtspiAccessibility ax(loop);
    const auto attr = [&](const platform::AccessibilityElement& e, const char* name) {
        const auto v = ax.attributeValue(e, QString::fromLatin1(name));
        return v ? std::optional<platform::AccessibilityValue>(*v) : std::nullopt;
    };
    std::optional<platform::AccessibilityElement> focused;
    if (ax.isProcessTrusted(false))
        if (const auto v = attr(ax.systemWideElement(), "AXFocusedUIElement"))
            focused = v->toElement();
    if (!focused || focused->isNull()) {
        std::puts("focus none");
        return 0;
    }
    const auto text = [&](const char* name) {
        const auto v = attr(*focused, name);
        return v ? v->toString().value_or(QString()) : QString();
    };
    const QString role = text("AXRole");
    QString title = text("AXTitle");
    if (title.isEmpty())
        title = QStringLiteral("-");
    const auto focusedState = attr(*focused, "AXFocused");
    const auto state = focusedState ? focusedState->toBool() : std::nullopt;
    std::printf("focus %d %s %s %s\n", focused->pid().value_or(0), qPrintable(role), qPrintable(title.replace(QLatin1Char(' '), QLatin1Char('_'))),
                state ? (*state ? "yes" : "no") : "unknown");
    return 0;
}

int runDesktopDemo(int argc, char** argv, const DesktopDemoOptions& options)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const QString model = DesktopDemoScene::modelPath();
    if (model.isEmpty()) {
        std::fputs("quillbolt-demo: the bundled stories model is missing (share/quillbolt/models)\n", stderr);
        return 2;
    }
    say(QStringLiteral("QuillBolt engine demo on a private X11 desktop"));
    // The desktop comes first: the application below connects to its display, not the user's.
    test::DesktopSession::leaveAccessibilityToCodeUnderTest();
    test::DesktopSession& desktop = test::DesktopSession::shared();
    if (!desktop.ok()) {
        std::fprintf(stderr, "quillbolt-demo: the private desktop did not start: %s\n", qPrintable(desktop.error()));
        return 2;
    }
    QString compositorProblem;
    if (options.compositor && !desktop.startCompositor(&compositorProblem)) {
        std::fprintf(stderr, "quillbolt-demo: %s\n", qPrintable(compositorProblem));
        return 2;
    }
    say(QStringLiteral("  display %1: Xvfb 1280×800, session and accessibility buses, openbox%2, the Qt Fields application (pid %3)")
            .arg(desktop.display(), options.compositor ? QStringLiteral(", xcompmgr") : QString())
            .arg(desktop.qtApp().pid()));
    say(QStringLiteral("  model: %1").arg(model));

    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    // The session made the process's application on its display (xcb) and ends it in stopAll();
    // a second application object would be destroyed after it and crash at exit.
    Q_ASSERT(qobject_cast<QApplication*>(QCoreApplication::instance()));
    (void)argc;
    (void)argv;
    llama_log_set(quietLlama, nullptr);
    base::Logger::setSinkForTesting(keepWarnings);
    int status = 1;
    {
        DesktopDemoScene scene(desktop);
        status = [&]() -> int {
            say(QStringLiteral("\n1. Launch: the engine composed as the program composes it (AT-SPI2 and X11 backend)"));
            if (!scene.compose()) {
                say(QStringLiteral("  no engine: %1").arg(lastWarning()));
                return 2;
            }
            if (!scene.launch()) {
                say(QStringLiteral("  the model did not load: %1")
                        .arg(scene.engine->modelLoadFailureReason().value_or(QStringLiteral("timed out"))));
                return 2;
            }
            base::Logger::setSinkForTesting(keepWarnings);
            llm::LlamaServiceLog::setHandler([](const QString&) {});
            const bool composited = platform::QtOverlayWindowing().compositingActive();
            say(QStringLiteral("  model loaded; accessibility watcher and key tap running; compositing %1")
                    .arg(composited ? QStringLiteral("on (the ghost is a translucent window)")
                                    : QStringLiteral("off (the ghost window is shaped to its glyphs)")));

            say(QStringLiteral("\n2. Focus the Qt Fields application's text area and type \"Once upon a time\" (XTest)"));
            if (!scene.focusField(QStringLiteral("multi"))) {
                say(QStringLiteral("  the engine never watched the field: %1").arg(lastWarning()));
                return 1;
            }
            QElapsedTimer wall;
            bool shown = false;
            for (const QString& text : {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" was")}) {
                const auto before = scene.decided();
                if (!scene.type(text)) {
                    say(QStringLiteral("  the typing did not reach the field (it shows %1)").arg(quoted(scene.fieldText())));
                    return 1;
                }
                wall.start();
                say(QStringLiteral("  field: %1").arg(quoted(scene.fieldText() + QStringLiteral("▏"))));
                shown = scene.waitForSuggestion(before);
                if (shown)
                    break;
                say(QStringLiteral("  the model abstained for this text (%1 ms)").arg(wall.elapsed()));
            }
            if (!shown)
                return 1;
            say(QStringLiteral("  suggestion shown: %1 (%2 ms after the last key)").arg(quoted(scene.suggestion())).arg(wall.elapsed()));
            const auto frame = scene.ghostFrame();
            const auto caret = scene.fieldCaret();
            if (frame)
                say(QStringLiteral("  ghost window at %1; the field's caret (as Qt reports it) at %2")
                        .arg(rect(*frame), caret ? rect(*caret) : QStringLiteral("(unknown)")));

            say(QStringLiteral("\n3. Screenshot"));
            const QImage shot = scene.grabGhost();
            QString path = options.screenshotPath;
            if (path.isEmpty())
                path = QDir(QDir::tempPath())
                           .filePath(QStringLiteral("quillbolt-demo-%1%2.png")
                                         .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                              options.compositor ? QStringLiteral("-composited") : QString()));
            if (shot.isNull() || !shot.save(path, "PNG")) {
                say(QStringLiteral("  could not save the screenshot to %1").arg(path));
                return 1;
            }
            say(QStringLiteral("  saved: %1").arg(QFileInfo(path).absoluteFilePath()));
            say(QStringLiteral("  ghost text on the screen: %1").arg(quoted(scene.ghostText())));
            say(QStringLiteral("  %1").arg(describeFocus(scene)));

            say(QStringLiteral("\n4. Press Tab"));
            const QString before = scene.fieldText();
            const QString suggestion = scene.suggestion();
            scene.press(XK_Tab);
            const auto accepted = [&] {
                const QString now = scene.fieldText();
                return now == before + suggestion || now == before + suggestion + QLatin1Char(' ');
            };
            if (!pumpUntil(accepted, DesktopDemoScene::kStepSeconds))
                pumpUntil([&] { return scene.fieldText() != before; }, 1.0);
            const QString after = scene.fieldText();
            const QString inserted = after.startsWith(before) ? after.mid(before.size()) : after;
            QString note;
            if (inserted == suggestion)
                note = QStringLiteral(" (exactly the suggestion)");
            else if (inserted == suggestion + QLatin1Char(' '))
                note = QStringLiteral(" (the suggestion and the space after an accepted word)");
            else if (after == before)
                note = QStringLiteral(" (nothing: the accept did not reach the field)");
            say(QStringLiteral("  inserted: %1%2").arg(quoted(inserted), note));
            const auto readBack = scene.fieldTextOverAccessibility();
            say(QStringLiteral("  field read back over AT-SPI2: %1")
                    .arg(readBack ? quoted(*readBack + QStringLiteral("▏")) : QStringLiteral("(unreadable)")));

            say(QStringLiteral("\n5. Shut down"));
            wall.start();
            const bool drained = scene.shutdown();
            say(QStringLiteral("  %1 in %2 ms").arg(drained ? QStringLiteral("drained") : QStringLiteral("NOT drained")).arg(wall.elapsed()));
            return drained && after != before ? 0 : 1;
        }();
        if (interrupted)
            say(QStringLiteral("\ninterrupted"));
    }
    desktop.stopAll();
    say(QStringLiteral("  the private desktop is stopped"));
    base::Logger::setSinkForTesting(nullptr);
    return status;
}

} // namespace qb::demo
