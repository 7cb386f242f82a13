#include "AutoCompleteCore/learning/StoreConnector.h"

#include "AutoCompleteCore/learning/LearningStoreFiles.h"
#include "AutoCompleteCore/learning/MigrationMarker.h"
#include "AutoCompleteCore/learning/StoreQuarantine.h"
#include "Base/log/Logger.h"

#include <sqlite3.h>

namespace qb::core {

using base::Logger;

std::unique_ptr<SQLiteDatabase> StoreConnector::openChecked(const QString& location)
{
    // A log with content means the last run did not close cleanly: check everything then.
    const std::int64_t walBytes = LearningStoreFiles::fileSize(location + QStringLiteral("-wal"));
    StoreQuarantine::setAsideOrphanedSidecars(location);
    MigrationMarkerFile::removeBesideMissingStore(location);

    std::unique_ptr<SQLiteDatabase> db;
    QString checkResult;
    try {
        db = connect(location);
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

std::unique_ptr<SQLiteDatabase> StoreConnector::quarantineAndReopen(std::unique_ptr<SQLiteDatabase> damaged,
                                                                  const QString& location)
{
    // Never move a file that a connection still has open: closing it later would checkpoint into,
    // or delete the log of, whatever then sits at the old path.
    if (damaged)
        damaged->close();
    damaged.reset();
    quarantine(location, /*dropMarker=*/false);
    return connectClean(location);
}

void StoreConnector::quarantine(const QString& location, bool dropMarker)
{
    if (m_beforeQuarantine)
        m_beforeQuarantine(location);
    StoreQuarantine::quarantine(location);
    if (dropMarker)
        MigrationMarkerFile::remove(MigrationMarkerFile::pathFor(location));
}

std::unique_ptr<SQLiteDatabase> StoreConnector::connectClean(const QString& location)
{
    StoreQuarantine::setAsideOrphanedSidecars(location);
    MigrationMarkerFile::removeBesideMissingStore(location);
    return connect(location);
}

std::unique_ptr<SQLiteDatabase> StoreConnector::connect(const QString& location)
{
    return std::make_unique<SQLiteDatabase>(location, m_fileModes.survey(location));
}

} // namespace qb::core
