// qb_soak [--minutes N] [--log FILE] [--bus-restarts N] [--debug-log]
//
// A soak run of the desktop program as it is composed for the user (DesktopProgram, its engine
// over AT-SPI2 and X11, the bundled model) on a private X11 desktop with mousepad, gedit and
// Firefox. A scripted user types stories into the three applications in turn, pausing after each
// sentence; a suggestion on screen is accepted with Tab, dismissed with Escape or typed over.
// Along the way the desktop's accessibility bus is restarted twice, the window manager once, gedit
// is killed and started again, and the program is paused and resumed from its tray menu.
//
// Printed at the end: the suggestions shown in each minute, what followed each restart (the
// time from the bus answering to the next suggestion), the longest main-thread stall the
// program's watchdog measured, resident memory and open descriptors at the start, after warm-up,
// in the middle and at the end, and every warning and error line of the program's log with the
// script's steps around it. The whole log goes to --log (default /tmp/qb-soak.log).
//
// --bus-restarts N runs the bus-restart scenario alone: after a short warm-up the accessibility bus
// is restarted N times, a minute apart, with the typing going on around each. --debug-log turns the
// program's debug and timing lines on, for taking the time after a restart apart from the log.
//
// Not a test: scripts/soak builds and runs it.
#include "Base/log/Logger.h"
#include "Soak.h"
#include "SoakLog.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using qb::test::DesktopSession;
using soak::Soak;

int main(int argc, char** argv)
{
    double minutes = 30;
    int busRestarts = 0;
    int stallStacks = 0; // --stall-stacks MS: the main thread's stack at every hold longer than MS
    QString logPath = QStringLiteral("/tmp/qb-soak.log");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--minutes") && i + 1 < argc)
            minutes = QString::fromLocal8Bit(argv[++i]).toDouble();
        else if (arg == QLatin1String("--log") && i + 1 < argc)
            logPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == QLatin1String("--stall-stacks") && i + 1 < argc)
            stallStacks = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg == QLatin1String("--bus-restarts") && i + 1 < argc)
            busRestarts = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg == QLatin1String("--debug-log")) {
            qb::base::Logger::debugEnabled = true;
            qb::base::Logger::timingEnabled = true;
        } else {
            std::fprintf(stderr, "usage: qb_soak [--minutes N] [--log FILE] [--bus-restarts N] [--debug-log] [--stall-stacks MS]\n");
            return 2;
        }
    }
    if (minutes <= 0 || busRestarts < 0) {
        std::fprintf(stderr, "qb_soak: --minutes must be positive, --bus-restarts not negative\n");
        return 2;
    }
    soak::g_logFile.setFileName(logPath);
    if (!soak::g_logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "qb_soak: cannot write %s\n", qPrintable(logPath));
        return 2;
    }
    // Nothing of the user's is read or written: settings, stores and the applications' profiles
    // live in a temporary home.
    QTemporaryDir home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
        const QString dir = home.filePath(QLatin1String(name));
        QDir().mkpath(dir);
        qputenv(name, dir.toLocal8Bit());
    }
    // A session's runtime folder, as a log-in gives one (the user's alone).
    const QString runtime = home.filePath(QStringLiteral("XDG_RUNTIME_DIR"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qb::base::Logger::setSinkForTesting(&soak::logSink);
    qInstallMessageHandler(soak::qtMessages);
    // The program's engine holds the process's one AT-SPI2 connection.
    DesktopSession::leaveAccessibilityToCodeUnderTest();
    int status = 0;
    {
        Soak soak(minutes, busRestarts, stallStacks, home.filePath(QStringLiteral("apps")));
        status = soak.run();
    }
    DesktopSession::stopShared();
    qb::base::Logger::setSinkForTesting(nullptr);
    std::printf("full log: %s\n", qPrintable(logPath));
    return status;
}
