// The desktop program started under a virtual X server in a fresh home quits on SIGTERM through
// its normal termination path: exit status 0, settings and writing configuration on disk. With a
// session bus (the accessibility bus starts on it) and a model chosen in the settings, the real
// engine comes up over the X11 desktop and loads the model before the program is told to quit.
#include "Base/io/Resources.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Reads the program's log until `marker` appears or the deadline passes.
bool waitForLine(QProcess& process, const QByteArray& marker, QByteArray& seen, QDeadlineTimer deadline)
{
    while (!seen.contains(marker)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        seen += process.readAll();
    }
    return true;
}

TEST(DesktopProgramSignalTest, SigtermQuitsCleanlyWithTheStoresFlushed)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("xvfb-run").isEmpty()) << "xvfb-run is missing (scripts/bootstrap installs it)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString pidFile = home.filePath("pid");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The shell records the program's own process id, then becomes the program.
    process.start("xvfb-run", {"-a", "sh", "-c", "echo $$ > \"$0\"; exec \"$1\"", pidFile, QStringLiteral(QB_DESKTOP_PROGRAM)});
    ASSERT_TRUE(process.waitForStarted(10000));

    QByteArray log;
    const bool up = waitForLine(process, "[PRESSURE] Memory-pressure monitoring started", log, QDeadlineTimer(60000));
    if (!up) {
        process.kill();
        process.waitForFinished();
        FAIL() << "the program did not come up:\n" << (log + process.readAll()).toStdString();
    }
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t programPid = pid.readAll().trimmed().toInt();
    ASSERT_GT(programPid, 0);
    ASSERT_EQ(::kill(programPid, SIGTERM), 0);

    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << (log + process.readAll()).toStdString();

    QFile defaults(home.filePath("config/QuillBolt/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(defaults.readAll()).object().contains("quillbolt.inputFieldPolicy"));
    // The first writing configuration is saved 5 s after start unless the program flushes it on
    // its way out.
    QFile styles(home.filePath("data/QuillBolt/WritingStyles/writing-config.json"));
    ASSERT_TRUE(styles.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(styles.readAll()).isObject());
}

TEST(DesktopProgramSignalTest, WithTheBundledModelChosenTheEngineLoadsItAndSigtermStillQuitsCleanly)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("xvfb-run").isEmpty()) << "xvfb-run is missing (scripts/bootstrap installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable("dbus-run-session").isEmpty()) << "dbus-run-session is missing";
    const auto bundled = qb::base::findResource(qb::base::kBundledModelResource);
    ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString pidFile = home.filePath("pid");
    // The host takes only models whose file name says they follow a chat template.
    ASSERT_TRUE(QDir(home.path()).mkpath("models"));
    const QString model = home.filePath("models/stories260K-chat.gguf");
    ASSERT_TRUE(QFile::copy(*bundled, model));
    ASSERT_TRUE(QDir(home.path()).mkpath("config/QuillBolt"));
    QFile defaults(home.filePath("config/QuillBolt/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(QJsonDocument(QJsonObject{{"quillbolt.modelPath", model}}).toJson());
    defaults.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("AT_SPI_BUS_ADDRESS");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("xvfb-run", {"-a", "dbus-run-session", "--", "sh", "-c", "echo $$ > \"$0\"; exec \"$1\"", pidFile,
                               QStringLiteral(QB_DESKTOP_PROGRAM)});
    ASSERT_TRUE(process.waitForStarted(10000));

    QByteArray log;
    // Generous: the accessibility bus starts on demand and the model loads on a busy machine.
    const bool loaded = waitForLine(process, "[LLM] Model loaded successfully", log, QDeadlineTimer(180000));
    if (!loaded) {
        process.kill();
        process.waitForFinished();
        FAIL() << "the model did not load:\n" << (log + process.readAll()).toStdString();
    }
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t programPid = pid.readAll().trimmed().toInt();
    ASSERT_GT(programPid, 0);
    EXPECT_EQ(process.state(), QProcess::Running);
    ASSERT_EQ(::kill(programPid, SIGTERM), 0);

    ASSERT_TRUE(process.waitForFinished(60000));
    log += process.readAll();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(log.contains("[LIFECYCLE] No engine")) << log.toStdString();
}

} // namespace
