#pragma once
// The host's desktop services on Linux: memory pressure from the kernel's pressure-stall figures
// and the available memory (woken by a stall trigger where the kernel takes one), the accessibility bus's switch over D-Bus as the trust answer, logind's sleep signal as the
// wake-up, termination signals turned into an orderly quit, and the clocks and figures the host
// reads. Main thread only unless stated.
#include "Base/runtime/MainLoop.h"
#include "LlamaLLM/HardwareProfile.h"
#include "Platform/Workspace.h"
#include "QuillBolt/host/HostPlatform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

class QSocketNotifier;

namespace qb::app {

// One reading of the system's memory state.
struct MemorySample {
    // "some" and "full" ten-second averages of /proc/pressure/memory, in percent; none when the
    // kernel offers no pressure figures.
    std::optional<double> someAvg10;
    std::optional<double> fullAvg10;
    // MemAvailable as a share of MemTotal (0 … 1); none when /proc/meminfo cannot be read.
    std::optional<double> availableShare;
};

// The level after `current` given a new sample. Entering a level needs the higher threshold and
// leaving it the lower one, so a reading that hovers around one threshold does not flap.
core::EnginePressureLevel nextPressureLevel(core::EnginePressureLevel current, const MemorySample& sample);

// Parses the texts of /proc/pressure/memory and /proc/meminfo (either may be empty).
MemorySample parseMemorySample(const QString& pressureText, const QString& meminfoText);

// The level from samples. While a stall trigger is armed and the level is normal, the kernel wakes
// the program when memory stalls begin and a sample is taken then; between stalls only the
// available memory can fall unannounced, so a sample every kRestingInterval is enough. While the
// level is raised, or with no trigger, a sample every kSampleInterval.
class SampledMemoryPressure final : public MemoryPressureSource {
public:
    static constexpr double kSampleInterval = 5;
    static constexpr double kRestingInterval = 30;
    // Arms a trigger that calls `onStall` on the main thread whenever memory stalls; the
    // subscription disarms it. An inactive subscription when no trigger can be armed.
    using StallTrigger = std::function<base::Subscription(std::function<void()> onStall)>;

    // `read` takes one sample; production reads /proc under `procRoot`.
    SampledMemoryPressure(base::MainLoop& loop, std::function<MemorySample()> read, StallTrigger trigger = {});
    static std::function<MemorySample()> procReader(const QString& procRoot = QStringLiteral("/proc"));
    // A trigger on `procRoot`/pressure/memory: some stall of kStallMicroseconds within a 2 s window
    // (the shortest window an unprivileged program may ask for; Linux 6.5 and later).
    static StallTrigger procStallTrigger(const QString& procRoot = QStringLiteral("/proc"));
    static constexpr int kStallMicroseconds = 100000;
    base::Subscription start(std::function<void(core::EnginePressureLevel)> onLevel) override;

private:
    class Watch;
    base::MainLoop& m_loop;
    std::function<MemorySample()> m_read;
    StallTrigger m_trigger;
};

// "Trusted" while the session's accessibility switch is on (org.a11y.Status.IsEnabled on
// org.a11y.Bus); prompting switches it on. The first answer is waited for; after that the answer is
// kept current by what the launcher announces (PropertiesChanged of org.a11y.Status, which also
// carries GNOME's persistent toolkit-accessibility key, since the launcher follows that key) and by
// its comings and goings on the session bus, so a check asks nobody and the main thread never waits
// on the session bus once the program runs. Every change of the answer is told to the watcher.
// Until some launcher has answered once, each check asks again without waiting, and a watched
// answer is asked for again slowly while the launcher is there but too busy to answer in time.
// A launcher going away changes nothing, and a launcher new since the last answer (the
// accessibility bus restarted) that starts switched off is switched on, as at the program's start,
// rather than read as a revoked permission.
class AccessibilityBusTrust final : public QObject, public AccessibilityTrust {
    Q_OBJECT
public:
    // A question the launcher did not answer in time is asked again this often until it answers:
    // there is no announcement of a reply that never came.
    static constexpr int kUnansweredRetryMs = 5000;

    explicit AccessibilityBusTrust(QDBusConnection bus = QDBusConnection::sessionBus());
    bool isTrusted() override;
    void prompt() override;
    base::Subscription observeChanges(std::function<void()> onChange) override;

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated,
                           const QDBusMessage& message);

private:
    void watch();
    // Asks the launcher what it holds, without waiting for the answer (one question at a time).
    void ask();
    // Records an answer and tells the watcher when it differs from the one known.
    void learn(bool on);
    // Keeps the slow retry running exactly while a watcher waits for a first answer that a launcher,
    // there but busy, did not give in time.
    void updateRetry();

    QDBusConnection m_bus;
    std::optional<bool> m_known;
    QString m_launcher;     // the unique bus name of the launcher that answered last
    bool m_answered = false; // a launcher answered (or announced) since the first check
    bool m_asking = false;
    bool m_watching = false;
    bool m_launcherSlow = false; // the last question went unanswered for want of time, not of a launcher
    std::shared_ptr<std::function<void()>> m_onChange;
    QTimer* m_retry = nullptr;
};

// Wake-ups from logind's PrepareForSleep(false) on the system bus; nothing where there is no
// system bus (the host's wall-clock check still ends a pause after a sleep).
class LogindSleepWatcher final : public QObject, public SleepWatcher {
    Q_OBJECT
public:
    LogindSleepWatcher();
    base::Subscription observeWake(std::function<void()> onWake) override;

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    std::shared_ptr<std::function<void()>> m_onWake;
};

// Installs the SIGTERM and SIGINT handler that TerminationSignals listens to, so a signal that
// comes before the main loop runs (while stored files are read at start-up) is kept until the loop
// sees it instead of ending the process at once. Call first thing; idempotent. False when the
// pipe could not be made (the signals then keep their default action).
bool installTerminationSignalHandlers();

// SIGTERM and SIGINT end the program through its normal quit path: the handler only writes one
// byte to a pipe (async-signal-safe); the main loop reads it and calls `onSignal`. Signals that
// came after installTerminationSignalHandlers() and before this object existed are delivered too.
class TerminationSignals final {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::function<void()> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Where no window-system backend reports the frontmost application: no frontmost application,
// no windows, the screens from Qt.
class ScreensOnlyWorkspace final : public platform::Workspace {
public:
    int currentProcessId() const override;
    std::optional<platform::RunningApplication> frontmostApplication() const override { return std::nullopt; }
    std::optional<platform::RunningApplication> runningApplication(int) const override { return std::nullopt; }
    std::vector<platform::RunningApplication> runningApplications(const QString&) const override { return {}; }
    base::Subscription observeActivation(std::function<void(const platform::RunningApplication&)>) override { return {}; }
    std::vector<platform::WindowInfo> onScreenWindows(std::optional<qint64> = std::nullopt) const override { return {}; }
    int screenSaverWindowLevel() const override { return 1000; }
    std::vector<platform::ScreenInfo> screens() const override;
};

// This machine's hardware profile, read from /proc and sysfs once per process.
llm::HardwareProfile thisMachineProfile();
// Seconds on CLOCK_BOOTTIME, which keeps counting while the machine sleeps. Any thread.
double bootTimeSeconds();
// The process's anonymous resident memory in MiB (RssAnon); -1 when unreadable. Any thread.
long long anonymousResidentMiB();

} // namespace qb::app
