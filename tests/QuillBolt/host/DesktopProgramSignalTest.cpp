// The desktop program started under a virtual X server in a fresh home quits on SIGTERM through
// its normal termination path: exit status 0, settings and writing configuration on disk, also
// when its stored files are FIFOs or endless devices. With a session bus (the
// accessibility bus starts on it) and a model chosen in the settings, the real engine comes up
// over the X11 desktop and loads the model before the program is told to quit; a model whose load
// ends the process is not loaded again at the next start.
#include "Base/io/Resources.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A fresh home for the program: its folders, and the environment that points it there.
struct ProgramHome {
    QTemporaryDir home;
    QString pidFile = home.filePath("pid");

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("GGML_NO_BACKTRACE", "1");
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("AT_SPI_BUS_ADDRESS");
        return env;
    }
    // Starts the program under a virtual X server (with a session bus when asked); the shell
    // records the program's own process id, then becomes the program.
    void start(QProcess& process, bool withBus) const
    {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral(QB_WITH_PRIVATE_DISPLAY)};
        if (withBus)
            arguments << "dbus-run-session" << "--";
        arguments << "sh" << "-c" << "echo $$ > \"$0\"; exec \"$1\"" << pidFile << QStringLiteral(QB_DESKTOP_PROGRAM);
        process.start("bash", arguments);
    }
    pid_t programPid() const
    {
        QFile pid(pidFile);
        return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toInt() : 0;
    }
};

// Stored files that are not files do not hold the start up: a FIFO in place of every stored file
// (opening one for reading would wait for a writer for ever) and a usage ledger linked to /dev/zero
// (endless) are refused without being read; the settings and the writing configuration are set
// aside, and the program comes up, quits on SIGTERM through its normal path and writes them anew.
// Makes `model` the chosen model and records it as verified, as an earlier run would have.
void chooseVerifiedModel(const ProgramHome& h, const QString& model, bool suggestionsOn = true)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(model).constData(), &st), 0);
    const QJsonObject stamp{{"path", QFileInfo(model).canonicalFilePath()},
                            {"size", qint64(st.st_size)},
                            {"modifiedNs", qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec)}};
    QFile memory(h.home.filePath("cache/QuillBolt/verified-models.json"));
    ASSERT_TRUE(memory.open(QIODevice::WriteOnly));
    memory.write(QJsonDocument(QJsonObject{{"files", QJsonArray{stamp}}}).toJson());
    memory.close();
    QFile defaults(h.home.filePath("config/QuillBolt/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(QJsonDocument(QJsonObject{{"quillbolt.modelPath", model}, {"quillbolt.isEnabled", suggestionsOn}}).toJson());
    defaults.close();
}

// The value of `name` in the environment of process `pid`.
QByteArray environmentOf(pid_t pid, const QByteArray& name)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& entry : file.readAll().split('\0'))
        if (entry.startsWith(name + '='))
            return entry.mid(name.size() + 1);
    return {};
}

TEST(DesktopProgramSignalTest, StoredFilesThatAreNotFilesNeitherBlockNorEndTheStart)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "Xvfb is missing (scripts/bootstrap installs it)";
    ProgramHome h;
    ASSERT_TRUE(QDir(h.home.path()).mkpath("config/QuillBolt"));
    ASSERT_TRUE(QDir(h.home.path()).mkpath("data/QuillBolt/WritingStyles"));
    ASSERT_TRUE(QDir(h.home.path()).mkpath("data/QuillBolt/Insights"));
    ASSERT_TRUE(QDir(h.home.path()).mkpath("data/QuillBolt/Learning"));
    ASSERT_TRUE(QDir(h.home.path()).mkpath("cache/QuillBolt"));
    for (const char* fifo : {"config/QuillBolt/defaults.json", "data/QuillBolt/WritingStyles/writing-config.json",
                             "data/QuillBolt/Learning/learning.sqlite", "data/QuillBolt/model-load-in-progress",
                             "cache/QuillBolt/verified-models.json"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(h.home.filePath(fifo)).constData(), 0600), 0) << fifo;
    ASSERT_TRUE(QFile::link("/dev/zero", h.home.filePath("data/QuillBolt/Insights/usage.json")));

    QProcess process;
    h.start(process, true);
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray log;
    const bool up = waitForLine(process, "[PRESSURE] Memory-pressure monitoring started", log, QDeadlineTimer(60000));
    if (!up) {
        process.kill();
        process.waitForFinished();
        FAIL() << "the program did not come up:\n" << (log + process.readAll()).toStdString();
    }
    const pid_t programPid = h.programPid();
    ASSERT_GT(programPid, 0);
    // Its start ran to its end: only then does it take later launches, and a later launch on its
    // display is handed over to it (its loop turns, nothing holds it).
    QProcess later;
    QProcessEnvironment laterEnv = h.environment();
    laterEnv.insert("DISPLAY", QString::fromLocal8Bit(environmentOf(programPid, "DISPLAY")));
    later.setProcessEnvironment(laterEnv);
    later.setProcessChannelMode(QProcess::MergedChannels);
    later.start(QStringLiteral(QB_DESKTOP_PROGRAM), {});
    ASSERT_TRUE(later.waitForFinished(60000)) << "the later launch was not taken";
    const QByteArray laterLog = later.readAll();
    EXPECT_EQ(later.exitCode(), 0) << laterLog.toStdString();
    EXPECT_TRUE(laterLog.contains("it took over this launch")) << laterLog.toStdString();
    EXPECT_EQ(process.state(), QProcess::Running) << "the start ended the program";
    ASSERT_EQ(::kill(programPid, SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    log += process.readAll();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << log.toStdString();

    // Each was set aside, unread, and a real file written in its place.
    for (const char* stored : {"config/QuillBolt/defaults.json", "data/QuillBolt/WritingStyles/writing-config.json"}) {
        const QFileInfo backup(h.home.filePath(QString::fromLatin1(stored) + ".bak"));
        EXPECT_TRUE(backup.exists() && !backup.isFile()) << stored << " was not set aside";
        EXPECT_TRUE(QFileInfo(h.home.filePath(stored)).isFile()) << stored << " was not written anew\n" << log.toStdString();
    }
    EXPECT_TRUE(QFileInfo(h.home.filePath("data/QuillBolt/Insights/usage.json.bak")).isSymLink());
}

// A start where the settings say no model will be used loads none early: suggestions turned
// off, or a chosen file the engine refuses by its name. Each comes up without loading a model and
// quits cleanly.
TEST(DesktopProgramSignalTest, NoModelIsLoadedEarlyWhereTheSettingsUseNone)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "Xvfb is missing (scripts/bootstrap installs it)";
    const auto bundled = qb::base::findResource(qb::base::kBundledModelResource);
    ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";
    const struct {
        const char* name;
        const char* file;
        bool suggestionsOn;
    } cases[] = {
        {"suggestions turned off", "stories260K-chat.gguf", false},
        {"a file the engine refuses by its name", "stories260K.gguf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome h;
        for (const char* folder : {"models", "config/QuillBolt", "cache/QuillBolt"})
            ASSERT_TRUE(QDir(h.home.path()).mkpath(folder));
        const QString model = h.home.filePath(QStringLiteral("models/") + QLatin1String(c.file));
        ASSERT_TRUE(QFile::copy(*bundled, model));
        ASSERT_NO_FATAL_FAILURE(chooseVerifiedModel(h, model, c.suggestionsOn));

        QProcess process;
        h.start(process, true);
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray log;
        const bool up = waitForLine(process, "[PRESSURE] Memory-pressure monitoring started", log, QDeadlineTimer(60000));
        if (!up) {
            process.kill();
            process.waitForFinished();
            FAIL() << "the program did not come up:\n" << (log + process.readAll()).toStdString();
        }
        ASSERT_EQ(::kill(h.programPid(), SIGTERM), 0);
        ASSERT_TRUE(process.waitForFinished(60000));
        log += process.readAll();
        EXPECT_EQ(process.exitCode(), 0) << log.toStdString();
        EXPECT_FALSE(log.contains("[LOAD] Early load")) << log.toStdString();
        EXPECT_FALSE(log.contains("[LLM] Model loaded")) << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(h.home.filePath("data/QuillBolt/model-load-in-progress.early")));
    }
}

// A model whose load aborts the process (a zero layer count, in a file the memory of verified
// models vouches for, so no check stands in the way) ends the first start. The second start says
// why it does not load that model, runs without it, and quits cleanly; the model is no longer
// vouched for, so choosing it again sends it through the helper check.
TEST(DesktopProgramSignalTest, AModelWhoseLoadEndedTheProgramIsNotLoadedAtTheNextStart)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "Xvfb is missing (scripts/bootstrap installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable("dbus-run-session").isEmpty()) << "dbus-run-session is missing";
    const auto bundled = qb::base::findResource(qb::base::kBundledModelResource);
    ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";
    ProgramHome h;
    ASSERT_TRUE(QDir(h.home.path()).mkpath("models"));
    ASSERT_TRUE(QDir(h.home.path()).mkpath("config/QuillBolt"));
    ASSERT_TRUE(QDir(h.home.path()).mkpath("cache/QuillBolt"));
    QFile source(*bundled);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    const QByteArray key = "llama.block_count";
    const qsizetype at = bytes.indexOf(key);
    ASSERT_GT(at, 0);
    const qsizetype value = at + key.size() + 4; // after the key, its type (uint32)
    ASSERT_EQ(bytes[at + key.size()], char(4));
    std::memset(bytes.data() + value, 0, 4);
    const QString model = h.home.filePath("models/stories260K-chat.gguf");
    QFile out(model);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
    out.close();
    ASSERT_NO_FATAL_FAILURE(chooseVerifiedModel(h, model));

    {
        QProcess first;
        h.start(first, true);
        ASSERT_TRUE(first.waitForStarted(10000));
        ASSERT_TRUE(first.waitForFinished(180000));
        const QByteArray log = first.readAll();
        EXPECT_NE(first.exitCode(), 0) << log.toStdString();
        EXPECT_TRUE(log.contains("n_layer")) << log.toStdString();
    }

    QProcess second;
    h.start(second, true);
    ASSERT_TRUE(second.waitForStarted(10000));
    QByteArray log;
    const bool up = waitForLine(second, "[PRESSURE] Memory-pressure monitoring started", log, QDeadlineTimer(180000));
    if (!up) {
        second.kill();
        second.waitForFinished();
        FAIL() << "the second start did not come up:\n" << (log + second.readAll()).toStdString();
    }
    EXPECT_TRUE(log.contains("[MODEL] The last run ended while loading")) << log.toStdString();
    EXPECT_TRUE(log.contains("[MODEL] Not loading")) << log.toStdString();
    ASSERT_EQ(::kill(h.programPid(), SIGTERM), 0);
    ASSERT_TRUE(second.waitForFinished(60000));
    log += second.readAll();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(log.contains("[LLM] Model loaded")) << log.toStdString();
    QFile memory(h.home.filePath("cache/QuillBolt/verified-models.json"));
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(memory.readAll()).object().value("files").toArray().isEmpty());
}

// A chosen model the memory of verified models vouches for starts loading before the program is
// composed; the engine's model service takes that load (model, context and vocabulary caches)
// instead of loading again, and the note of the early load is gone once it has ended. The start
// logs the hardware line once, though both loads derive the model's configuration.
TEST(DesktopProgramSignalTest, AVerifiedChosenModelLoadsFirstAndTheEngineTakesThatLoad)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "Xvfb is missing (scripts/bootstrap installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable("dbus-run-session").isEmpty()) << "dbus-run-session is missing";
    const auto bundled = qb::base::findResource(qb::base::kBundledModelResource);
    ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";
    ProgramHome h;
    for (const char* folder : {"models", "config/QuillBolt", "cache/QuillBolt"})
        ASSERT_TRUE(QDir(h.home.path()).mkpath(folder));
    const QString model = h.home.filePath("models/stories260K-chat.gguf");
    ASSERT_TRUE(QFile::copy(*bundled, model));
    ASSERT_NO_FATAL_FAILURE(chooseVerifiedModel(h, model));

    QProcess process;
    h.start(process, true);
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray log;
    const bool loaded = waitForLine(process, "[LLM] Model loaded successfully", log, QDeadlineTimer(180000));
    if (!loaded) {
        process.kill();
        process.waitForFinished();
        FAIL() << "the model did not load:\n" << (log + process.readAll()).toStdString();
    }
    EXPECT_TRUE(log.contains("(model and context from the early load)")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(h.home.filePath("data/QuillBolt/model-load-in-progress.early")));
    ASSERT_EQ(::kill(h.programPid(), SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    log += process.readAll();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(h.home.filePath("data/QuillBolt/model-load-in-progress")));
    EXPECT_EQ(log.count("[HW] "), 1) << log.toStdString();
}

TEST(DesktopProgramSignalTest, SigtermQuitsCleanlyWithTheStoresFlushed)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "Xvfb is missing (scripts/bootstrap installs it)";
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
    // The shell records the program's own process id, then becomes the program. A session bus of
    // its own, as every desktop session has: without one, libdbus forks a launcher from the
    // program's threads, which a sanitizer build can deadlock on (its allocator's lock copied held).
    process.start("bash", {QStringLiteral(QB_WITH_PRIVATE_DISPLAY), "dbus-run-session", "--", "sh", "-c", "echo $$ > \"$0\"; exec \"$1\"", pidFile,
                           QStringLiteral(QB_DESKTOP_PROGRAM)});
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
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "Xvfb is missing (scripts/bootstrap installs it)";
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
    process.start("bash", {QStringLiteral(QB_WITH_PRIVATE_DISPLAY), "dbus-run-session", "--", "sh", "-c", "echo $$ > \"$0\"; exec \"$1\"", pidFile,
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
    // The accessibility bus, asked for before the toolkit was built, was there for the engine.
    EXPECT_TRUE(log.contains("[AX] Accessibility permission granted")) << log.toStdString();
}

} // namespace
