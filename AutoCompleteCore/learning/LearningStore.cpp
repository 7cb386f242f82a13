#include "AutoCompleteCore/learning/LearningStore.h"

#include "AutoCompleteCore/learning/LearningSchema.h"
#include "AutoCompleteCore/learning/LearningStoreFiles.h"
#include "AutoCompleteCore/learning/MigrationMarker.h"
#include "AutoCompleteCore/learning/RulesVersion.h"
#include "AutoCompleteCore/learning/StatementTrace.h"
#include "AutoCompleteCore/learning/StoreConnector.h"
#include "AutoCompleteCore/learning/StoreFileUtil.h"
#include "AutoCompleteCore/learning/StorePruner.h"
#include "AutoCompleteCore/learning/StoreMaintenance.h"
#include "AutoCompleteCore/learning/StoreQuarantine.h"
#include "AutoCompleteCore/learning/StoreQueries.h"
#include "AutoCompleteCore/learning/StoreWriter.h"
#include "Base/log/Logger.h"
#include "Base/runtime/Clock.h"
#include "Base/runtime/MainLoop.h"
#include "Base/text/CharacterProperties.h"


#include <cassert>
#include <cerrno>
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

} // namespace

LearningStore::LearningStore(Passkey, std::optional<QString> fileURL, IsKnownWord isKnownWord, Options options)
    : m_queue(kQueueLabel, base::QueuePriority::utility)
    , m_fileURL(std::move(fileURL))
    , m_isInMemory(!m_fileURL.has_value())
    , m_connector(options.testHooks.beforeQuarantine)
    , m_now(options.now ? std::move(options.now) : std::function<double()>([] { return base::Clock::system().wallSeconds(); }))
    , m_isKnownWord(std::move(isKnownWord))
    , m_testHooks(std::move(options.testHooks))
    , m_mainLoop(options.mainLoop)
    , m_detectLanguage(std::move(options.detectLanguage))
{
}

LearningStore::~LearningStore()
{
    // Finish queued work before the connection goes; close the connection before the lock goes,
    // so that no other copy can open the file while this one still writes to it.
    m_queue.shutdown();
    m_database.reset();
    removeSideFilesMadeForKeptFile();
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
        store->adoptDatabase(store->m_connector.openChecked(location), location);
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

void LearningStore::adoptDatabase(std::unique_ptr<SQLiteDatabase> db, const QString& location)
{
    m_database = std::move(db);
    try {
        m_connector.fileModes().restrict(location);
        runConfigureOnQueue();
    } catch (const MigrationMarkerSecondDeath& death) {
        Logger::error(QStringLiteral("[LEARNING] Quarantining the store: %1 launches died inside its migration or rebuild")
                          .arg(death.deaths));
        m_database->close();
        m_database.reset();
        m_connector.quarantine(location, /*dropMarker=*/true);
        m_database = m_connector.connectClean(location);
        m_connector.fileModes().restrict(location);
        runConfigureOnQueue();
    }
}

void LearningStore::removeSideFilesMadeForKeptFile()
{
    // Only under the owner lock: without it they may be another copy's.
    if (m_fileURL && !m_database && m_ownerLock)
        m_connector.fileModes().removeSideFilesMadeForKeptFile(*m_fileURL);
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
    // SQLite opens a file it may not write read-only without failing: nothing could be learned.
    if (db.isReadOnly()) {
        setReadOnlyReason(ReadOnlyReason::fileNotWritable(m_connector.fileModes().keptFile().value_or(QString())));
        m_connector.fileModes().logReadOnly(db.path());
    }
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
        if (error.code == SQLiteError::readOnlyCode) {
            setReadOnlyReason(ReadOnlyReason::fileNotWritable());
            Logger::warn(QStringLiteral("[LEARNING] Store is read-only: %1 cannot be written \u2014 nothing new is learned until it can")
                             .arg(db.path()));
        }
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

std::int64_t LearningStore::fileSize(const QString& path) { return LearningStoreFiles::fileSize(path); }

// ---- Write runner, read runner, recovery and change notification -------------------------------

void LearningStore::releaseOnMain(base::MainLoop* loop, std::shared_ptr<LearningStore> self)
{
    if (self && loop)
        loop->post([s = std::move(self)]() mutable { s.reset(); });
    // Without a main loop the reference goes here, on the store queue; when it was the last one
    // the store is destroyed on its own queue, which lets the queue end by itself.
}

void LearningStore::deliver(base::MainLoop* loop, std::function<void()> callback)
{
    if (loop)
        loop->post(std::move(callback));
    else
        callback();
}

void LearningStore::submitWrite(const QString& label, WriteKind kind, Work work, std::function<void(bool)> completion)
{
    std::weak_ptr<LearningStore> weak = weak_from_this();
    base::MainLoop* loop = m_mainLoop;
    m_queue.async([weak, loop, label, kind, work = std::move(work), completion = std::move(completion)] {
        std::shared_ptr<LearningStore> self = weak.lock();
        const bool ok = self && self->performWrite(label, kind, work);
        if (completion)
            deliver(loop, [completion, ok] { completion(ok); });
        releaseOnMain(loop, std::move(self));
    });
}

bool LearningStore::performWrite(const QString& label, WriteKind kind, const Work& work)
{
    assert(m_queue.isCurrent());
    if (!m_database || readOnlyReason())
        return false;
    if (kind == WriteKind::capture && !m_acceptsWritesFlag) {
        if (!m_droppedWriteLogged) {
            m_droppedWriteLogged = true;
            Logger::info(QStringLiteral("[LEARNING] %1: dropped \u2014 Learning was turned off before it ran (later drops "
                                        "are not logged until it is on again)")
                             .arg(label));
        }
        return false;
    }
    try {
        work(*m_database);
    } catch (const SQLiteError& error) {
        recordReadOrWriteFailure(label, error, error.description(), error.marksDamagedFile());
        return false;
    } catch (const LearningStoreError& error) {
        recordReadOrWriteFailure(label, error, error.description(), false);
        return false;
    } catch (const base::io::IoError& error) {
        recordReadOrWriteFailure(label, error, error.message, false);
        return false;
    }
    if (++m_writesSincePrune >= autoPruneInterval) {
        m_writesSincePrune = 0;
        try {
            pruneOnQueue(m_now());
        } catch (const SQLiteError&) {
        }
    }
    scheduleChangeNotification();
    return true;
}

void LearningStore::recordReadOrWriteFailure(const QString& label, const Failure& failure, const QString& text,
                                             bool damaged)
{
    m_lastFailure = describeError(failure);
    if (damaged) {
        Logger::warn(QStringLiteral("[LEARNING] %1: corruption (%2) \u2014 quarantining store").arg(label, text));
        recreateAfterQuarantine();
    } else {
        Logger::warn(QStringLiteral("[LEARNING] %1 failed: %2").arg(label, text));
    }
}

template <class T>
T LearningStore::performRead(const QString& label, T fallback, const std::function<T(SQLiteDatabase&)>& query)
{
    std::optional<T> result;
    // From the store queue itself, sync() runs inline.
    m_queue.sync([&] {
        if (!m_database)
            return;
        try {
            result.emplace(query(*m_database));
        } catch (const SQLiteError& error) {
            recordReadOrWriteFailure(label, error, error.description(), error.marksDamagedFile());
        } catch (const LearningStoreError& error) {
            recordReadOrWriteFailure(label, error, error.description(), false);
        } catch (const base::io::IoError& error) {
            recordReadOrWriteFailure(label, error, error.message, false);
        }
    });
    return result ? std::move(*result) : std::move(fallback);
}

bool LearningStore::openFreshStore(const QString& location, bool quarantineFirst, const QString& afterWhat)
{
    QString failure;
    try {
        if (quarantineFirst)
            StoreQuarantine::quarantine(location);
        m_database = m_connector.connectClean(location);
        m_connector.fileModes().restrict(location);
        configure();
    } catch (const SQLiteError& error) {
        failure = error.description();
    } catch (const LearningStoreError& error) {
        failure = error.description();
    } catch (const base::io::IoError& error) {
        failure = error.message;
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (failure.isNull())
        return true;
    Logger::error(QStringLiteral("[LEARNING] Could not recreate store %1: %2 \u2014 learning off until relaunch")
                      .arg(afterWhat, failure));
    if (m_database)
        m_database->close();
    m_database.reset();
    m_isClosedUntilRelaunch.store(true);
    return false;
}

void LearningStore::recreateAfterQuarantine()
{
    assert(m_queue.isCurrent());
    if (m_database)
        m_database->close();
    m_database.reset();
    if (!m_fileURL || m_isClosed.load())
        return;
    const QString location = *m_fileURL;
    if (!openFreshStore(location, /*quarantineFirst=*/true, QStringLiteral("after quarantine")))
        return;
    m_isClosedUntilRelaunch.store(false);
    Logger::info(QStringLiteral("[LEARNING] Store recreated after quarantine"));
}

void LearningStore::setOnChange(std::function<void()> onChange)
{
    std::lock_guard lock(m_onChangeMutex);
    m_onChange = std::move(onChange);
}

void LearningStore::scheduleChangeNotification()
{
    assert(m_queue.isCurrent());
    {
        std::lock_guard lock(m_onChangeMutex);
        if (!m_onChange)
            return;
    }
    if (m_changeNotifyPending)
        return;
    m_changeNotifyPending = true;
    std::weak_ptr<LearningStore> weak = weak_from_this();
    if (!m_mainLoop) {
        // No main loop, no timer: the notice runs on this queue behind the writes already queued,
        // and covers them all.
        m_queue.async([weak] {
            if (std::shared_ptr<LearningStore> self = weak.lock()) {
                self->m_changeNotifyPending = false;
                self->callOnChange();
            }
        });
        return;
    }
    base::MainLoop* loop = m_mainLoop;
    loop->post([weak, loop] { loop->postAfter(changeNotificationDelay, [weak] { deliverChange(weak); }); });
}

void LearningStore::callOnChange()
{
    std::function<void()> onChange;
    {
        std::lock_guard lock(m_onChangeMutex);
        onChange = m_onChange;
    }
    if (onChange)
        onChange();
}

void LearningStore::deliverChange(const std::weak_ptr<LearningStore>& weak)
{
    std::shared_ptr<LearningStore> self = weak.lock();
    if (!self)
        return;
    self->m_queue.async([weak] {
        if (std::shared_ptr<LearningStore> s = weak.lock()) {
            s->m_changeNotifyPending = false;
            base::MainLoop* loop = s->m_mainLoop;
            releaseOnMain(loop, std::move(s));
        }
    });
    self->callOnChange();
}

void LearningStore::setAcceptsWrites(bool on)
{
    std::weak_ptr<LearningStore> weak = weak_from_this();
    base::MainLoop* loop = m_mainLoop;
    m_queue.async([weak, loop, on] {
        if (std::shared_ptr<LearningStore> self = weak.lock()) {
            self->m_acceptsWritesFlag = on;
            if (on)
                self->m_droppedWriteLogged = false;
            releaseOnMain(loop, std::move(self));
        }
    });
}

bool LearningStore::acceptsWrites()
{
    if (m_queue.isCurrent())
        return m_acceptsWritesFlag;
    bool value = true;
    m_queue.sync([&] { value = m_acceptsWritesFlag; });
    return value;
}

// ---- Writes ------------------------------------------------------------------------------------

void LearningStore::recordEvent(const LearningEvent& event)
{
    const StoreWriter::Context context{m_detectLanguage, m_isKnownWord};
    submitWrite(QStringLiteral("record event"), WriteKind::capture,
                [event, context](SQLiteDatabase& db) { StoreWriter::writeEvent(db, event, context); }, {});
}

void LearningStore::recordComposition(const CompositionRecord& record)
{
    const StoreWriter::Context context{m_detectLanguage, m_isKnownWord};
    submitWrite(QStringLiteral("record composition"), WriteKind::capture,
                [record, context](SQLiteDatabase& db) { StoreWriter::writeComposition(db, record, context); }, {});
}

void LearningStore::recordFeedback(std::int64_t phraseID, bool accepted, std::optional<double> date)
{
    LearningEvent event;
    event.kind = accepted ? LearningEventKind::recallAccepted : LearningEventKind::recallRejected;
    event.timestamp = date.value_or(m_now());
    event.sessionID = QStringLiteral("feedback");
    event.phraseID = phraseID;
    const StoreWriter::Context context{m_detectLanguage, m_isKnownWord};
    submitWrite(QStringLiteral("recall feedback"), WriteKind::capture,
                [event, context](SQLiteDatabase& db) { StoreWriter::writeEvent(db, event, context); }, {});
}

void LearningStore::prune(std::optional<double> date)
{
    const double when = date.value_or(m_now());
    const std::optional<QString> fileURL = m_fileURL;
    submitWrite(QStringLiteral("prune"), WriteKind::control,
                [fileURL, when](SQLiteDatabase& db) { StorePruner::prune(&db, fileURL, when); }, {});
}

void LearningStore::forgetPhrase(std::int64_t phraseID, std::function<void(bool)> completion)
{
    submitWrite(QStringLiteral("forget phrase"), WriteKind::control,
                [phraseID](SQLiteDatabase& db) { StoreMaintenance::forgetPhrase(db, phraseID); }, std::move(completion));
}

void LearningStore::clearApp(const QString& bundleID, std::function<void(bool)> completion)
{
    const IsKnownWord isKnownWord = m_isKnownWord;
    submitWrite(QStringLiteral("clear app"), WriteKind::control,
                [bundleID, isKnownWord](SQLiteDatabase& db) { StoreMaintenance::clearApp(db, bundleID, isKnownWord); },
                std::move(completion));
}

// ---- Reads -------------------------------------------------------------------------------------

std::vector<LearnedPhrase> LearningStore::stablePhrases(const std::optional<QString>& language,
                                                        const std::optional<QString>& bundleID, qsizetype limit,
                                                        std::optional<double> time, bool sameDay)
{
    const double when = time.value_or(m_now());
    return performRead<std::vector<LearnedPhrase>>(QStringLiteral("stable phrases"), {}, [&](SQLiteDatabase& db) {
        return StoreQueries::stablePhrases(db, language, bundleID, limit, when, sameDay);
    });
}

std::vector<LearnedPhrase> LearningStore::phrases(const std::optional<QString>& search, bool includeLearning,
                                                  qsizetype limit)
{
    return performRead<std::vector<LearnedPhrase>>(QStringLiteral("phrases"), {}, [&](SQLiteDatabase& db) {
        return StoreQueries::phrases(db, search, includeLearning, limit);
    });
}

std::optional<LearnedPhrase> LearningStore::phrase(std::int64_t id)
{
    return performRead<std::optional<LearnedPhrase>>(QStringLiteral("phrase"), std::nullopt,
                                                     [&](SQLiteDatabase& db) { return StoreQueries::phrase(db, id); });
}

QHash<QString, std::int64_t> LearningStore::openerTotals()
{
    return performRead<QHash<QString, std::int64_t>>(QStringLiteral("opener totals"), {},
                                                     [](SQLiteDatabase& db) { return StoreQueries::openerTotals(db); });
}

QStringList LearningStore::learnedWords(const QString& prefix, qsizetype limit)
{
    const QString lowered = base::text::lowercased(prefix);
    if (lowered.isEmpty())
        return {};
    return performRead<QStringList>(QStringLiteral("learned words"), {}, [&](SQLiteDatabase& db) {
        return StoreQueries::learnedWords(db, lowered, limit);
    });
}

QSet<QString> LearningStore::allWords()
{
    return performRead<QSet<QString>>(QStringLiteral("all words"), {},
                                      [](SQLiteDatabase& db) { return StoreQueries::allWords(db); });
}

QStringList LearningStore::searchCompositions(const QStringList& terms, const std::optional<QString>& language,
                                              const std::optional<QString>& bundleID, qsizetype limit)
{
    const QStringList cleaned = StoreQueries::cleanTerms(terms);
    if (cleaned.isEmpty())
        return {};
    return performRead<QStringList>(QStringLiteral("search compositions"), {}, [&](SQLiteDatabase& db) {
        return StoreQueries::searchCompositions(db, cleaned, language, bundleID, limit);
    });
}

std::vector<CompositionSnippet> LearningStore::recentCompositions(const QStringList& terms,
                                                                  const std::optional<QString>& language,
                                                                  const std::optional<QString>& bundleID, qsizetype limit)
{
    const QStringList cleaned = StoreQueries::cleanTerms(terms);
    return performRead<std::vector<CompositionSnippet>>(QStringLiteral("recent compositions"), {}, [&](SQLiteDatabase& db) {
        return StoreQueries::recentCompositions(db, cleaned, language, bundleID, limit);
    });
}

QHash<QString, std::int64_t> LearningStore::compositionCounts()
{
    return performRead<QHash<QString, std::int64_t>>(QStringLiteral("composition counts"), {},
                                                     [](SQLiteDatabase& db) { return StoreQueries::compositionCounts(db); });
}

LearningStats LearningStore::stats()
{
    return performRead<LearningStats>(QStringLiteral("stats"), {}, [this](SQLiteDatabase& db) {
        return StoreQueries::stats(db, m_fileURL, m_lastFailure);
    });
}

// ---- Clear all, close and store files ----------------------------------------------------------

void LearningStore::clearAll(std::function<void(ClearOutcome)> completion)
{
    std::weak_ptr<LearningStore> weak = weak_from_this();
    base::MainLoop* loop = m_mainLoop;
    m_queue.async([weak, loop, completion = std::move(completion)] {
        std::shared_ptr<LearningStore> self = weak.lock();
        const ClearOutcome outcome = self ? self->clearAllOnQueue() : ClearOutcome::failed(ClearFailure::filesRemain);
        if (completion)
            deliver(loop, [completion, outcome] { completion(outcome); });
        releaseOnMain(loop, std::move(self));
    });
}

LearningStore::ClearOutcome LearningStore::clearAllOnQueue()
{
    assert(m_queue.isCurrent());
    if (m_isClosed.load()) {
        Logger::error(QStringLiteral("[LEARNING] clear all: the store is closed \u2014 nothing touched"));
        return ClearOutcome::failed(ClearFailure::storeClosed);
    }
    if (m_database && !readOnlyReason()) {
        bool rowsDeleted = false;
        try {
            StoreMaintenance::eraseAllRows(*m_database, m_rulesVersion);
            rowsDeleted = true;
            if (!m_fileURL || m_isInMemory) {
                scheduleChangeNotification();
                return ClearOutcome::cleared();
            }
            m_database->exec(QStringLiteral("VACUUM;"));
            m_database->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            const bool copiesGone = StoreQuarantine::removeFiles(StoreQuarantine::quarantineCopies(*m_fileURL) +
                                                                 StoreQuarantine::orphanedSidecars(*m_fileURL));
            const QString journal = *m_fileURL + QStringLiteral("-journal");
            const bool journalGone = !storefile::exists(journal) || StoreQuarantine::removeFiles({journal});
            scheduleChangeNotification();
            return copiesGone && journalGone ? ClearOutcome::cleared() : ClearOutcome::failed(ClearFailure::filesRemain);
        } catch (const SQLiteError& error) {
            // When the compaction fails after the row deletion committed, the learned data did
            // change: observers still hear of it, although nothing was erased.
            const int primary = error.code & 0xFF;
            const QString prefix = QStringLiteral("[LEARNING] clear all: rows could not be deleted (%1) \u2014 ").arg(error.description());
            if (error.marksDamagedFile()) {
                Logger::warn(QStringLiteral("[LEARNING] clear all: the file is damaged (%1) \u2014 erasing the files instead")
                                 .arg(error.description()));
            } else if (primary == 8 || primary == 10 || primary == 13 || primary == 14) {
                Logger::error(prefix + QStringLiteral("nothing erased; the disk refused the write"));
                if (rowsDeleted)
                    scheduleChangeNotification();
                return ClearOutcome::failed(ClearFailure::diskNotWritable);
            } else if (primary == 5 || primary == 6) {
                Logger::error(prefix + QStringLiteral("nothing erased; another copy of QuillBolt holds the store"));
                if (rowsDeleted)
                    scheduleChangeNotification();
                return ClearOutcome::failed(ClearFailure::storeBusy);
            } else {
                Logger::error(prefix + QStringLiteral("the store is this process's and broken; erasing the files instead"));
            }
        } catch (const base::io::IoError& error) {
            Logger::error(QStringLiteral("[LEARNING] clear all: rows could not be deleted (%1) \u2014 erasing the files instead")
                              .arg(error.message));
        }
    }
    if (m_isInMemory || !m_fileURL)
        return ClearOutcome::failed(ClearFailure::filesRemain);
    const bool recreated = eraseAndRecreate();
    scheduleChangeNotification();
    return recreated ? ClearOutcome::cleared() : ClearOutcome::failed(ClearFailure::filesRemain);
}

bool LearningStore::eraseAndRecreate()
{
    assert(m_queue.isCurrent());
    if (!m_fileURL)
        return false;
    if (m_database)
        m_database->close();
    m_database.reset();
    const QString location = *m_fileURL;
    const bool erased = eraseStoreFiles(location);
    // Quarantined and set-aside copies hold learned text too: clearing all leaves none of it.
    const bool copiesGone = StoreQuarantine::removeFiles(StoreQuarantine::quarantineCopies(location) +
                                                         StoreQuarantine::orphanedSidecars(location));
    for (const QString& suffix : StoreQuarantine::sidecarSuffixes()) {
        if (storefile::exists(location + suffix)) {
            Logger::error(QStringLiteral("[LEARNING] clear all: a log sidecar is still under the store's name \u2014 leaving "
                                         "the store closed until relaunch"));
            m_isClosedUntilRelaunch.store(true);
            return false;
        }
    }
    if (!openFreshStore(location, /*quarantineFirst=*/false, QStringLiteral("after erasing it")))
        return false;
    m_isClosedUntilRelaunch.store(false);
    Logger::info(QStringLiteral("[LEARNING] Store erased and recreated (clear all)"));
    return erased && copiesGone && !readOnlyReason();
}

QStringList LearningStore::storeFileNames(const QString& location) { return LearningStoreFiles::names(location); }

QStringList LearningStore::existingStoreFiles(const QString& location) { return LearningStoreFiles::existing(location); }

bool LearningStore::eraseStoreFiles(const QString& location) { return LearningStoreFiles::erase(location); }

std::int64_t LearningStore::diskUsage(const QString& location) { return LearningStoreFiles::diskUsage(location); }

void LearningStore::close()
{
    m_queue.sync([this] {
        if (m_isClosed.load())
            return;
        if (m_fileURL && m_database && m_database->isOpen()) {
            try {
                m_database->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            } catch (const SQLiteError&) {
            }
        }
        if (m_database)
            m_database->close();
        m_database.reset();
        removeSideFilesMadeForKeptFile();
        if (m_fileURL && !m_isInMemory)
            storefile::unlinkPath(MigrationMarkerFile::pathFor(*m_fileURL));
        m_ownerLock.reset();
        m_isClosed.store(true);
    });
}

void LearningStore::discardMigrationMarker()
{
    m_queue.sync([this] {
        if (!m_isClosed.load() && !m_isInMemory && m_fileURL)
            storefile::unlinkPath(MigrationMarkerFile::pathFor(*m_fileURL));
    });
}

} // namespace qb::core
