#pragma once
// The crash-safe bracket around the store's longest writes (schema migration and
// re-normalisation): a small JSON file "<database>.migration-in-progress" that exists exactly
// while that work runs. A launch that finds one beside a file that still needs the work knows an
// earlier launch died inside it: after one death the work is retried once, after a second the
// file is quarantined. Markers of another generation of the file, beside a file that needs no
// work, or beside a missing database are removed without counting anything.
//
// Runs on the store queue inside opening, except removeBesideMissingStore(), which also runs on
// the opening thread before the store exists for anyone else.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core {

class SQLiteDatabase;

struct MigrationMarker {
    std::int64_t deadAttempts = 0;  // launches that already died inside this work
    std::int64_t schemaVersion = 0; // "PRAGMA user_version" when the work began
    std::int64_t rulesVersion = 1;  // stored rules version when the work began
    std::optional<QString> installID; // meta "install_id"; absent for a new file

    // Compact JSON: {"deadAttempts":0,"installID":"…","rulesVersion":1,"schemaVersion":0}; the
    // "installID" key is left out when absent.
    QByteArray encode() const;
    // Requires the three integer keys; "installID" may be missing or null; other keys are ignored.
    static std::optional<MigrationMarker> decode(const QByteArray& json);

    friend bool operator==(const MigrationMarker&, const MigrationMarker&) = default;
};

// Thrown by check() when a second launch has died inside the same work; the opening answers it
// by quarantining the file. `deaths` counts the dead launches, the last one included.
struct MigrationMarkerSecondDeath {
    std::int64_t deaths = 2;
};

class MigrationMarkerFile {
public:
    MigrationMarkerFile() = delete;

    // "<database>.migration-in-progress".
    static QString pathFor(const QString& databasePath);

    // meta "install_id", absent when fileVersion <= 0 (no tables yet), no row or NULL. Throws
    // SQLiteError.
    static std::optional<QString> readInstallID(SQLiteDatabase& db, std::int64_t fileVersion);

    // Examines a marker left on disk (markerPath absent for an in-memory store) and returns the
    // dead-attempt count for this launch's marker. Throws MigrationMarkerSecondDeath.
    static std::int64_t check(const std::optional<QString>& markerPath, std::int64_t fileVersion,
                              std::int64_t fileRules, const std::optional<QString>& installID, bool needsWork);

    // Atomically writes the marker with permissions 0600. Throws base::io::IoError.
    static void write(const MigrationMarker& marker, const QString& markerPath);

    // Unlinks the marker; a missing file or a failure is ignored.
    static void remove(const QString& markerPath);

    // Removes a marker standing beside a missing database (with a WARN line).
    static void removeBesideMissingStore(const QString& databasePath);
};

} // namespace qb::core
