// "Relaunch Now": the copy that relaunches holds the program's lock and the learning store; it
// starts the real desktop program anew and quits a moment later, as the General tab's button has
// it do. The new program waits for the old copy to let go, then runs as the one program with the
// learning store open, instead of starting beside it and finding the store held for the session.
#include "AutoCompleteCore/learning/LearningStoreError.h"
#include "AutoCompleteCore/learning/OwnerLock.h"
#include "Base/runtime/QtMainLoop.h"
#include "QuillBolt/app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::app {
namespace {

// Sets environment variables for the test and puts the old values back afterwards.
class ScopedEnvironment {
public:
    void set(const char* name, const QString& value)
    {
        if (!m_saved.count(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
        qputenv(name, value.toLocal8Bit());
    }
    void unset(const char* name)
    {
        set(name, QString());
        qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

// Runs the event loop until `condition` holds or `ms` pass.
bool waitUntil(const std::function<bool()>& condition, int ms = 60000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// Whether another process holds the learning store (its owner lock).
bool storeHeldElsewhere(const QString& location)
{
    try {
        core::OwnerLock probe = core::OwnerLock::acquire(location);
        return false;
    } catch (const core::LearningStoreError& error) {
        return error.kind == core::LearningStoreError::Kind::storeHeldByAnotherProcess;
    }
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

// Every desktop program whose data folder is `dataHome` (read from the processes' environments).
std::vector<pid_t> programsUsing(const QString& dataHome)
{
    std::vector<pid_t> found;
    const QByteArray marker = "XDG_DATA_HOME=" + dataHome.toLocal8Bit();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isNumber = false;
        const pid_t pid = entry.toInt(&isNumber);
        if (!isNumber || pid == ::getpid())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker)
            && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath()
                   == QFileInfo(QStringLiteral(QB_DESKTOP_PROGRAM)).canonicalFilePath())
            found.push_back(pid);
    }
    return found;
}

// The process id of the program listening on `socketPath`; none when nobody listens.
std::optional<pid_t> listener(const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(1000))
        return std::nullopt;
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    socket.abort();
    return credentials.pid;
}

TEST(DesktopProgramRelaunchTest, TheNewProgramWaitsForTheOldOneAndGetsTheLearningStore)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath("config/QuillBolt");
    QDir(home.path()).mkpath("data/QuillBolt/Learning");
    {
        QFile defaults(home.filePath("config/QuillBolt/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(QJsonDocument(QJsonObject{{"quillbolt.hasCompletedOnboarding", true}}).toJson());
    }
    // The new program gets this process's environment: the fresh home, and the offscreen
    // platform the widget tests run on.
    ScopedEnvironment env;
    env.set("HOME", home.path());
    env.set("XDG_CONFIG_HOME", home.filePath("config"));
    env.set("XDG_DATA_HOME", home.filePath("data"));
    env.set("XDG_RUNTIME_DIR", home.path());
    env.set("QT_QPA_PLATFORM", "offscreen");
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    // Whatever happens below, no program started here outlives the test.
    const auto stopPrograms = qScopeGuard([&home] {
        for (const pid_t pid : programsUsing(home.filePath("data")))
            ::kill(pid, SIGKILL);
    });
    const SingleInstance::Paths paths = SingleInstance::pathsFor(home.path(), home.filePath("data/QuillBolt"));
    const QString store = home.filePath("data/QuillBolt/Learning/learning.sqlite");

    // This process is the running copy: the program's lock, listening, and the learning store.
    SingleInstance::Claim claim = SingleInstance::claim(paths, {});
    ASSERT_EQ(claim.outcome, SingleInstance::Claim::Outcome::run);
    std::unique_ptr<SingleInstance> old = std::move(claim.instance);
    ASSERT_TRUE(old->listen([](const QStringList&) {}));
    std::optional<core::OwnerLock> heldStore(core::OwnerLock::acquire(store));

    base::QtMainLoop loop;
    bool quit = false;
    relaunchProgram(*old, QStringLiteral(QB_DESKTOP_PROGRAM), loop, [&quit] { quit = true; });
    EXPECT_FALSE(old->isListening());
    ASSERT_TRUE(waitUntil([&quit] { return quit; }, 10000));

    // The old copy takes its time to end (its model stops, its stores are written): meanwhile the
    // new program neither runs nor hands its launch back to it.
    QElapsedTimer ending;
    ending.start();
    waitUntil([&ending] { return ending.elapsed() > 2000; });
    EXPECT_FALSE(listener(paths.socket)) << "the new program started while the old copy still ran";

    heldStore.reset();
    old.reset();

    // The new program takes over: it listens as the one program and holds the learning store.
    std::optional<pid_t> program;
    ASSERT_TRUE(waitUntil([&] { return (program = listener(paths.socket)).has_value(); }))
        << "the relaunched program did not come up";
    EXPECT_TRUE(waitUntil([&] { return storeHeldElsewhere(store); })) << "the relaunched program has no learning store";

    // A launch now reaches it.
    EXPECT_EQ(SingleInstance::claim(paths, {}).outcome, SingleInstance::Claim::Outcome::handedOver);

    ASSERT_EQ(::kill(*program, SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return ended(*program); }))
        << "the relaunched program did not quit";
}

} // namespace
} // namespace qb::app
