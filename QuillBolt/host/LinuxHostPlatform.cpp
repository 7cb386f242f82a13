#include "QuillBolt/host/LinuxHostPlatform.h"

#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxProcessInfo.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::app {

using core::EnginePressureLevel;

namespace {

// Pressure-stall percentages and available-memory shares at which a level is entered, and the
// gentler ones below which it is left again.
constexpr double kWarningSomeEnter = 10, kWarningSomeLeave = 5;
constexpr double kCriticalFullEnter = 10, kCriticalFullLeave = 3;
constexpr double kWarningAvailableEnter = 0.10, kWarningAvailableLeave = 0.15;
constexpr double kCriticalAvailableEnter = 0.05, kCriticalAvailableLeave = 0.08;

bool above(const std::optional<double>& v, double limit) { return v && *v >= limit; }
bool below(const std::optional<double>& v, double limit) { return v && *v <= limit; }

QString readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll());
}

std::optional<double> field(const QString& line, const QString& name)
{
    for (const QString& part : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part.startsWith(name + QLatin1Char('='))) {
            bool ok = false;
            const double v = part.mid(name.size() + 1).toDouble(&ok);
            if (ok)
                return v;
        }
    }
    return std::nullopt;
}

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

EnginePressureLevel nextPressureLevel(EnginePressureLevel current, const MemorySample& s)
{
    const bool criticalNow = above(s.fullAvg10, kCriticalFullEnter) || below(s.availableShare, kCriticalAvailableEnter);
    const bool criticalHolds = above(s.fullAvg10, kCriticalFullLeave) || below(s.availableShare, kCriticalAvailableLeave);
    const bool warningNow = above(s.someAvg10, kWarningSomeEnter) || below(s.availableShare, kWarningAvailableEnter);
    const bool warningHolds = above(s.someAvg10, kWarningSomeLeave) || below(s.availableShare, kWarningAvailableLeave);
    if (criticalNow || (current == EnginePressureLevel::critical && criticalHolds))
        return EnginePressureLevel::critical;
    if (warningNow || (current != EnginePressureLevel::normal && warningHolds))
        return EnginePressureLevel::warning;
    return EnginePressureLevel::normal;
}

MemorySample parseMemorySample(const QString& pressureText, const QString& meminfoText)
{
    MemorySample s;
    for (const QString& line : pressureText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("some ")))
            s.someAvg10 = field(line, QStringLiteral("avg10"));
        else if (line.startsWith(QLatin1String("full ")))
            s.fullAvg10 = field(line, QStringLiteral("avg10"));
    }
    std::optional<double> total, available;
    for (const QString& line : meminfoText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            continue;
        bool ok = false;
        const double kib = parts[1].toDouble(&ok);
        if (!ok)
            continue;
        if (parts[0] == QLatin1String("MemTotal:"))
            total = kib;
        else if (parts[0] == QLatin1String("MemAvailable:"))
            available = kib;
    }
    if (total && available && *total > 0)
        s.availableShare = *available / *total;
    return s;
}

SampledMemoryPressure::SampledMemoryPressure(base::MainLoop& loop, std::function<MemorySample()> read, StallTrigger trigger)
    : m_loop(loop), m_read(std::move(read)), m_trigger(std::move(trigger))
{
}

std::function<MemorySample()> SampledMemoryPressure::procReader(const QString& procRoot)
{
    return [procRoot] {
        return parseMemorySample(readAll(procRoot + QStringLiteral("/pressure/memory")),
                                 readAll(procRoot + QStringLiteral("/meminfo")));
    };
}

SampledMemoryPressure::StallTrigger SampledMemoryPressure::procStallTrigger(const QString& procRoot)
{
    return [procRoot](std::function<void()> onStall) -> base::Subscription {
        const QByteArray path = QFile::encodeName(procRoot + QStringLiteral("/pressure/memory"));
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return {};
        // The kernel takes the text with its terminating zero.
        const QByteArray trigger = "some " + QByteArray::number(kStallMicroseconds) + " 2000000";
        if (::write(fd, trigger.constData(), size_t(trigger.size()) + 1) < 0) {
            ::close(fd);
            return {};
        }
        // The kernel marks a stall as priority data on the file.
        auto notifier = std::make_shared<QSocketNotifier>(fd, QSocketNotifier::Exception);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [onStall = std::move(onStall)] { onStall(); });
        return base::Subscription([notifier, fd]() mutable {
            notifier.reset();
            ::close(fd);
        });
    };
}

// One subscriber's level, its sampling timer at the pace the level and the trigger allow, and the
// trigger. Main thread.
class SampledMemoryPressure::Watch {
public:
    Watch(base::MainLoop& loop, std::function<MemorySample()> read, std::function<void(EnginePressureLevel)> onLevel)
        : m_loop(loop), m_read(std::move(read)), m_onLevel(std::move(onLevel))
    {
    }

    void start(const StallTrigger& trigger)
    {
        if (trigger)
            m_trigger = trigger([this] { sample(); });
        pace();
    }

private:
    // The level told last goes out after the pace is set: the subscriber may end the watch.
    void sample()
    {
        const EnginePressureLevel next = nextPressureLevel(m_level, m_read());
        if (next == m_level)
            return;
        m_level = next;
        pace();
        const auto tell = m_onLevel;
        tell(next);
    }

    void pace()
    {
        const double interval = m_trigger.isActive() && m_level == EnginePressureLevel::normal ? kRestingInterval : kSampleInterval;
        if (interval == m_interval)
            return;
        m_interval = interval;
        m_timer = m_loop.every(interval, [this] { sample(); });
    }

    base::MainLoop& m_loop;
    std::function<MemorySample()> m_read;
    std::function<void(EnginePressureLevel)> m_onLevel;
    EnginePressureLevel m_level = EnginePressureLevel::normal;
    double m_interval = 0;
    base::Subscription m_trigger;
    base::Timer m_timer;
};

base::Subscription SampledMemoryPressure::start(std::function<void(EnginePressureLevel)> onLevel)
{
    auto watch = std::make_shared<Watch>(m_loop, m_read, std::move(onLevel));
    watch->start(m_trigger);
    return base::Subscription([watch]() mutable { watch.reset(); });
}

namespace {

// The first check waits on the main thread: a bus that does not answer quickly counts as no answer
// rather than holding the interface up.
constexpr int kBusTimeoutMs = 250;

// A call to the launcher's switch. Only turning it on at the user's request may start a launcher
// (`mayStartLauncher`): while the desktop restarts its accessibility bus nobody owns the name, and a
// launcher started by a question would race the one the desktop is starting.
QDBusMessage a11yStatusCall(const QString& method, bool mayStartLauncher = false)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"), method);
    call.setAutoStartService(mayStartLauncher);
    return call;
}

// Whether a question that got no answer may get one when asked again: the launcher is there but
// did not answer in time. A launcher that is not there yet is announced when it comes.
bool answersLater(const QDBusMessage& reply)
{
    const QDBusError::ErrorType type = QDBusError(reply).type();
    return type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut;
}

} // namespace

AccessibilityBusTrust::AccessibilityBusTrust(QDBusConnection bus) : m_bus(std::move(bus)) {}

bool AccessibilityBusTrust::isTrusted()
{
    if (m_known) {
        // A first question nobody answered (a busy bus, no launcher yet) is asked again, without
        // waiting, until one answers; from then on the announcements keep the answer current.
        if (!m_answered)
            ask();
        return *m_known;
    }
    if (!m_bus.isConnected())
        return false;
    // Watched before the first answer is asked for, so that no change falls between the two.
    watch();
    QDBusMessage get = a11yStatusCall(QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, kBusTimeoutMs);
    m_answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    m_known = m_answered
        && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    m_launcher = reply.service();
    m_launcherSlow = !m_answered && answersLater(reply);
    updateRetry();
    return *m_known;
}

base::Subscription AccessibilityBusTrust::observeChanges(std::function<void()> onChange)
{
    m_onChange = std::make_shared<std::function<void()>>(std::move(onChange));
    std::weak_ptr<std::function<void()>> held = m_onChange;
    if (m_bus.isConnected())
        watch();
    updateRetry();
    return base::Subscription([this, held] {
        if (held.lock() == m_onChange) {
            m_onChange.reset();
            updateRetry();
        }
    });
}

void AccessibilityBusTrust::learn(bool on)
{
    const bool changed = m_known != on;
    m_known = on;
    m_answered = true;
    updateRetry();
    // A copy: the watcher may replace itself while it is told.
    if (changed)
        if (const auto tell = m_onChange)
            (*tell)();
}

void AccessibilityBusTrust::updateRetry()
{
    const bool wanted = m_onChange && !m_answered && m_launcherSlow && m_bus.isConnected();
    if (!wanted) {
        delete std::exchange(m_retry, nullptr);
        return;
    }
    if (m_retry)
        return;
    // No announcement covers a reply that never came (a launcher that is missing is announced
    // when it comes), so only this case asks on a timer.
    m_retry = new QTimer(this);
    connect(m_retry, &QTimer::timeout, this, &AccessibilityBusTrust::ask);
    m_retry->start(kUnansweredRetryMs);
}

void AccessibilityBusTrust::watch()
{
    if (m_watching)
        return;
    m_watching = true;
    // Any sender on the launcher's path: a launcher that replaces another announces under its own
    // unique name before anyone could have learnt it.
    m_bus.connect(QString(), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    auto* owners = new QDBusServiceWatcher(QStringLiteral("org.a11y.Bus"), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (!newOwner.isEmpty())
                    ask();
            });
}

void AccessibilityBusTrust::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&,
                                              const QDBusMessage& message)
{
    if (interface != QLatin1String("org.a11y.Status"))
        return;
    const auto it = changed.find(QStringLiteral("IsEnabled"));
    if (it == changed.end())
        return;
    m_launcher = message.service();
    learn(it->toBool());
}

void AccessibilityBusTrust::ask()
{
    if (m_asking)
        return;
    m_asking = true;
    QDBusMessage get = a11yStatusCall(QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kBusTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_asking = false;
        const QDBusMessage reply = w->reply();
        // No answer (the launcher went again, a busy bus) says nothing of the switch; a lost
        // accessibility bus is the reader's to notice and report.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            m_launcherSlow = !m_answered && answersLater(reply);
            updateRetry();
            return;
        }
        const bool on = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        const bool restarted = reply.service() != m_launcher;
        m_launcher = reply.service();
        if (!on && m_known == true && restarted) {
            // A launcher started since begins with the session's default, as at log-in: the
            // assistive client turns it on, as at its own start, rather than taking the restart
            // for a revoked permission. Its announcement of the switch turned on follows.
            m_answered = true;
            updateRetry();
            QDBusMessage set = a11yStatusCall(QStringLiteral("Set"));
            set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
            m_bus.asyncCall(set, kBusTimeoutMs);
            return;
        }
        learn(on);
    });
}

void AccessibilityBusTrust::prompt()
{
    if (!m_bus.isConnected())
        return;
    watch();
    QDBusMessage set = a11yStatusCall(QStringLiteral("Set"), true);
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = m_bus.call(set, QDBus::Block, kBusTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        m_launcher = reply.service();
        learn(true);
    }
}

LogindSleepWatcher::LogindSleepWatcher()
{
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                         this, SLOT(prepareForSleep(bool)));
}

base::Subscription LogindSleepWatcher::observeWake(std::function<void()> onWake)
{
    m_onWake = std::make_shared<std::function<void()>>(std::move(onWake));
    std::weak_ptr<std::function<void()>> held = m_onWake;
    return base::Subscription([this, held] {
        if (held.lock() == m_onWake)
            m_onWake.reset();
    });
}

void LogindSleepWatcher::prepareForSleep(bool starting)
{
    if (!starting && m_onWake && *m_onWake)
        (*m_onWake)();
}

bool installTerminationSignalHandlers()
{
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
}

TerminationSignals::TerminationSignals(std::function<void()> onSignal)
    : m_onSignal(std::move(onSignal))
{
    if (!installTerminationSignalHandlers())
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        m_onSignal();
    });
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int ScreensOnlyWorkspace::currentProcessId() const { return static_cast<int>(::getpid()); }

std::vector<platform::ScreenInfo> ScreensOnlyWorkspace::screens() const
{
    std::vector<platform::ScreenInfo> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return out;
    QList<QScreen*> list = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        list.removeAll(primary);
        list.prepend(primary);
    }
    for (QScreen* s : list)
        out.push_back({QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()});
    return out;
}

llm::HardwareProfile thisMachineProfile()
{
    static const platform::LinuxHardwareInfo hardware;
    return llm::HardwareProfile::current(hardware);
}

double bootTimeSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long long anonymousResidentMiB()
{
    const platform::LinuxProcessInfo process;
    const auto memory = process.memory();
    return memory ? static_cast<long long>(memory->currentBytes >> 20) : -1;
}

} // namespace qb::app
