// The one-program guard over its real socket: this process is the running program; launches come
// from a thread of this process or from a child process. What is pinned: a flood of connections
// from one process neither uses up the program's descriptors nor keeps a launch out; a server that
// stopped listening is noticed and listens again; a launch is acted on at most once, and not at all
// once it stopped waiting.
#include "QuillBolt/app/SingleInstance.h"

#include "Base/log/Logger.h"
#include "support/ChildProcessMain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qb::app {
namespace {

using Outcome = SingleInstance::Claim::Outcome;

// Runs this thread's event loop until `condition` holds or `ms` pass.
bool spinUntil(const std::function<bool()>& condition, int ms = 60000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Child: opens QB_FLOOD_COUNT connections to QB_FLOOD_SOCKET and holds them; prints "held N". On
// the line "count" it prints "open K", the connections the program has not closed.
QB_TEST_CHILD_MAIN(floodLaunchSocket)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const std::string path = std::getenv("QB_FLOOD_SOCKET");
    const int count = std::atoi(std::getenv("QB_FLOOD_COUNT"));
    std::vector<int> held;
    for (int i = 0; i < count; ++i)
        if (const int fd = connectTo(path); fd >= 0)
            held.push_back(fd);
    std::cout << "held " << held.size() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "count")
            continue;
        int open = 0;
        for (int fd : held) {
            char byte = 0;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            open += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        std::cout << "open " << open << std::endl;
    }
    return 0;
}

// This process as the running program, with the launches it acted on.
struct RunningProgram {
    RunningProgram()
    {
        paths = SingleInstance::pathsFor(runtime.path(), runtime.filePath("data"));
        SingleInstance::Claim claim = SingleInstance::claim(paths, {});
        EXPECT_EQ(claim.outcome, Outcome::run);
        instance = std::move(claim.instance);
        EXPECT_TRUE(instance->listen([this](const QStringList& arguments) { acted << arguments; }));
    }
    // A launch from a thread, with this thread's event loop running meanwhile.
    Outcome launch(const QStringList& arguments, const SingleInstance::Waits& waits)
    {
        std::atomic<bool> done = false;
        Outcome outcome = Outcome::run;
        std::thread launcher([&] {
            outcome = SingleInstance::claim(paths, arguments, waits).outcome;
            done = true;
        });
        spinUntil([&] { return done.load(); }, waits.totalMs + 30000);
        launcher.join();
        return outcome;
    }

    QTemporaryDir runtime;
    SingleInstance::Paths paths;
    std::unique_ptr<SingleInstance> instance;
    QList<QStringList> acted;
};

// Lowers this process's descriptor limit until the object goes.
struct DescriptorLimit {
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    rlimit saved{};
};

std::mutex g_logLock;
QStringList g_logLines;
void recordLogLine(const QByteArray& utf8)
{
    std::lock_guard lock(g_logLock);
    g_logLines.append(QString::fromUtf8(utf8));
}
int logLinesContaining(const QString& text)
{
    std::lock_guard lock(g_logLock);
    return int(g_logLines.filter(text).size());
}

// The timers running under `object`: a program that listens is woken by changes only.
int activeTimers(const QObject& object)
{
    int active = 0;
    for (const QTimer* timer : object.findChildren<QTimer*>())
        active += timer->isActive();
    return active;
}

TEST(SingleInstance, AFloodOfConnectionsFromOneProcessKeepsNeitherDescriptorsNorLaunches)
{
    RunningProgram program;
    // Far fewer descriptors than the flood has connections: the program must not take them all.
    const DescriptorLimit limit(256);
    QProcess flood;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(test::kChildMainVariable), "floodLaunchSocket");
    env.insert("QB_FLOOD_SOCKET", program.paths.socket);
    env.insert("QB_FLOOD_COUNT", "1000");
    flood.setProcessEnvironment(env);
    flood.start(QCoreApplication::applicationFilePath(), {});
    const auto stop = qScopeGuard([&flood] {
        flood.kill();
        flood.waitForFinished();
    });
    QByteArray out;
    ASSERT_TRUE(spinUntil([&] { return (out += flood.readAllStandardOutput()).contains('\n'); })) << out.toStdString();
    ASSERT_TRUE(out.startsWith("held ")) << out.toStdString();

    // A launch from another process still reaches the program, which still listens.
    EXPECT_EQ(program.launch({"--open-settings"}, {5000, 20000, 50}), Outcome::handedOver);
    EXPECT_EQ(program.acted, QList<QStringList>{{"--open-settings"}});
    EXPECT_TRUE(program.instance->isListening());

    // The flooding process holds no more than its share of the program's connections.
    out.clear();
    flood.write("count\n");
    ASSERT_TRUE(spinUntil([&] { return (out += flood.readAllStandardOutput()).contains('\n'); })) << out.toStdString();
    EXPECT_LE(out.mid(5).trimmed().toInt(), SingleInstance::maxConnectionsPerPeer) << out.toStdString();
}

TEST(SingleInstance, AServerThatStoppedListeningListensAgain)
{
    RunningProgram program;
    EXPECT_EQ(activeTimers(*program.instance), 0) << "a listening program wakes on a timer";
    base::Logger::setSinkForTesting(&recordLogLine);
    const auto restoreLog = qScopeGuard([] { base::Logger::setSinkForTesting(nullptr); });
    const QString stopped = QStringLiteral("The launch socket %1 stopped listening").arg(program.paths.socket);
    // A connection the program cannot accept for want of a descriptor: Qt closes the server and
    // removes its socket file.
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    {
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        const DescriptorLimit limit{rlim_t(lowestFree)};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", program.paths.socket.toLocal8Bit().constData());
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // One turn of the event loop at a time, and the limit is lifted as soon as Qt has given up
        // the server and removed its file: the program's reaction to that (a turn later) needs
        // descriptors, as do the sanitizers' own checks of it. Within one turn it may already
        // have noticed and listened again (the closed server freed a descriptor): its file is
        // then back, and the program said so.
        const QDeadlineTimer deadline(10000);
        const auto gaveUp = [&] { return !QFileInfo::exists(program.paths.socket) || logLinesContaining(stopped) > 0; };
        while (!gaveUp() && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        ASSERT_TRUE(gaveUp()) << "the server never stopped";
    }
    // Noticed as it happens (it may listen again before this thread looks).
    ASSERT_TRUE(spinUntil([&] { return logLinesContaining(stopped) > 0; }, 10000)) << "the server that stopped was not noticed";
    // With descriptors again, a launch reaches the program.
    EXPECT_EQ(program.launch({"quillbolt://learning-settings"}, {5000, 15000, 50}), Outcome::handedOver);
    EXPECT_EQ(program.acted, QList<QStringList>{{"quillbolt://learning-settings"}});
    EXPECT_TRUE(program.instance->isListening());
    EXPECT_EQ(activeTimers(*program.instance), 0) << "a program that listens again still wakes on a timer";
}

TEST(SingleInstance, ARuntimeFolderThatWentAwayIsSaidOnceRetriedQuietlyAndListenedInAgain)
{
    RunningProgram program;
    base::Logger::setSinkForTesting(&recordLogLine);
    const auto restoreLog = qScopeGuard([] { base::Logger::setSinkForTesting(nullptr); });
    const QString failed = QStringLiteral("Listening on %1 failed").arg(program.paths.socket);
    const QString again = QStringLiteral("Listening on %1 again").arg(program.paths.socket);

    // A logout takes the runtime folder, the socket's file with it.
    const QString folder = program.runtime.path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(spinUntil([&] { return logLinesContaining(failed) > 0; }, 10000));
    // More tries fail while the folder stays away: its parent changing, and the slow retry.
    const QString sibling = folder + QStringLiteral("-sibling");
    ASSERT_TRUE(QDir().mkpath(sibling));
    const auto removeSibling = qScopeGuard([&] { QDir(sibling).removeRecursively(); });
    spinUntil([] { return false; }, 2 * SingleInstance::relistenRetryMs + 500);
    EXPECT_EQ(logLinesContaining(failed), 1);
    EXPECT_FALSE(program.instance->isListening());

    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(spinUntil([&] { return logLinesContaining(again) > 0; }, 10000));
    EXPECT_TRUE(program.instance->isListening());
    EXPECT_EQ(logLinesContaining(failed), 1);
    EXPECT_EQ(logLinesContaining(again), 1);
    EXPECT_EQ(activeTimers(*program.instance), 0) << "a program that listens again still wakes on a timer";
}

// Attempts of launches that reach the program while its main thread is busy: each sends its
// request, and some have stopped waiting (closed their end) before the program reads them.
TEST(SingleInstance, ALaunchIsActedOnAtMostOnceAndNotAfterItStoppedWaiting)
{
    struct Attempt {
        const char* id;
        bool stoppedWaiting;
    };
    struct Case {
        const char* label;
        std::vector<Attempt> attempts;
        int actedOn;
    } cases[] = {
        {"retried twice, the last attempt waits", {{"a", true}, {"a", true}, {"a", false}}, 1},
        {"two attempts that both wait", {{"b", false}, {"b", false}}, 1},
        {"every attempt stopped waiting", {{"c", true}, {"c", true}}, 0},
        {"two launches", {{"d", false}, {"e", false}}, 2},
    };
    for (const Case& k : cases) {
        RunningProgram program;
        std::vector<std::unique_ptr<QLocalSocket>> waiting;
        for (const Attempt& attempt : k.attempts) {
            auto socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(program.paths.socket);
            ASSERT_TRUE(socket->waitForConnected(5000)) << k.label;
            socket->write(QByteArray(R"({"quillbolt-launch":["--open-settings"],"launch":")") + attempt.id + "\"}\n");
            ASSERT_TRUE(socket->waitForBytesWritten(5000)) << k.label;
            if (attempt.stoppedWaiting)
                socket->abort();
            else
                waiting.push_back(std::move(socket));
        }
        // Every attempt that waits is answered that its launch was taken over.
        for (auto& socket : waiting)
            EXPECT_TRUE(spinUntil([&] { return socket->canReadLine(); }, 10000)) << k.label;
        // A launch after them is read after them.
        EXPECT_EQ(program.launch({"last"}, {5000, 15000, 50}), Outcome::handedOver) << k.label;
        EXPECT_EQ(program.acted.size(), k.actedOn + 1) << k.label;
        for (auto& socket : waiting)
            EXPECT_EQ(socket->readLine(), "done\n") << k.label;
    }
}

// A launch that gives up (its answer never came within its waits while the program was busy) is
// not acted on when the program gets to its attempts later: it told its user that it failed.
TEST(SingleInstance, ALaunchThatGaveUpIsNotActedOnLater)
{
    RunningProgram program;
    // The main thread is busy for the whole of the launch.
    Outcome outcome = Outcome::run;
    std::thread([&] { outcome = SingleInstance::claim(program.paths, {"--open-settings"}, {200, 1000, 20}).outcome; })
        .join();
    EXPECT_EQ(outcome, Outcome::failed);
    EXPECT_EQ(program.launch({"later"}, {5000, 15000, 50}), Outcome::handedOver);
    EXPECT_EQ(program.acted, QList<QStringList>{{"later"}});
}

// The early claim of a start takes a free lock and nothing else: held by a running program, the
// lock stays that program's (no hand-over happens; the later full claim does that). Taken, it
// makes a program that listens like one of the full claim, and that later launches hand over to.
TEST(SingleInstance, TheEarlyClaimTakesOnlyAFreeLock)
{
    RunningProgram running;
    const SingleInstance::Paths paths = running.paths;
    EXPECT_EQ(SingleInstance::claimIfFree(paths), nullptr);
    EXPECT_TRUE(running.acted.isEmpty());
    running.instance.reset();

    std::unique_ptr<SingleInstance> early = SingleInstance::claimIfFree(paths);
    ASSERT_NE(early, nullptr);
    QList<QStringList> acted;
    ASSERT_TRUE(early->listen([&](const QStringList& arguments) { acted << arguments; }));
    EXPECT_EQ(SingleInstance::claimIfFree(paths), nullptr);
    std::atomic<bool> done = false;
    Outcome outcome = Outcome::run;
    std::thread launcher([&] {
        outcome = SingleInstance::claim(paths, {"--open-settings"}, {5000, 15000, 50}).outcome;
        done = true;
    });
    spinUntil([&] { return done.load(); });
    launcher.join();
    EXPECT_EQ(outcome, Outcome::handedOver);
    EXPECT_EQ(acted, QList<QStringList>{{"--open-settings"}});
}

} // namespace
} // namespace qb::app
