#include "AutoCompleteCore/learning/LearningStore.h"

#include "AutoCompleteCore/learning/LearningSchema.h"
#include "AutoCompleteCore/learning/MigrationMarker.h"
#include "AutoCompleteCore/learning/RulesVersion.h"
#include "AutoCompleteCore/learning/StoreFileUtil.h"
#include "AutoCompleteCore/learning/StorePruner.h"
#include "AutoCompleteCore/learning/StoreQuarantine.h"
#include "Base/log/Logger.h"
#include "Base/runtime/Clock.h"

#include <QFile>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cassert>
#include <exception>

namespace qb::core {

namespace {

using base::Logger;

const QString kQueueLabel = QStringLiteral("ai.quillbolt.learning.store");

const char* const kConnectionPragmas[] = {
    "PRAGMA journal_mode=WAL;",
    "PRAGMA synchronous=NORMAL;",
    "PRAGMA foreign_keys=ON;",
    "PRAGMA secure_delete=ON;",
    "PRAGMA wal_autocheckpoint=200;",
    "PRAGMA journal_size_limit=1048576;",
};

int traceStatement(unsigned, void* context, void*, void*)
{
    const auto* hook = static_cast<const std::function<void()>*>(context);
    (*hook)();
    return 0;
}

// Calls the crash-test hook before every statement on the connection while it lives.
class StatementTrace {
public:
    StatementTrace(SQLiteDatabase& db, const std::function<void()>& hook)
        : m_handle(hook ? db.handle() : nullptr)
    {
        if (m_handle)
            sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &traceStatement, const_cast<std::function<void()>*>(&hook));
    }
    ~StatementTrace()
    {
        if (m_handle)
            sqlite3_trace_v2(m_handle, 0, nullptr, nullptr);
    }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

private:
    sqlite3* m_handle;
};

} // namespace

LearningStore::LearningStore(Passkey, std::optional<QString> fileURL, IsKnownWord isKnownWord, Options options)
    : m_queue(kQueueLabel, base::QueuePriority::utility)
    , m_fileURL(std::move(fileURL))
    , m_isInMemory(!m_fileURL.has_value())
    , m_now(options.now ? std::move(options.now) : std::function<double()>([] { return base::Clock::system().wallSeconds(); }))
    , m_isKnownWord(std::move(isKnownWord))
    , m_testHooks(std::move(options.testHooks))
{
}

LearningStore::~LearningStore()
{
    // Finish queued work before the connection goes; close the connection before the lock goes,
    // so that no other copy can open the file while this one still writes to it.
    m_queue.shutdown();
    m_database.reset();
    m_ownerLock.reset();
}

base::Expected<std::shared_ptr<LearningStore>, LearningStore::Failure> LearningStore::guarded(
    const std::function<std::shared_ptr<LearningStore>()>& body)
{
    try {
        return body();
    } catch (const SQLiteError& error) {
        return base::unexpected(Failure(error));
    } catch (const LearningStoreError& error) {
        return base::unexpected(Failure(error));
    } catch (const base::io::IoError& error) {
        return base::unexpected(Failure(error));
    }
}

base::Expected<std::shared_ptr<LearningStore>, LearningStore::Failure> LearningStore::open(
    const QString& location, IsKnownWord isKnownWord, Options options)
{
    return guarded([&] {
        auto store = std::make_shared<LearningStore>(Passkey{}, location, std::move(isKnownWord), std::move(options));
        auto folder = base::io::ensureDirectory(storefile::folderOf(location));
        if (!folder)
            throw folder.error();
        store->m_ownerLock.emplace(OwnerLock::acquire(location));
        store->adoptDatabase(store->openDatabase(location), location);
        return store;
    });
}

base::Expected<std::shared_ptr<LearningStore>, LearningStore::Failure> LearningStore::inMemory(Options options)
{
    return guarded([&] {
        auto store = std::make_shared<LearningStore>(Passkey{}, std::nullopt, [](const QString&) { return true; },
                                                     std::move(options));
        store->m_database = std::make_unique<SQLiteDatabase>(QStringLiteral(":memory:"));
        store->runConfigureOnQueue();
        return store;
    });
}

std::unique_ptr<SQLiteDatabase> LearningStore::openDatabase(const QString& location)
{
    // A log with content means the last run did not close cleanly: check everything then.
    const std::int64_t walBytes = fileSize(location + QStringLiteral("-wal"));
    StoreQuarantine::setAsideOrphanedSidecars(location);
    MigrationMarkerFile::removeBesideMissingStore(location);

    std::unique_ptr<SQLiteDatabase> db;
    QString checkResult;
    try {
        db = std::make_unique<SQLiteDatabase>(location);
        checkResult = QStringLiteral("missing");
        db->query(walBytes > 0 ? QStringLiteral("PRAGMA integrity_check") : QStringLiteral("PRAGMA quick_check"), {},
                  [&](sqlite3_stmt* row) {
                      checkResult = SQLiteDatabase::columnText(row, 0).value_or(QStringLiteral("missing"));
                  });
    } catch (const SQLiteError& error) {
        if (!error.marksDamagedFile()) {
            if (db)
                db->close();
            throw;
        }
        Logger::warn(QStringLiteral("[LEARNING] Store open failed (%1) \u2014 quarantining").arg(error.description()));
        return quarantineAndReopen(std::move(db), location);
    }
    if (checkResult == QLatin1String("ok"))
        return db;
    Logger::warn(QStringLiteral("[LEARNING] Store failed quick_check (%1) \u2014 quarantining").arg(checkResult));
    return quarantineAndReopen(std::move(db), location);
}

std::unique_ptr<SQLiteDatabase> LearningStore::quarantineAndReopen(std::unique_ptr<SQLiteDatabase> damaged,
                                                                  const QString& location)
{
    // Never move a file that a connection still has open: closing it later would checkpoint into,
    // or delete the log of, whatever then sits at the old path.
    if (damaged)
        damaged->close();
    damaged.reset();
    if (m_testHooks.beforeQuarantine)
        m_testHooks.beforeQuarantine(location);
    StoreQuarantine::quarantine(location);
    StoreQuarantine::setAsideOrphanedSidecars(location);
    MigrationMarkerFile::removeBesideMissingStore(location);
    return std::make_unique<SQLiteDatabase>(location);
}

void LearningStore::adoptDatabase(std::unique_ptr<SQLiteDatabase> db, const QString& location)
{
    m_database = std::move(db);
    try {
        restrictFilePermissions(location);
        runConfigureOnQueue();
    } catch (const MigrationMarkerSecondDeath& death) {
        Logger::error(QStringLiteral("[LEARNING] Quarantining the store: %1 launches died inside its migration or rebuild")
                          .arg(death.deaths));
        m_database->close();
        m_database.reset();
        if (m_testHooks.beforeQuarantine)
            m_testHooks.beforeQuarantine(location);
        StoreQuarantine::quarantine(location);
        MigrationMarkerFile::remove(MigrationMarkerFile::pathFor(location));
        StoreQuarantine::setAsideOrphanedSidecars(location);
        MigrationMarkerFile::removeBesideMissingStore(location);
        m_database = std::make_unique<SQLiteDatabase>(location);
        restrictFilePermissions(location);
        runConfigureOnQueue();
    }
}

void LearningStore::restrictFilePermissions(const QString& location)
{
    storefile::setPermissions(location, 0600);
}

void LearningStore::runConfigureOnQueue()
{
    // Exceptions never cross the queue: carry the failure back to this thread.
    std::exception_ptr failure;
    m_queue.sync([&] {
        try {
            configure();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

void LearningStore::configure()
{
    assert(m_queue.isCurrent());
    if (!m_database)
        return;
    SQLiteDatabase& db = *m_database;
    setReadOnlyReason(std::nullopt);
    for (const char* pragma : kConnectionPragmas)
        db.exec(QLatin1String(pragma));

    std::int64_t fileVersion = 0;
    db.scalarInt(QStringLiteral("PRAGMA user_version"), {}, fileVersion);
    std::int64_t fileRules = 1;
    bool needsWork = true;
    if (fileVersion != 0) {
        fileRules = RulesVersion::parseStored(RulesVersion::readStoredText(db)).value_or(1);
        if (fileVersion == LearningSchema::currentVersion)
            needsWork = fileRules < m_rulesVersion;
        else if (fileVersion > LearningSchema::currentVersion)
            needsWork = false;
    }

    const std::optional<QString> installID = MigrationMarkerFile::readInstallID(db, fileVersion);
    const std::optional<QString> markerPath =
        m_fileURL ? std::optional<QString>(MigrationMarkerFile::pathFor(*m_fileURL)) : std::nullopt;
    const std::int64_t deadAttempts =
        MigrationMarkerFile::check(markerPath, fileVersion, fileRules, installID, needsWork);

    if (markerPath && needsWork) {
        MigrationMarkerFile::write({deadAttempts, fileVersion, fileRules, installID}, *markerPath);
        // Only a process that dies inside this bracket leaves the marker behind.
        try {
            StatementTrace trace(db, m_testHooks.migrationStatement);
            applySchemaAndRules(db);
        } catch (...) {
            MigrationMarkerFile::remove(*markerPath);
            throw;
        }
        MigrationMarkerFile::remove(*markerPath);
    } else {
        applySchemaAndRules(db);
    }

    if (readOnlyReason())
        return;
    try {
        pruneOnQueue(m_now());
    } catch (const SQLiteError& error) {
        Logger::warn(QStringLiteral("[LEARNING] The open-time prune failed (%1) \u2014 keeping the store open without it")
                         .arg(error.description()));
        m_lastFailure = describeError(error);
    }
}

void LearningStore::applySchemaAndRules(SQLiteDatabase& db)
{
    const bool newer = LearningSchema::migrateSchema(db, LearningSchema::currentVersion);
    std::int64_t version = 0;
    db.scalarInt(QStringLiteral("PRAGMA user_version"), {}, version);
    m_storedSchemaVersion.store(version);
    if (newer) {
        setReadOnlyReason(ReadOnlyReason::newerSchema(version));
        Logger::warn(QStringLiteral("[LEARNING] Store is read-only this launch (schema %1 is from a newer build)").arg(version));
        return;
    }
    if (auto newerRules = RulesVersion::rulesVersionStep(db, m_rulesVersion))
        setReadOnlyReason(ReadOnlyReason::newerRules(*newerRules));
}

void LearningStore::pruneOnQueue(double date)
{
    assert(m_queue.isCurrent());
    StorePruner::prune(m_database.get(), m_fileURL, date);
}

std::optional<LearningStore::ReadOnlyReason> LearningStore::readOnlyReason() const
{
    std::lock_guard lock(m_statusMutex);
    return m_readOnlyReason;
}

void LearningStore::setReadOnlyReason(std::optional<ReadOnlyReason> reason)
{
    std::lock_guard lock(m_statusMutex);
    m_readOnlyReason = reason;
}

QString LearningStore::describeError(const Failure& failure)
{
    if (const auto* sqlite = std::get_if<SQLiteError>(&failure))
        return QStringLiteral("sqlite %1: %2").arg(QString::number(sqlite->code), sqlite->message);
    if (const auto* store = std::get_if<LearningStoreError>(&failure))
        return store->description();
    return QStringLiteral("POSIX %1").arg(std::get<base::io::IoError>(failure).code);
}

QString LearningStore::failureText(const Failure& failure)
{
    if (const auto* sqlite = std::get_if<SQLiteError>(&failure))
        return sqlite->description();
    if (const auto* store = std::get_if<LearningStoreError>(&failure))
        return store->description();
    return std::get<base::io::IoError>(failure).message;
}

std::int64_t LearningStore::fileSize(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace qb::core
