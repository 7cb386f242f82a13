#include "Base/runtime/ChildProcess.h"

#include "Base/io/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qb::base {

namespace {

using Clock = std::chrono::steady_clock;

using Fd = io::UniqueFd;

// A pidfd becomes readable when the process ends, so the wait needs neither a signal handler nor
// polling. Kernels before 5.3 have none; the run then waits for the end of the child's output.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

void appendTail(QByteArray& into, const char* data, ssize_t n)
{
    into.append(data, qsizetype(n));
    if (into.size() > kOutputTail)
        into.remove(0, into.size() - kOutputTail);
}

int waitForPid(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

ChildProcessResult finished(ChildProcessResult result, int status)
{
    if (WIFSIGNALED(status)) {
        result.outcome = ChildProcessResult::Outcome::signalled;
        result.signal = WTERMSIG(status);
    } else {
        result.outcome = ChildProcessResult::Outcome::exited;
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

} // namespace

QString ChildProcessResult::describe() const
{
    switch (outcome) {
    case Outcome::exited:
        return QStringLiteral("exit code %1").arg(exitCode);
    case Outcome::signalled:
        return QStringLiteral("signal %1 (%2)").arg(signal).arg(QString::fromLocal8Bit(::strsignal(signal)));
    case Outcome::timedOut:
        return QStringLiteral("no answer within the time limit");
    case Outcome::failedToStart:
        return QStringLiteral("could not start: %1").arg(QString::fromLocal8Bit(::strerror(startError)));
    }
    return {};
}

int spawnWithDefaultSignals(pid_t& pid, char* const argv[], char* const envp[],
                            const posix_spawn_file_actions_t& actions, bool newSession)
{
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                               (newSession ? POSIX_SPAWN_SETSID : 0)));
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp);
    ::posix_spawnattr_destroy(&attributes);
    return error;
}

ChildProcessResult runChildProcess(const QString& program, const QStringList& arguments,
                                   std::chrono::milliseconds timeLimit, const QStringList& extraEnvironment)
{
    ChildProcessResult result;
    const auto deadline = Clock::now() + timeLimit;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    // Non-blocking, so a grandchild that inherited the pipe can never hold up the final drain.
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    // Everything the child needs is built before the spawn: nothing allocates between the
    // spawn and the exec.
    std::vector<QByteArray> storage;
    storage.reserve(std::size_t(arguments.size() + extraEnvironment.size()) + 1);
    std::vector<char*> argv;
    storage.push_back(program.toLocal8Bit());
    argv.push_back(storage.back().data());
    for (const QString& a : arguments) {
        storage.push_back(a.toLocal8Bit());
        argv.push_back(storage.back().data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        envp.push_back(*e);
    for (const QString& e : extraEnvironment) {
        storage.push_back(e.toLocal8Bit());
        envp.push_back(storage.back().data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    pid_t pid = -1;
    const int spawnError = spawnWithDefaultSignals(pid, argv.data(), envp.data(), actions, false);
    ::posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset(); // the child holds the only write end now: end of output means it is gone
    if (spawnError != 0) {
        result.startError = spawnError;
        return result;
    }

    Fd pidFd(openPidFd(pid));
    bool outputOpen = true;
    bool ended = false;
    char buffer[4096];
    while (!ended) {
        pollfd fds[2];
        nfds_t count = 0;
        if (outputOpen)
            fds[count++] = {readEnd.get(), POLLIN, 0};
        if (pidFd.get() >= 0)
            fds[count++] = {pidFd.get(), POLLIN, 0};
        if (count == 0) {
            // No pidfd and the output is closed: the child is ending, or it closed its standard
            // error and runs on. Checked every 10 ms until the deadline.
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (remainingMs(deadline) == 0) {
                    ::kill(pid, SIGKILL);
                    waitForPid(pid);
                    result.outcome = ChildProcessResult::Outcome::timedOut;
                    return result;
                }
                ::poll(nullptr, 0, 10);
            }
            return finished(std::move(result), status);
        }
        const int ready = ::poll(fds, count, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // Deadline (or a poll failure, treated alike): the child is stopped for good.
            ::kill(pid, SIGKILL);
            waitForPid(pid);
            result.outcome = ChildProcessResult::Outcome::timedOut;
            return result;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == readEnd.get()) {
                const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
                if (n > 0)
                    appendTail(result.errorOutput, buffer, n);
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    outputOpen = false;
            } else {
                ended = true;
            }
        }
    }
    // Whatever the child wrote before it ended is still in the pipe.
    for (ssize_t n; outputOpen && (n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;)
        appendTail(result.errorOutput, buffer, n);

    return finished(std::move(result), waitForPid(pid));
}

} // namespace qb::base
