#pragma once
// The one owner of the usage ledger of the running application, and the only writer of
// "usage.json". Every usage event the engine reports goes to record(), which changes the working
// ledger (liveLedger) at once; the published ledger (insights) that the Insights page observes
// follows with the next save. The first unsaved event arms a 5 s one-shot timer and every event
// until it fires rides along (later events never postpone the save); the timer publishes the
// ledger and hands a copy to the write queue "ai.quillbolt.usage.write", which writes it
// atomically as compact JSON with sorted keys. The first acceptance of an empty ledger is
// published at once, so the page leaves its empty state without waiting. flushNow() writes
// synchronously at quit.
//
// Files. The ledger is written with the mode 0600. A "usage.json" that cannot be read or decoded
// is moved to "usage.json.bak" (an older backup moving to "usage.json.bak.1" and so on) and the
// store starts empty. When it cannot be moved aside it is left in place and never written over:
// each save first tries again to set it aside and fails while it cannot. A ledger its owner made
// read-only (or another user's) is kept as it is: every save fails while it stays so. What became
// of the file at start (loadNote) and why saves fail (saveProblem) are said in the program's log
// and the system log, and kept for the system report. A failed save is logged (the same failure
// once until a save succeeds) and retried: the store turns dirty again and arms the timer, so the
// ledger stays complete in memory and reaches the disk with the next successful save; flushNow()
// also writes after a failed save.
//
// Threads: main thread only (record, queries, flush, reset, the timer), as the engine controller
// invokes its usage callback on the main thread. The write queue receives ledger values and the
// file path, never the store. Ownership: created once at start-up by the host and passed down;
// the loop must outlive it. Destroying the store cancels the timer and finishes queued writes
// (pending events are not written: call flushNow() first).
#include "AutoCompleteCore/usage/UsageInsights.h"
#include "AutoCompleteCore/usage/UsageMetrics.h"
#include "Base/io/DamagedFile.h"
#include "Base/runtime/MainLoop.h"
#include "Base/runtime/SerialQueue.h"
#include "QuillBolt/stores/PropertyObservers.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb::app {

class UsageInsightsStore {
public:
    enum class Property { insights, isDirty, flushTimer };

    // Receives the store's messages (load and write failures). Main thread or write queue.
    using SystemLog = std::function<void(const QString& message)>;
    // The user's current calendar, asked at every event and query.
    using CalendarSource = std::function<core::UsageCalendar()>;

    struct Services {
        base::MainLoop& loop; // its clock's wall time is "now"
        // Empty: UsageCalendar::current().
        CalendarSource calendar;
        // Empty: the system log (syslog, ident "QuillBolt").
        SystemLog systemLog;
    };

    static inline const QString writeQueueLabel = QStringLiteral("ai.quillbolt.usage.write");
    static inline const QString fileName = QStringLiteral("usage.json");
    static constexpr double kFlushDelaySeconds = 5.0;
    // A ledger larger than this is set aside unread: years of daily buckets stay far below it.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    // Reads "<insightsFolder>/usage.json" (normally "<dataRoot>/Insights"); writes nothing. The
    // folder is created by the first save.
    UsageInsightsStore(const QString& insightsFolder, Services services);
    // "<dataRoot>/Insights".
    static QString defaultFolder();
    ~UsageInsightsStore();
    UsageInsightsStore(const UsageInsightsStore&) = delete;
    UsageInsightsStore& operator=(const UsageInsightsStore&) = delete;

    base::Subscription observe(Property property, std::function<void()> observer)
    {
        return m_observers.observe(property, std::move(observer));
    }

    // The published ledger (observed); never newer than liveLedger().
    const core::UsageInsights& insights() const { return m_insights; }
    const core::UsageInsights& liveLedger() const { return m_liveLedger; }
    const QString& fileURL() const { return m_fileURL; }
    bool isDirty() const { return m_isDirty; }
    bool hasPendingFlush() const { return m_flushTimer.isValid(); }
    // What became of the file at start when it could not be used: "could not be loaded; set aside
    // as usage.json.bak", or why it is kept where it is. Nothing when it loaded or was missing,
    // and after reset() (which removes the copies set aside).
    const std::optional<QString>& loadNote() const { return m_loadNote; }
    // Why the last save did not reach the file ("<path> is kept as it is: it is read-only (mode
    // 0444)"); nothing once one did. Follows a timed save when its reply reaches the main loop.
    const std::optional<QString>& saveProblem() const { return m_saveProblem; }
    // Exposed so the host and tests can wait for the writes already handed over.
    base::SerialQueue& writeQueue() { return m_writeQueue; }

    // The engine's usage callback lands here, with the values it reports unchanged.
    void record(core::UsageEventKind kind, const QString& text, const std::optional<QString>& bundleID,
                const std::optional<QString>& appName);
    // Arms the 5 s save unless one is pending.
    void scheduleFlush();
    // Writes unsaved events (or a ledger whose last save failed) and waits for the write, after
    // every write queued earlier. Nothing pending: only waits for queued writes.
    void flushNow();
    // Empties both ledgers, cancels a pending save and deletes the file with the damaged copies
    // set aside beside it, usage.json.bak and its older copies (on the write queue, after writes
    // queued earlier).
    void reset();

    // --- Queries over the published ledger, with the current date and calendar -----------------------
    bool hasActivity() const { return m_insights.hasActivity(); }
    core::RangeSummary summary(core::UsageRange range) const;
    std::vector<core::DayPoint> chartPoints(core::UsageRange range, core::UsageMetric metric) const;
    core::ChartBucket chartBucket(core::UsageRange range) const;
    std::vector<core::AppUsage> topApps(core::UsageRange range, core::UsageMetric metric) const;

    double now() const;
    core::UsageCalendar calendar() const;

private:
    // What the write queue keeps between jobs; touched only on that queue once the store is built.
    struct DiskState {
        explicit DiskState(const QString& path) : damagedFile(path) {}
        base::io::DamagedFileGuard damagedFile; // an unreadable file that could not be set aside yet
        bool lastWriteFailed = false;
        QString lastFailure; // the failure line last logged, so a repeated failure is logged once
    };

    void load();
    // Writes the ledger; the problem that kept it from the file, already logged.
    static std::optional<QString> writeLedger(const core::UsageInsights& ledger, const QString& path, DiskState& disk,
                                              const SystemLog& log);
    void queueWrite();
    void onFlushTimer();
    // A save finished: a failed one is retried with the next timer.
    void onWriteDone(const std::optional<QString>& problem);
    // A line in the program's log and in the system log.
    void say(const QString& line) const;
    void setInsights(const core::UsageInsights& ledger);
    void setDirty(bool dirty);
    void clearFlushTimer();

    base::MainLoop& m_loop;
    CalendarSource m_calendar;
    SystemLog m_systemLog;

    core::UsageInsights m_insights;
    core::UsageInsights m_liveLedger;
    QString m_fileURL;
    bool m_isDirty = false;
    std::optional<QString> m_loadNote;
    std::optional<QString> m_saveProblem;
    std::uint64_t m_generation = 0; // counts resets
    base::Timer m_flushTimer;
    PropertyObservers<Property> m_observers;
    std::shared_ptr<DiskState> m_disk;
    // Held weakly by replies the write queue posts to the main loop.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Last member: destroyed first, finishing queued writes while the rest is still alive.
    base::SerialQueue m_writeQueue;
};

} // namespace qb::app
