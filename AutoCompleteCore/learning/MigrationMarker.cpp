#include "AutoCompleteCore/learning/MigrationMarker.h"

#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "AutoCompleteCore/learning/StoreFileUtil.h"
#include "Base/io/FileOps.h"
#include "Base/io/Json.h"
#include "Base/log/Logger.h"

#include <algorithm>
#include <limits>

namespace qb::core {

namespace json = base::json;
using base::Logger;

QByteArray MigrationMarker::encode() const
{
    json::Json object = json::Json::object();
    object["deadAttempts"] = deadAttempts;
    object["schemaVersion"] = schemaVersion;
    object["rulesVersion"] = rulesVersion;
    if (installID)
        object["installID"] = installID->toStdString();
    return json::write(object, json::WriteOptions{.pretty = false});
}

std::optional<MigrationMarker> MigrationMarker::decode(const QByteArray& bytes)
{
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const json::Json& object = *parsed;
    auto dead = json::getInt(object, "deadAttempts");
    auto schema = json::getInt(object, "schemaVersion");
    auto rules = json::getInt(object, "rulesVersion");
    if (!dead || !schema || !rules)
        return std::nullopt;
    MigrationMarker marker{*dead, *schema, *rules, std::nullopt};
    if (json::hasMember(object, "installID") && !json::isNullMember(object, "installID")) {
        auto id = json::getString(object, "installID");
        if (!id)
            return std::nullopt;
        marker.installID = *id;
    }
    return marker;
}

QString MigrationMarkerFile::pathFor(const QString& databasePath)
{
    return databasePath + QStringLiteral(".migration-in-progress");
}

std::optional<QString> MigrationMarkerFile::readInstallID(SQLiteDatabase& db, std::int64_t fileVersion)
{
    if (fileVersion <= 0)
        return std::nullopt;
    std::optional<QString> id;
    db.query(QStringLiteral("SELECT value FROM meta WHERE key = 'install_id'"), {},
             [&](sqlite3_stmt* row) { id = SQLiteDatabase::columnText(row, 0); });
    return id;
}

std::int64_t MigrationMarkerFile::check(const std::optional<QString>& markerPath, std::int64_t fileVersion,
                                        std::int64_t fileRules, const std::optional<QString>& installID,
                                        bool needsWork)
{
    if (!markerPath)
        return 0;
    // A marker is a few hundred bytes; anything far larger is not one.
    auto contents = base::io::readFile(*markerPath, 64 * 1024);
    if (!contents)
        return 0;
    const QString name = storefile::fileName(*markerPath);
    const std::optional<MigrationMarker> marker = MigrationMarker::decode(*contents);

    std::int64_t count = 0;
    if (marker) {
        // Same generation of the file: identified by install id when both have one (the work may
        // have committed steps since the marker was written), else by the exact versions.
        const bool belongs = (marker->installID && installID)
            ? (*marker->installID == *installID && marker->schemaVersion <= fileVersion
               && marker->rulesVersion <= fileRules)
            : (marker->schemaVersion == fileVersion && marker->rulesVersion == fileRules);
        if (!belongs) {
            Logger::warn(QStringLiteral("[LEARNING] %1 records schema %2 / rules %3%4 beside a file at %5 / %6: it "
                                        "belongs to another generation of the file \u2014 removing it, counting nothing")
                             .arg(name, QString::number(marker->schemaVersion), QString::number(marker->rulesVersion),
                                  marker->installID ? QStringLiteral(" and an install id") : QString(),
                                  QString::number(fileVersion), QString::number(fileRules)));
            remove(*markerPath);
            return 0;
        }
        count = std::max<std::int64_t>(marker->deadAttempts, 0);
    }
    // An undecodable marker counts as one of this file from a first attempt.

    if (!needsWork) {
        Logger::warn(QStringLiteral("[LEARNING] %1 is beside a file that needs no migration or rebuild from this "
                                    "build \u2014 removing it, counting nothing")
                         .arg(name));
        remove(*markerPath);
        return 0;
    }
    if (count == 0) {
        Logger::warn(QStringLiteral("[LEARNING] %1 is still beside the store: the last launch died inside a "
                                    "migration or rebuild \u2014 retrying it once; a second death quarantines the file")
                         .arg(name));
        return 1;
    }
    const std::int64_t deaths = count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
    Logger::error(QStringLiteral("[LEARNING] %1 is still beside the store after %2 launches died inside a migration "
                                 "or rebuild \u2014 quarantining the file rather than retrying the step that killed them")
                      .arg(name, QString::number(deaths)));
    throw MigrationMarkerSecondDeath{deaths};
}

void MigrationMarkerFile::write(const MigrationMarker& marker, const QString& markerPath)
{
    auto written = base::io::atomicWrite(markerPath, marker.encode(), 0600);
    if (!written)
        throw written.error();
    storefile::setPermissions(markerPath, 0600);
}

void MigrationMarkerFile::remove(const QString& markerPath)
{
    storefile::unlinkPath(markerPath);
}

void MigrationMarkerFile::removeBesideMissingStore(const QString& databasePath)
{
    if (storefile::exists(databasePath))
        return;
    const QString markerPath = pathFor(databasePath);
    if (!storefile::exists(markerPath))
        return;
    Logger::warn(QStringLiteral("[LEARNING] %1 stands beside a missing store: it belongs to a file that was moved "
                                "aside \u2014 removing it, counting nothing")
                     .arg(storefile::fileName(markerPath)));
    remove(markerPath);
}

} // namespace qb::core
