#pragma once
// Runs a program as a short-lived child process with a time limit and reports how it ended.
//
// The child is started with posix_spawn (a vfork-style start that is safe from a threaded
// process: no copy of the parent's threads or locks runs in the child). Its standard input and
// output are /dev/null; its standard error is collected (the last `kOutputTail` bytes) so a caller
// can log why it failed. A child still running at the deadline is killed with SIGKILL and reaped.
//
// Any thread; blocks the caller until the child has ended or was killed. Never throws.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

#include <spawn.h>

namespace qb::base {

struct ChildProcessResult {
    enum class Outcome {
        exited,        // ended on its own; exitCode holds its status
        signalled,     // ended by a signal (abort, segmentation fault ...); signal holds it
        timedOut,      // still running at the deadline; it was killed
        failedToStart, // could not be started; startError holds the errno
    };
    Outcome outcome = Outcome::failedToStart;
    int exitCode = 0;
    int signal = 0;
    int startError = 0;
    QByteArray errorOutput; // the tail of its standard error

    // One short line for logs: "exit code 3", "signal 6 (Aborted)", "no answer within 30 s", ...
    QString describe() const;
};

inline constexpr qsizetype kOutputTail = 4096;

// `extraEnvironment` entries ("NAME=value") are added to the parent's environment.
ChildProcessResult runChildProcess(const QString& program, const QStringList& arguments,
                                   std::chrono::milliseconds timeLimit, const QStringList& extraEnvironment = {});

// Starts argv[0] as posix_spawn does, with default signal handling and no blocked signals whatever
// this process's threads have set up, and in a session of its own when `newSession`; `actions` say
// what its descriptors are. Returns posix_spawn's error (0 once started).
int spawnWithDefaultSignals(pid_t& pid, char* const argv[], char* const envp[],
                            const posix_spawn_file_actions_t& actions, bool newSession);

} // namespace qb::base
