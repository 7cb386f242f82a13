#pragma once
// The soak run itself: the desktop program as it is composed for the user, a scripted user typing
// into real applications, and the restarts and pauses along the way (see SoakMain.cpp); its
// report at the end.
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/MainThreadWatchdog.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/QuillBoltAppDelegate.h"
#include "RealApps.h"
#include "SoakResources.h"
#include "SoakWait.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace soak {

using qb::test::DesktopProcess;
using qb::test::DesktopSession;
using qb::test::realapps::RealApp;

struct RunningApp {
    const RealApp* app;
    std::unique_ptr<DesktopProcess> process;
    int wordsSinceCleared = 0;
    int pid() const { return process ? int(process->pid()) : 0; }
};

class Soak {
public:
    // `stallStacks` > 0: the main thread's stack at every hold longer than that many ms.
    Soak(double minutes, int busRestarts, int stallStacks, QString home)
        : m_minutes(minutes), m_busRestarts(busRestarts), m_stallStacks(stallStacks), m_home(std::move(home))
    {
    }
    int run();

private:
    DesktopSession& s() { return DesktopSession::shared(); }
    qb::app::CoreEngineHandle* handle() const
    {
        return dynamic_cast<qb::app::CoreEngineHandle*>(m_program->host().engine());
    }
    qb::core::Engine* engine() const
    {
        auto* h = handle();
        return h ? &h->engine() : nullptr;
    }
    bool suggestionOnScreen() const;
    bool watches(const RunningApp& app) const;
    bool launch(RunningApp& app);
    bool focus(RunningApp& app);
    void sample();
    void typeSentence(RunningApp& app, std::mt19937& random);
    bool trayAction(const QString& title);
    void restartBus(int which);
    void restartWindowManager();
    void killAndRestart(RunningApp& app);
    void pauseAndResume(RunningApp& app);
    void report();

    // The program's stalls, kept apart from those of the driver's own blocking waits (the
    // desktop session's bus restart polls with short sleeps on the main thread).
    void driverBlocks(const std::function<void()>& fn)
    {
        m_programStall = std::max(m_programStall, m_program->watchdog().takeLongestStall());
        fn();
        // The watchdog sees a hold at its next tick, which comes only once the loop turns again.
        spin(0.03);
        m_driverStall = std::max(m_driverStall, m_program->watchdog().takeLongestStall());
    }

    double m_minutes;
    int m_busRestarts; // > 0: the bus-restart scenario alone, this many times
    int m_stallStacks;
    QString m_home;
    std::unique_ptr<qb::app::DesktopProgram> m_program;
    std::vector<RunningApp> m_apps;
    std::unique_ptr<DesktopProcess> m_windowManager;
    std::unique_ptr<QTimer> m_sampler;

    // Suggestions shown: the engine's count of completions and the learned phrases it offered,
    // read four times a second, per minute of the run.
    qb::core::Engine* m_countedEngine = nullptr;
    std::int64_t m_lastShown = 0;
    std::int64_t m_lastRecalls = 0;
    std::int64_t m_totalShown = 0;
    std::int64_t m_totalRecalls = 0;
    std::map<int, int> m_shownPerMinute;
    double m_lastShownAt = -1;
    // Restarts and the first suggestion after each.
    struct Restart {
        QString what;
        double answeredAt;
        std::optional<double> nextSuggestionAt;
        double appsBackAt = 0; // when the applications were started again after it, if they were
        double startedAt = 0;  // when the script began it
        // Then the program watched the focused field of the application typed into next, the
        // user paused after the first sentence typed into it, and (above) a suggestion showed.
        std::optional<double> watchingAt{};
        std::optional<double> pausedAt{};
    };
    std::vector<Restart> m_restarts;
    std::vector<std::pair<QString, Resources>> m_resources;
    int m_words = 0, m_accepts = 0, m_dismissals = 0, m_typedOver = 0, m_switches = 0, m_unwatchedSwitches = 0;
    double m_programStall = 0, m_driverStall = 0;
    double m_typingEndedAt = 0;
    static constexpr double kQuietSeconds = 10;
    double m_idleTurnsPerSecond = 0;
    QStringList m_failures;
};

} // namespace soak
