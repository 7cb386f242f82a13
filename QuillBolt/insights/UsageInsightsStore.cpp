#include "QuillBolt/insights/UsageInsightsStore.h"

#include "AutoCompleteCore/usage/UsageInsightsCodec.h"
#include "Base/io/FileOps.h"
#include "Base/io/Paths.h"
#include "Base/log/Logger.h"
#include "Base/runtime/Clock.h"

#include <QFile>
#include <QFileInfo>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <syslog.h>

namespace qb::app {

namespace {

const QString kLogPrefix = QStringLiteral("[Insights] ");

void writeToSyslog(const QString& message)
{
    static const bool opened = [] {
        ::openlog("QuillBolt", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    ::syslog(LOG_NOTICE, "%s", message.toUtf8().constData());
}

} // namespace

void UsageInsightsStore::say(const QString& line) const
{
    // The program's own log always exists; the system log may not be read by anyone.
    base::Logger::warn(line);
    m_systemLog(line);
}

UsageInsightsStore::UsageInsightsStore(const QString& insightsFolder, Services services)
    : m_loop(services.loop),
      m_calendar(services.calendar ? std::move(services.calendar) : CalendarSource(&core::UsageCalendar::current)),
      m_systemLog(services.systemLog ? std::move(services.systemLog) : SystemLog(&writeToSyslog)),
      m_fileURL(insightsFolder + u'/' + fileName),
      m_disk(std::make_shared<DiskState>(m_fileURL)),
      m_writeQueue(writeQueueLabel, base::QueuePriority::utility)
{
    load();
}

UsageInsightsStore::~UsageInsightsStore() = default;

QString UsageInsightsStore::defaultFolder() { return base::io::dataRoot() + QStringLiteral("/Insights"); }

double UsageInsightsStore::now() const { return m_loop.clock().wallSeconds(); }

core::UsageCalendar UsageInsightsStore::calendar() const { return m_calendar(); }

// --- Loading -------------------------------------------------------------------------------------

void UsageInsightsStore::load()
{
    core::UsageInsights ledger;
    if (QFileInfo::exists(m_fileURL) || QFileInfo(m_fileURL).isSymLink()) {
        auto bytes = base::io::readFile(m_fileURL, kMaxFileBytes);
        if (!bytes && base::io::isPermissionError(bytes.error())) {
            m_disk->damagedFile.keepUnreadable();
            m_loadNote = QStringLiteral("could not be read (") + bytes.error().message
                + QStringLiteral("); it is kept and not overwritten");
            say(kLogPrefix + QStringLiteral("Could not read usage ledger (") + bytes.error().message
                + QStringLiteral("); it is kept and not overwritten"));
            m_liveLedger = ledger;
            m_insights = std::move(ledger);
            return;
        }
        auto decoded = bytes ? core::UsageInsightsCodec::decode(*bytes)
                             : base::Expected<core::UsageInsights, core::UsageInsightsCodec::DecodeError>(
                                   base::unexpected(core::UsageInsightsCodec::DecodeError{bytes.error().message}));
        if (decoded) {
            ledger = std::move(*decoded);
        } else {
            const QString backup = QFileInfo(base::io::damagedFileBackupPath(m_fileURL)).fileName();
            if (const auto setAside = m_disk->damagedFile.setAside(); setAside) {
                m_loadNote = QStringLiteral("could not be loaded; set aside as ") + backup;
                say(kLogPrefix + QStringLiteral("Could not load usage ledger; preserved existing file as ") + backup);
            } else {
                // The unreadable file holds the user's history: keep it and write nothing over it
                // until it can be set aside.
                m_loadNote = QStringLiteral("could not be loaded; could not be set aside as ") + backup
                    + QStringLiteral(" (") + setAside.error().message + QStringLiteral("), so it is kept and not overwritten");
                say(kLogPrefix + QStringLiteral("Could not load usage ledger; could not preserve existing file as ") + backup
                    + QStringLiteral(" (") + setAside.error().message + QStringLiteral("), so it is kept and not overwritten"));
            }
        }
    }
    m_liveLedger = ledger;
    m_insights = std::move(ledger);
}

// --- Recording -----------------------------------------------------------------------------------

void UsageInsightsStore::record(core::UsageEventKind kind, const QString& text, const std::optional<QString>& bundleID,
                                const std::optional<QString>& appName)
{
    assert(m_loop.isMainThread());
    core::UsageMetrics::record(m_liveLedger, kind, text, bundleID, appName, now(), calendar());
    setDirty(true);
    // The first acceptance of an empty ledger is shown at once; everything else waits for the save.
    if (m_insights.lifetime.acceptCount < 1 && m_liveLedger.lifetime.acceptCount >= 1)
        setInsights(m_liveLedger);
    scheduleFlush();
}

// --- Observed fields -------------------------------------------------------------------------------

void UsageInsightsStore::setInsights(const core::UsageInsights& ledger)
{
    m_insights = ledger;
    m_observers.notify(Property::insights);
}

void UsageInsightsStore::setDirty(bool dirty)
{
    if (dirty == m_isDirty)
        return;
    m_isDirty = dirty;
    m_observers.notify(Property::isDirty);
}

void UsageInsightsStore::clearFlushTimer()
{
    const bool had = m_flushTimer.isValid();
    m_flushTimer.cancel();
    m_flushTimer = base::Timer();
    if (had)
        m_observers.notify(Property::flushTimer);
}

// --- Saving ----------------------------------------------------------------------------------------

void UsageInsightsStore::scheduleFlush()
{
    if (m_flushTimer.isValid())
        return;
    // The handle is a member: destroying the store cancels the timer, so `this` never dangles.
    m_flushTimer = m_loop.after(kFlushDelaySeconds, [this] { onFlushTimer(); });
    m_observers.notify(Property::flushTimer);
}

void UsageInsightsStore::onFlushTimer()
{
    assert(m_loop.isMainThread());
    m_flushTimer = base::Timer(); // fired: spent
    m_observers.notify(Property::flushTimer);
    if (!m_isDirty)
        return;
    setDirty(false);
    setInsights(m_liveLedger);
    queueWrite();
}

void UsageInsightsStore::queueWrite()
{
    m_writeQueue.async([this, ledger = m_liveLedger, path = m_fileURL, disk = m_disk, log = m_systemLog,
                        alive = std::weak_ptr<int>(m_alive), generation = m_generation] {
        auto problem = writeLedger(ledger, path, *disk, log);
        // `this` is used on the main thread only, and only while the store is alive there.
        m_loop.post([this, alive, generation, problem = std::move(problem)] {
            if (alive.lock() && generation == m_generation)
                onWriteDone(problem);
        });
    });
}

void UsageInsightsStore::onWriteDone(const std::optional<QString>& problem)
{
    m_saveProblem = problem;
    if (!problem)
        return;
    // The ledger in memory is complete: save all of it again with the next timer.
    setDirty(true);
    scheduleFlush();
}

void UsageInsightsStore::flushNow()
{
    assert(m_loop.isMainThread());
    if (!m_isDirty) {
        // Waits for writes already queued; a failed one whose retry has not been armed yet is
        // written below.
        bool lastFailed = false;
        m_writeQueue.sync([&] { lastFailed = m_disk->lastWriteFailed; });
        if (!lastFailed)
            return;
    }
    clearFlushTimer();
    setDirty(false);
    const core::UsageInsights ledger = m_liveLedger;
    std::optional<QString> problem;
    m_writeQueue.sync([&] { problem = writeLedger(ledger, m_fileURL, *m_disk, m_systemLog); });
    onWriteDone(problem); // still unsaved: retried like a failed timed save while the process lives
}

std::optional<QString> UsageInsightsStore::writeLedger(const core::UsageInsights& ledger, const QString& path,
                                                       DiskState& disk, const SystemLog& log)
{
    const auto failed = [&](const QString& why) -> std::optional<QString> {
        const QString line = kLogPrefix + QStringLiteral("Failed to write usage ledger: ") + why;
        if (line != disk.lastFailure) {
            base::Logger::warn(line);
            log(line);
        }
        disk.lastFailure = line;
        disk.lastWriteFailed = true;
        return why;
    };
    if (auto clear = disk.damagedFile.clearForWrite(); !clear)
        return failed(QStringLiteral("the unreadable ledger could not be preserved: ") + clear.error().message);
    // A ledger its owner made read-only (or another user's) is a choice the rename would
    // overrule: it is kept.
    if (const auto protection = base::io::writeProtection(path))
        return failed(QStringLiteral("%1 is kept as it is: %2").arg(path, *protection));
    if (auto made = base::io::ensureDirectory(QFileInfo(path).absolutePath()); !made)
        return failed(made.error().message);
    // The ledger holds what the user wrote: for the user alone, as the other stores.
    if (auto written = base::io::atomicWrite(path, core::UsageInsightsCodec::encode(ledger), 0600); !written)
        return failed(written.error().message);
    disk.lastWriteFailed = false;
    disk.lastFailure.clear();
    return std::nullopt;
}

// --- Reset -----------------------------------------------------------------------------------------

void UsageInsightsStore::reset()
{
    assert(m_loop.isMainThread());
    ++m_generation; // a failed save of the cleared ledger is not retried
    m_saveProblem.reset();
    m_loadNote.reset(); // the copies set aside go with the file
    m_liveLedger = core::UsageInsights();
    setInsights(m_liveLedger);
    setDirty(false);
    clearFlushTimer();
    m_writeQueue.async([path = m_fileURL, disk = m_disk] {
        QFile::remove(path); // no file is no failure
        // Cleared means gone: the damaged copies set aside beside it hold the same kind of data.
        for (int age = 0; age < base::io::kKeptDamagedFileBackups; ++age)
            QFile::remove(base::io::olderDamagedFileBackupPath(path, age));
        disk->damagedFile.forget();
        disk->lastWriteFailed = false;
        disk->lastFailure.clear();
    });
}

// --- Queries -----------------------------------------------------------------------------------------

core::RangeSummary UsageInsightsStore::summary(core::UsageRange range) const
{
    return core::UsageMetrics::summary(m_insights, range, now(), calendar());
}

std::vector<core::DayPoint> UsageInsightsStore::chartPoints(core::UsageRange range, core::UsageMetric metric) const
{
    return core::UsageMetrics::chartPoints(m_insights, range, metric, now(), calendar());
}

core::ChartBucket UsageInsightsStore::chartBucket(core::UsageRange range) const
{
    return core::UsageMetrics::chartBucket(m_insights, range, now(), calendar());
}

std::vector<core::AppUsage> UsageInsightsStore::topApps(core::UsageRange range, core::UsageMetric metric) const
{
    return core::UsageMetrics::topApps(m_insights, range, metric, now(), calendar());
}

} // namespace qb::app
