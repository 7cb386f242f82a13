// The soak run's report: suggestions per minute, what followed each restart, the main thread's
// stalls, the process's resources over the run and every warning and error line of the program.
#include "Soak.h"

#include "QuillBolt/app/MainThreadWatchdog.h"
#include "SoakLog.h"

#include <algorithm>
#include <cstdio>

namespace soak {

void Soak::report()
{
    std::printf("\n===== soak report: %.1f minutes =====\n", runSeconds() / 60);
    std::printf("typed %d words; %d accepted with Tab, %d dismissed with Escape, %d typed over; %d focus switches "
                "(%d where the engine did not watch the text within 15 s)\n",
                m_words, m_accepts, m_dismissals, m_typedOver, m_switches, m_unwatchedSwitches);
    std::printf("\nsuggestions shown per minute (total %lld: %lld completions, %lld learned phrases):\n",
                static_cast<long long>(m_totalShown), static_cast<long long>(m_totalShown - m_totalRecalls),
                static_cast<long long>(m_totalRecalls));
    // The minutes the user typed through (a last one cut short by the end is left out).
    const int minutes = int(m_typingEndedAt / 60);
    QStringList zeroMinutes;
    for (int m = 0; m < minutes; ++m) {
        const int n = m_shownPerMinute.count(m) ? m_shownPerMinute[m] : 0;
        std::printf("  minute %2d: %3d\n", m + 1, n);
        if (n == 0)
            zeroMinutes << QString::number(m + 1);
    }
    std::printf("\nrestarts and the next suggestion:\n");
    for (const Restart& r : m_restarts) {
        QString next = QStringLiteral("never");
        if (r.nextSuggestionAt) {
            next = QStringLiteral("%1 s later").arg(*r.nextSuggestionAt - r.answeredAt, 0, 'f', 1);
            if (r.appsBackAt > 0)
                next += QStringLiteral(" (%1 s after the applications were back, %2 s after it)")
                            .arg(*r.nextSuggestionAt - r.appsBackAt, 0, 'f', 1)
                            .arg(r.appsBackAt - r.answeredAt, 0, 'f', 1);
        }
        std::printf("  %-34s at %7.1f s: next suggestion %s\n", qPrintable(r.what), r.answeredAt, qPrintable(next));
        if (r.startedAt > 0) {
            // The program's own part: it reconnects to the new bus, reads the focused field of an
            // application that is back, and suggests once the user pauses. The user's typing and
            // the applications' own start are not its part.
            std::optional<double> reconnected;
            {
                std::lock_guard lock(g_logMutex);
                for (double at : g_reconnects)
                    if (at >= r.startedAt) {
                        reconnected = at;
                        break;
                    }
            }
            std::printf("      the program reconnected %s; it watched the focused field %s after the applications "
                        "were back; the user paused %s later; the suggestion came %s after the pause\n",
                        reconnected ? qPrintable(QStringLiteral("%1 s after the bus answered").arg(*reconnected - r.answeredAt, 0, 'f', 1))
                                    : "(no line says so)",
                        r.watchingAt ? qPrintable(QStringLiteral("%1 s").arg(*r.watchingAt - r.appsBackAt, 0, 'f', 1)) : "never",
                        r.watchingAt && r.pausedAt ? qPrintable(QStringLiteral("%1 s").arg(*r.pausedAt - *r.watchingAt, 0, 'f', 1)) : "-",
                        r.pausedAt && r.nextSuggestionAt && *r.nextSuggestionAt >= *r.pausedAt
                            ? qPrintable(QStringLiteral("%1 s").arg(*r.nextSuggestionAt - *r.pausedAt, 0, 'f', 1))
                            : "-");
            if (r.watchingAt && r.pausedAt && r.nextSuggestionAt) {
                const double programs = std::max(0.0, *r.watchingAt - r.appsBackAt) + std::max(0.0, *r.nextSuggestionAt - *r.pausedAt)
                    + (reconnected ? std::max(0.0, *reconnected - r.answeredAt - (r.appsBackAt - r.answeredAt)) : 0.0);
                std::printf("      the program's share (its reconnection past the applications' return, its first "
                            "read, its first suggestion): %.1f s\n", programs);
                if (programs > 2)
                    m_failures << QStringLiteral("the program took %1 s to suggest again after the %2").arg(programs, 0, 'f', 1).arg(r.what);
            }
        }
    }
    const double longest = m_program ? m_program->watchdog().longestStall() : 0;
    std::printf("\nmain-thread stalls (the program's watchdog, every turn of the main loop):\n"
                "  longest outside the driver's own blocking waits: %.0f ms\n"
                "  longest during them (the bus restarts):          %.0f ms\n"
                "  longest overall:                                 %.0f ms; %d stall lines over the 50 ms threshold\n"
                "  longest less the time the thread was queued for a CPU in it: %.0f ms\n",
                m_programStall * 1000, m_driverStall * 1000, longest * 1000, g_stallLines,
                (m_program ? m_program->watchdog().longestStallLessCpuWait() : 0) * 1000);
    std::printf("  after the last key the main loop turned %.1f times a second (the driver's own waiting included)\n",
                m_idleTurnsPerSecond);
    std::printf("\nresources of the process (program, driver and the program's threads):\n");
    for (const auto& [when, r] : m_resources)
        std::printf("  %-14s %7.1f s: RSS %7.1f MB, %4d open fds, %3d threads; machine load %s; main thread queued "
                    "for a CPU %.1f s so far\n",
                    qPrintable(when), r.at, double(r.rssKiB) / 1024, r.fds, r.threads, r.load.constData(),
                    r.mainThreadQueuedSeconds);
    auto find = [&](const char* name) -> const Resources* {
        for (const auto& [when, r] : m_resources)
            if (when == QLatin1String(name))
                return &r;
        return nullptr;
    };
    if (const Resources *warm = find("after warm-up"), *end = find("end"); warm && end)
        std::printf("  growth after warm-up: RSS %+.1f MB, fds %+d\n", double(end->rssKiB - warm->rssKiB) / 1024,
                    end->fds - warm->fds);

    std::printf("\nwarning and error lines of the program (%zu; every one is in the log), with the script's last step before each:\n",
                g_problems.size());
    {
        std::lock_guard lock(g_logMutex);
        QByteArray lastStep;
        size_t s = 0;
        // A hold is the machine's when the thread spent most of it queued for a CPU; otherwise
        // the program's: its own work (on a CPU) or a blocking call (neither running nor queued).
        struct Stall {
            int ms, running, queued, blocked;
            QByteArray where;
            const char* kind() const
            {
                if (queued < 0)
                    return "unknown";
                if (queued >= running + blocked)
                    return "machine load";
                return running >= blocked ? "program: running" : "program: blocked";
            }
        };
        std::map<QByteArray, std::map<int, int>> stallBands; // by kind, then the band's upper bound in ms
        std::vector<Stall> stalls;
        for (const LogLine& line : g_problems) {
            while (s < g_steps.size() && g_steps[s].at <= line.at)
                lastStep = g_steps[s++].text;
            const QByteArray where = QByteArray::number(line.at, 'f', 1) + " s (after: " + lastStep + ")";
            const int marker = line.text.indexOf("stalled ");
            if (line.text.contains("[WATCHDOG]") && marker >= 0) {
                Stall stall{line.text.mid(marker + 8).split(' ').value(0).toInt(), -1, -1, -1, where};
                auto number = [&](const char* after) {
                    const int at = line.text.indexOf(after);
                    return at < 0 ? -1 : line.text.mid(at + int(qstrlen(after))).split(' ').value(0).toInt();
                };
                stall.running = number("on a CPU ");
                stall.queued = number("queued for a CPU ");
                stall.blocked = number("blocked ");
                const int ms = stall.ms;
                ++stallBands[stall.kind()][ms <= 100 ? 100 : ms <= 250 ? 250 : ms <= 500 ? 500 : 1000000];
                stalls.push_back(stall);
                continue;
            }
            std::printf("  %7.1f s  %s\n             (after: %s)\n", line.at, line.text.constData(), lastStep.constData());
        }
        std::printf("  [WATCHDOG] stall lines: %zu\n", stalls.size());
        for (const auto& [kind, bands] : stallBands) {
            std::printf("    %-17s", kind.constData());
            for (const auto& [upTo, n] : bands)
                std::printf(" %s: %d;", upTo == 1000000 ? "over 500 ms" : qPrintable(QStringLiteral("up to %1 ms").arg(upTo)), n);
            std::printf("\n");
        }
        std::printf("  the longest of each kind, with the script's step before each:\n");
        std::sort(stalls.begin(), stalls.end(), [](const Stall& a, const Stall& b) { return a.ms > b.ms; });
        for (const char* kind : {"program: running", "program: blocked", "machine load", "unknown"}) {
            int shown = 0;
            for (const Stall& st : stalls)
                if (qstrcmp(st.kind(), kind) == 0 && shown++ < 8)
                    std::printf("    %5d ms (%s; on a CPU %d, queued %d, blocked %d ms) at %s\n", st.ms, kind, st.running,
                                st.queued, st.blocked, st.where.constData());
        }
    }
    if (!zeroMinutes.isEmpty())
        m_failures << QStringLiteral("no suggestion in minute(s) %1").arg(zeroMinutes.join(QStringLiteral(", ")));
    for (const Restart& r : m_restarts)
        if (!r.nextSuggestionAt)
            m_failures << QStringLiteral("no suggestion after the %1").arg(r.what);
    std::printf("\n%s\n", m_failures.isEmpty() ? "no failures" : "failures:");
    for (const QString& f : m_failures)
        std::printf("  %s\n", qPrintable(f));
    std::fflush(stdout);
}

} // namespace soak
