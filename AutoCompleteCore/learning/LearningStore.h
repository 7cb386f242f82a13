#pragma once
// The engine's learning database: one object per database file. Opening turns a file on disk into
// a usable store: folder creation, the owner lock that keeps a second running copy away, the
// leftover-file checks, the integrity check with quarantine of a damaged file, the connection
// settings, the crash-safe bracket around migrations, the schema and rules gates that make a file
// from a newer build read-only for the launch, and the opening prune.
//
// Threads: opening runs on the caller's thread, with the configuration step on the store queue
// ("ai.quillbolt.learning.store"), which is the store's only lock. Every later use of the
// connection happens on that queue. The status values (readOnlyReason, isClosedUntilRelaunch,
// isClosed, storedSchemaVersion) may be read from any thread.
//
// Ownership: made with std::make_shared so that queued work can hold it weakly; the last owner
// must not release it on the store queue itself (the queue cannot join its own worker).
#include "AutoCompleteCore/learning/LearningStoreError.h"
#include "AutoCompleteCore/learning/OwnerLock.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/Expected.h"
#include "Base/io/FileOps.h"
#include "Base/runtime/SerialQueue.h"

#include <QString>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace qb::core {

class LearningStore {
    struct Passkey {};

public:
    // Why this launch may only read the file.
    struct ReadOnlyReason {
        enum class Kind { newerSchema, newerRules };
        Kind kind = Kind::newerSchema;
        std::int64_t fileVersion = 0; // the file's schema version, or its stored rules version

        static ReadOnlyReason newerSchema(std::int64_t v) { return {Kind::newerSchema, v}; }
        static ReadOnlyReason newerRules(std::int64_t v) { return {Kind::newerRules, v}; }
        friend bool operator==(const ReadOnlyReason&, const ReadOnlyReason&) = default;
    };

    // What an opening can fail with.
    using Failure = std::variant<SQLiteError, LearningStoreError, base::io::IoError>;
    using IsKnownWord = std::function<bool(const QString&)>;

    // Seams for crash tests; empty in production. Both run on the thread doing the work.
    struct TestHooks {
        // Before every SQL statement of the migration and re-normalisation work of a file store
        // (inside the migration-marker bracket).
        std::function<void()> migrationStatement;
        // Right before a damaged database file is moved aside, with its path.
        std::function<void(const QString&)> beforeQuarantine;
    };

    struct Options {
        // The store's clock, seconds since 1970; the system clock when empty.
        std::function<double()> now;
        TestHooks testHooks;
    };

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

    // "sqlite <code>: <message>" for SQLite errors, the store error's own text, or "POSIX <errno>".
    static QString describeError(const Failure& failure);
    // The full text form used in log lines.
    static QString failureText(const Failure& failure);
    // Size in bytes, 0 when missing or unreadable.
    static std::int64_t fileSize(const QString& path);

private:
    static base::Expected<std::shared_ptr<LearningStore>, Failure> guarded(
        const std::function<std::shared_ptr<LearningStore>()>& body);
    // Gives a connection on `location`, quarantining a damaged file first. Throws.
    std::unique_ptr<SQLiteDatabase> openDatabase(const QString& location);
    std::unique_ptr<SQLiteDatabase> quarantineAndReopen(std::unique_ptr<SQLiteDatabase> damaged, const QString& location);
    void adoptDatabase(std::unique_ptr<SQLiteDatabase> db, const QString& location);
    void restrictFilePermissions(const QString& location);
    void runConfigureOnQueue();
    void configure();
    void applySchemaAndRules(SQLiteDatabase& db);
    void setReadOnlyReason(std::optional<ReadOnlyReason> reason);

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

    // Store queue only.
    std::optional<QString> m_lastFailure;

    const std::int64_t m_rulesVersion = buildRulesVersion;
    const std::function<double()> m_now;
    const IsKnownWord m_isKnownWord;
    const TestHooks m_testHooks;
};

} // namespace qb::core
