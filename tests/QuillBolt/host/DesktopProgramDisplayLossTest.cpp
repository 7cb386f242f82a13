// The desktop program on a private X server and session bus when the X server goes away, as it does
// at every logout: the program stops its threads, saves what it holds (the learning store closed,
// so its write-ahead log is folded back), says what it saved and exits with the display-lost status
// (not a quit's), instead of ending on a signal with its heap corrupted by an exit() from one of its
// threads.
#include "QuillBolt/app/DesktopProgram.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace {

bool waitForLine(QProcess& process, const QByteArray& marker, QByteArray& seen, int ms = 90000)
{
    const QDeadlineTimer deadline(ms);
    while (!seen.contains(marker)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        seen += process.readAll();
    }
    return true;
}

// The X server the private-display runner (process `runner`) started: its child named Xvfb.
pid_t xServerOf(qint64 runner)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (line.contains("(Xvfb)") && fields.size() > 1 && fields[1].toLongLong() == runner)
            return entry.toInt();
    }
    return 0;
}

TEST(DesktopProgramDisplayLossTest, TheXServerGoingAwayEndsTheProgramInOrder)
{
    for (const char* tool : {"Xvfb", "dbus-run-session"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (scripts/bootstrap installs it)";
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("GGML_NO_BACKTRACE", "1");
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
        env.remove(name);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The program's status is written to the log once it ends without its server.
    process.start("bash", {QStringLiteral(QB_WITH_PRIVATE_DISPLAY), "dbus-run-session", "--", "sh", "-c", "\"$0\"; echo \"[program exit status $?]\"",
                               QStringLiteral(QB_DESKTOP_PROGRAM)});
    ASSERT_TRUE(process.waitForStarted(10000));

    // Up with its X11 threads: the key monitor, the taps' thread, the clipboard and window watchers.
    QByteArray log;
    if (!waitForLine(process, "[KEY] Key tap (X11 key grab, XInput 2 raw keys) installed on dedicated key-monitor thread", log)) {
        process.kill();
        process.waitForFinished();
        FAIL() << "the program did not come up:\n" << (log + process.readAll()).toStdString();
    }
    // The learning store is open: its write-ahead log is there while the program runs.
    const QString learningLog = home.filePath("data/QuillBolt/Learning/learning.sqlite-wal");
    ASSERT_TRUE(QFileInfo::exists(learningLog)) << log.toStdString();
    const pid_t xServer = xServerOf(process.processId());
    ASSERT_GT(xServer, 0);
    ASSERT_EQ(::kill(xServer, SIGKILL), 0);

    const bool ended = process.waitForFinished(60000);
    log += process.readAll();
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program kept running without its display:\n" << log.toStdString();
    // A signal shows as a status above 128; a quit as 0.
    EXPECT_NE(qb::app::kDisplayLostExitStatus, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[program exit status %1]").arg(qb::app::kDisplayLostExitStatus).toUtf8()))
        << log.toStdString();
    EXPECT_TRUE(log.contains("[LIFECYCLE] The X display went away")) << log.toStdString();
    EXPECT_TRUE(log.contains("[LIFECYCLE] Ending without a display: saved the usage ledger, the writing configuration "
                             "and the learning store\n"))
        << log.toStdString();
    for (const char* crash : {"free(): ", "Segmentation", "AddressSanitizer", "runtime error", "Timers cannot be stopped"})
        EXPECT_FALSE(log.contains(crash)) << crash << "\n" << log.toStdString();
    // The stores were written: the settings and the writing configuration are on disk, and the
    // learning store was closed, its write-ahead log folded back into the file.
    EXPECT_TRUE(QFileInfo::exists(home.filePath("config/QuillBolt/defaults.json")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("data/QuillBolt/WritingStyles/writing-config.json")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("data/QuillBolt/Learning/learning.sqlite")));
    EXPECT_FALSE(QFileInfo::exists(learningLog));
}

} // namespace
