#pragma once
// Child processes of the side-by-side benchmark: spawned with their output on one pipe, timed from
// the spawn, their CPU time read; and the page-cache handling of the model file.
#include "../BenchSupport.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qb::bench::sidebyside {

// One child process with its standard output and error on one pipe, timed from its spawn.
class Child {
public:
    struct Line {
        double ms; // since the spawn
        std::string text;
    };

    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (!overrides.count(entry.substr(0, entry.find('='))))
                env.push_back(entry);
        }
        for (const auto& [name, value] : overrides)
            env.push_back(name + "=" + value);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_start = nowMs();
        m_startWallMs = double(QDateTime::currentMSecsSinceEpoch());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~Child()
    {
        stop();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool started() const { return m_pid > 0; }
    // CPU time the child has used so far (all its threads and the children it reaped), in ms, from
    // its /proc stat; none once it is reaped. A child that has exited but is not yet reaped still
    // tells its whole time.
    std::optional<double> cpuMsNow() const
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (m_pid <= 0 || !f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray stat = f.readAll();
        // The fields after the command name, which may hold spaces: state is field 3, utime 14.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 15)
            return std::nullopt;
        double ticks = 0;
        for (int i : {11, 12, 13, 14}) // utime, stime, cutime, cstime
            ticks += fields[i].toDouble();
        return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }
    // The CPU time of the whole run once waitForExit reaped it (its threads and reaped children).
    std::optional<double> cpuMsAtExit() const { return m_cpuMsAtExit; }
    // A field of the child's /proc status in MiB ("VmRSS", "RssAnon"); none once it is gone.
    std::optional<double> statusMiB(const char* field) const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(m_pid));
        if (m_pid <= 0 || !f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray name = QByteArray(field) + ':';
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(name))
                return line.mid(name.size()).simplified().split(' ').value(0).toDouble() / 1024.0;
        return std::nullopt;
    }

    // Reads until a line containing `marker` arrives (its time since the spawn) or the output ends
    // or `timeoutMs` passes (none).
    std::optional<double> waitForLine(const std::string& marker, double timeoutMs)
    {
        for (std::size_t i = m_scanned; i < m_lines.size(); ++i)
            if (m_lines[i].text.find(marker) != std::string::npos) {
                m_scanned = i + 1;
                return m_lines[i].ms;
            }
        m_scanned = m_lines.size();
        const double deadline = nowMs() + timeoutMs;
        while (m_fd >= 0 && nowMs() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::max(1.0, deadline - nowMs()))) <= 0)
                continue;
            char buffer[8192];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(m_fd);
                m_fd = -1;
                break;
            }
            const double at = nowMs() - m_start;
            m_partial.append(buffer, std::size_t(n));
            std::size_t end;
            while ((end = m_partial.find('\n')) != std::string::npos) {
                m_lines.push_back({at, m_partial.substr(0, end)});
                m_partial.erase(0, end + 1);
            }
            for (std::size_t i = m_scanned; i < m_lines.size(); ++i)
                if (m_lines[i].text.find(marker) != std::string::npos) {
                    m_scanned = i + 1;
                    return m_lines[i].ms;
                }
            m_scanned = m_lines.size();
        }
        return std::nullopt;
    }
    // Reads to the end of the output and reaps the child: its exit time since the spawn, none
    // when it failed (a signal, or an exit status above `lastSuccessStatus`) or took longer than
    // `timeoutMs`.
    std::optional<double> waitForExit(double timeoutMs, int lastSuccessStatus = 0)
    {
        waitForLine(std::string(1, '\0'), timeoutMs);
        int status = 0;
        rusage usage{};
        if (m_pid <= 0 || ::wait4(m_pid, &status, 0, &usage) != m_pid)
            return std::nullopt;
        const double at = nowMs() - m_start;
        m_cpuMsAtExit = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
                        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
        m_pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) > lastSuccessStatus)
            return std::nullopt;
        return at;
    }
    // Ends the child's process group (SIGTERM, then SIGKILL after five seconds) and reaps it.
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        const double deadline = nowMs() + 5000;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (nowMs() > deadline) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            if (m_fd >= 0)
                waitForLine(std::string(1, '\0'), 20);
            else
                ::usleep(5000);
        }
        m_pid = -1;
    }
    const std::vector<Line>& lines() const { return m_lines; }
    // When the program wrote a line of its log, by the time stamp it carries ("[INFO 2026-…Z]"),
    // in ms since the spawn: its log reaches the pipe from a thread of its own, a little after.
    // The time the line arrived when it carries none.
    double writtenMs(const Line& line) const
    {
        static const QRegularExpression stamp(QStringLiteral("^\\[[A-Z]+ (\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z)\\]"));
        const auto match = stamp.match(QString::fromStdString(line.text));
        if (!match.hasMatch())
            return line.ms;
        const QDateTime at = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
        return at.isValid() ? double(at.toMSecsSinceEpoch()) - m_startWallMs : line.ms;
    }
    std::string output() const
    {
        std::string all;
        for (const auto& l : m_lines)
            all += l.text + "\n";
        return all + m_partial;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    double m_start = 0;
    double m_startWallMs = 0;
    std::string m_partial;
    std::vector<Line> m_lines;
    std::size_t m_scanned = 0;
    std::optional<double> m_cpuMsAtExit;
};

// Drops the file's pages from the page cache (none of it is mapped by then).
void evict(const QString& path);
// Reads the whole file so that its pages are in the page cache.
void cacheFile(const QString& path);
// The build folder (the one above this benchmark's own).
QString buildDir();

} // namespace qb::bench::sidebyside
