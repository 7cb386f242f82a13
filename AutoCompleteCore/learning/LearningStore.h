#pragma once
// The engine's learning database: one object per database file. Opening turns a file on disk into
// a usable store: folder creation, the owner lock that keeps a second running copy away, the
// leftover-file checks, the integrity check with quarantine of a damaged file, the connection
// settings, the crash-safe bracket around migrations, the schema and rules gates that make a file
// from a newer build read-only for the launch, and the opening prune.
//
// Threads: opening runs on the caller's thread, with the configuration step on the store queue
// ("ai.quillbolt.learning.store"), which is the store's only lock. Every later use of the
// connection happens on that queue: writes are queued without blocking and pass one write runner;
// reads, close and discardMigrationMarker block their caller (from the queue itself they run
// inline). Completions and onChange run on the main loop given in Options, asynchronously and
// exactly once per request. A store opened without a main loop (tools, benchmarks, tests) runs
// them on the store queue instead, right after the work: they may read (reads run inline there)
// and queue writes, but must not wait for another thread that waits for the store. The status
// values (readOnlyReason, isClosedUntilRelaunch, isClosed, storedSchemaVersion) may be read from
// any thread.
//
// Ownership: made with std::make_shared so that queued work can hold it weakly. With a main loop,
// a reference that queued work took is handed back to main, so the store is destroyed there.
// Without one, the last reference may go on the store queue while a write runs: the store then
// closes on its queue, and the writes queued behind it find it gone and answer false.
#include "AutoCompleteCore/learning/LearningStoreError.h"
#include "AutoCompleteCore/learning/LearningStoreFiles.h"
#include "AutoCompleteCore/learning/LearningTypes.h"
#include "AutoCompleteCore/learning/OwnerLock.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "AutoCompleteCore/learning/StoreConnector.h"
#include "Base/Expected.h"
#include "Base/io/FileOps.h"
#include "Base/runtime/SerialQueue.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace qb::base {
class MainLoop;
}

namespace qb::core {

// Seams for crash tests; empty in production. Both run on the thread doing the work.
struct LearningStoreTestHooks {
    // Before every SQL statement of the migration and re-normalisation work of a file store
    // (inside the migration-marker bracket).
    std::function<void()> migrationStatement;
    // Right before a damaged database file is moved aside, with its path.
    std::function<void(const QString&)> beforeQuarantine;
};

struct LearningStoreOptions {
    // The store's clock, seconds since 1970; the system clock when empty.
    std::function<double()> now;
    LearningStoreTestHooks testHooks;
    // Where completions and onChange run; must outlive the store's queued work. Null: they run on
    // the store queue.
    base::MainLoop* mainLoop = nullptr;
    // The language code detected in a sample, absent when only the system language is known;
    // writes store no detected language when empty.
    std::function<std::optional<QString>(const QString&)> detectLanguage;
};

class LearningStore : public std::enable_shared_from_this<LearningStore> {
    struct Passkey {};

public:
    // Why this launch may only read the file.
    struct ReadOnlyReason {
        // fileNotWritable: the connection could only read the file (its permissions, its owner or
        // its folder's refuse writing), or a store file is one its owner keeps from being written
        // (chmod 444, another user's file), which the store then opens read-only and leaves as it is.
        enum class Kind { newerSchema, newerRules, fileNotWritable };
        Kind kind = Kind::newerSchema;
        std::int64_t fileVersion = 0; // the file's schema version, or its stored rules version
        // fileNotWritable of a kept file: which file and why, as "<path> is kept as it is: it is
        // read-only (mode 0444)"; empty otherwise.
        QString keptFile;

        static ReadOnlyReason newerSchema(std::int64_t v) { return {Kind::newerSchema, v, {}}; }
        static ReadOnlyReason newerRules(std::int64_t v) { return {Kind::newerRules, v, {}}; }
        static ReadOnlyReason fileNotWritable(QString keptFile = {}) { return {Kind::fileNotWritable, 0, std::move(keptFile)}; }
        friend bool operator==(const ReadOnlyReason&, const ReadOnlyReason&) = default;
    };

    // What an opening can fail with.
    using Failure = std::variant<SQLiteError, LearningStoreError, base::io::IoError>;
    using IsKnownWord = std::function<bool(const QString&)>;

    using TestHooks = LearningStoreTestHooks;
    using Options = LearningStoreOptions;

    enum class WriteKind { capture, control };

    using ClearFailure = StoreClearFailure;
    using ClearOutcome = StoreClearOutcome;
    static QString caseName(ClearFailure failure) { return qb::core::caseName(failure); }

    static constexpr std::int64_t autoPruneInterval = 500;
    static constexpr double changeNotificationDelay = 0.5;

    static constexpr std::int64_t buildRulesVersion = 1;

    // Opens (creating when needed) the store at `location`. Fails with the first error: a file
    // system error, storeHeldByAnotherProcess, an SQLiteError, a migration error, or a quarantine
    // or orphan step's error. A damaged file is quarantined and replaced by an empty database in
    // the same opening.
    static base::Expected<std::shared_ptr<LearningStore>, Failure> open(const QString& location, IsKnownWord isKnownWord,
                                                                         Options options = {});
    // An in-memory store: no lock, no integrity check, no quarantine, no marker; isKnownWord
    // always answers true.
    static base::Expected<std::shared_ptr<LearningStore>, Failure> inMemory(Options options = {});

    LearningStore(Passkey, std::optional<QString> fileURL, IsKnownWord isKnownWord, Options options);
    ~LearningStore();
    LearningStore(const LearningStore&) = delete;
    LearningStore& operator=(const LearningStore&) = delete;

    // Status, any thread.
    std::optional<ReadOnlyReason> readOnlyReason() const;
    bool isReadOnly() const { return readOnlyReason().has_value(); }
    bool isClosedUntilRelaunch() const { return m_isClosedUntilRelaunch.load(); }
    bool isClosed() const { return m_isClosed.load(); }
    std::int64_t storedSchemaVersion() const { return m_storedSchemaVersion.load(); }

    const std::optional<QString>& fileURL() const { return m_fileURL; }
    bool isInMemory() const { return m_isInMemory; }
    std::int64_t rulesVersion() const { return m_rulesVersion; }
    double now() const { return m_now(); }
    const IsKnownWord& isKnownWord() const { return m_isKnownWord; }

    // The store queue and, on it only, the connection (null while closed).
    base::SerialQueue& queue() { return m_queue; }
    SQLiteDatabase* database()
    {
        assert(m_queue.isCurrent());
        return m_database.get();
    }
    // Store queue only: the one-line description of the last failure.
    const std::optional<QString>& lastFailure() const
    {
        assert(m_queue.isCurrent());
        return m_lastFailure;
    }

    // Store queue only: the prune as of `date`. Throws SQLiteError.
    void pruneOnQueue(double date);

    // Capture writes: queued, dropped while the write switch is off, outcome never reported.
    void recordEvent(const LearningEvent& event);
    void recordComposition(const CompositionRecord& record);
    void recordFeedback(std::int64_t phraseID, bool accepted, std::optional<double> date = std::nullopt);
    // Control writes: run whatever the switch says; the completion learns whether the work succeeded.
    void prune(std::optional<double> date = std::nullopt);
    void forgetPhrase(std::int64_t phraseID, std::function<void(bool)> completion = {});
    void clearApp(const QString& bundleID, std::function<void(bool)> completion = {});
    // Deletes everything learned (or erases and recreates the files); the outcome arrives on main.
    void clearAll(std::function<void(ClearOutcome)> completion);

    // The write switch, applied when a request runs rather than when it is issued.
    void setAcceptsWrites(bool on);
    bool acceptsWrites();
    // Called on main at most once per 0.5 s of successful writing (without a main loop: on the
    // store queue, once for the writes queued before the notice). Any thread.
    void setOnChange(std::function<void()> onChange);

    // Reads: block the caller; the fallback (empty) when there is no database or the read fails.
    std::vector<LearnedPhrase> stablePhrases(const std::optional<QString>& language, const std::optional<QString>& bundleID,
                                             qsizetype limit, std::optional<double> time, bool sameDay);
    std::vector<LearnedPhrase> phrases(const std::optional<QString>& search, bool includeLearning, qsizetype limit);
    std::optional<LearnedPhrase> phrase(std::int64_t id);
    QHash<QString, std::int64_t> openerTotals();
    QStringList learnedWords(const QString& prefix, qsizetype limit);
    QSet<QString> allWords();
    QStringList searchCompositions(const QStringList& terms, const std::optional<QString>& language,
                                   const std::optional<QString>& bundleID, qsizetype limit);
    std::vector<CompositionSnippet> recentCompositions(const QStringList& terms, const std::optional<QString>& language,
                                                       const std::optional<QString>& bundleID, qsizetype limit);
    QHash<QString, std::int64_t> compositionCounts();
    LearningStats stats();

    // Checkpoints, closes the connection, removes the marker and releases the lock; final.
    void close();
    // Removes the migration marker of an open file store (the application quits).
    void discardMigrationMarker();

    // Files of a store: the database, "-wal", "-shm", "-journal" and the migration marker (never the
    // lock file). Static, any thread.
    static QStringList storeFileNames(const QString& location);
    static QStringList existingStoreFiles(const QString& location);
    static bool eraseStoreFiles(const QString& location);
    static std::int64_t diskUsage(const QString& location);
    // Erases a store nobody in this process opened, under its owner lock; calls `reopen` when cleared.
    static ClearOutcome eraseUnopenedStore(const QString& location, const std::function<void()>& reopen)
    {
        return LearningStoreFiles::eraseUnopened(location, reopen);
    }

    // "sqlite <code>: <message>" for SQLite errors, the store error's own text, or "POSIX <errno>".
    static QString describeError(const Failure& failure);
    // The full text form used in log lines.
    static QString failureText(const Failure& failure);
    // Size in bytes, 0 when missing or unreadable.
    static std::int64_t fileSize(const QString& path);

private:
    static base::Expected<std::shared_ptr<LearningStore>, Failure> guarded(
        const std::function<std::shared_ptr<LearningStore>()>& body);
    void adoptDatabase(std::unique_ptr<SQLiteDatabase> db, const QString& location);
    // After the connection on a kept file is gone: removes the side files it made there.
    void removeSideFilesMadeForKeptFile();
    void runConfigureOnQueue();
    void configure();
    void applySchemaAndRules(SQLiteDatabase& db);
    void setReadOnlyReason(std::optional<ReadOnlyReason> reason);

    using Work = std::function<void(SQLiteDatabase&)>;
    void submitWrite(const QString& label, WriteKind kind, Work work, std::function<void(bool)> completion);
    bool performWrite(const QString& label, WriteKind kind, const Work& work);
    template <class T>
    T performRead(const QString& label, T fallback, const std::function<T(SQLiteDatabase&)>& query);
    void recordReadOrWriteFailure(const QString& label, const Failure& failure, const QString& text, bool damaged);
    void recreateAfterQuarantine();
    // Opens a new, empty store at `location` (quarantining what is there first when asked). On
    // failure logs "Could not recreate store <afterWhat>: …", leaves the store closed until
    // relaunch and returns false. Store queue only.
    bool openFreshStore(const QString& location, bool quarantineFirst, const QString& afterWhat);
    bool eraseAndRecreate();
    ClearOutcome clearAllOnQueue();
    void scheduleChangeNotification();
    static void deliverChange(const std::weak_ptr<LearningStore>& weak);
    // Hands a strong reference to the main loop so that the store is destroyed on main; without a
    // main loop it is dropped on the calling (store) queue.
    static void releaseOnMain(base::MainLoop* loop, std::shared_ptr<LearningStore> self);
    // Posts a callback to the main loop, or runs it now (on the store queue) without one.
    static void deliver(base::MainLoop* loop, std::function<void()> callback);
    void callOnChange();

    base::SerialQueue m_queue;
    std::unique_ptr<SQLiteDatabase> m_database;
    const std::optional<QString> m_fileURL;
    const bool m_isInMemory;
    std::optional<OwnerLock> m_ownerLock;

    mutable std::mutex m_statusMutex;
    std::optional<ReadOnlyReason> m_readOnlyReason; // guarded by m_statusMutex
    std::atomic<bool> m_isClosedUntilRelaunch{false};
    std::atomic<bool> m_isClosed{false};
    std::atomic<std::int64_t> m_storedSchemaVersion{0};

    // Makes the connections, on the opening thread before the queue configures the first one,
    // then on the store queue; knows which files the owner keeps from being written.
    StoreConnector m_connector;

    // Store queue only.
    std::optional<QString> m_lastFailure;
    std::int64_t m_writesSincePrune = 0;
    bool m_acceptsWritesFlag = true;
    bool m_droppedWriteLogged = false;
    bool m_changeNotifyPending = false;

    mutable std::mutex m_onChangeMutex;
    std::function<void()> m_onChange; // guarded by m_onChangeMutex

    const std::int64_t m_rulesVersion = buildRulesVersion;
    const std::function<double()> m_now;
    const IsKnownWord m_isKnownWord;
    const TestHooks m_testHooks;
    base::MainLoop* const m_mainLoop;
    const std::function<std::optional<QString>(const QString&)> m_detectLanguage;
};

} // namespace qb::core
