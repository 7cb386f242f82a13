#pragma once
// Moving a damaged learning database aside, with the SQLite sidecars that belong to it, and the
// names under which quarantine copies and orphaned sidecars live beside the store. A sidecar must
// never stay beside a new database of the same name, since SQLite would replay an old write-ahead
// log or journal into it; when one cannot be moved at all, the caller's opening fails instead.
//
// Runs on the caller's thread (the opening thread or the store queue) while no connection to the
// files is open. Failures are thrown as base::io::IoError.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace qb::core {

class StoreQuarantine {
public:
    StoreQuarantine() = delete;

    // "-wal", "-shm", "-journal", in the order they are moved.
    static const QStringList& sidecarSuffixes();

    // Removes older quarantine copies, then moves the database (when present) to its quarantine
    // name and each present sidecar after it. A sidecar that cannot follow (three attempts 0.05 s
    // apart) goes to an orphan name instead; when even that fails, throws.
    static void quarantine(const QString& location);

    // When the database is missing, moves every sidecar still there to an orphan name; throws
    // (refusing the opening) when one cannot be moved. Does nothing beside an existing database.
    static void setAsideOrphanedSidecars(const QString& location);

    // "<folder>/<stem>.corrupt-<n>.<ext>", or "<stem>.corrupt-<n>" without an extension.
    static QString quarantineURL(const QString& location, std::int64_t n);
    // "<path>.orphan-<n>", or with "-1", "-2", ... appended, the first name that does not exist.
    static QString orphanURL(const QString& path, std::int64_t n);

    // Recognition of the two kinds of names, on a bare file name in the store's folder.
    static bool isQuarantineCopyName(const QString& location, const QString& name);
    static bool isOrphanName(const QString& location, const QString& name);

    // Full paths of the entries of the store's folder whose names pass `test` (not recursive; an
    // unreadable folder gives an empty list).
    static QStringList filesBeside(const QString& location, const std::function<bool(const QString&)>& test);
    static QStringList quarantineCopies(const QString& location);
    static QStringList orphanedSidecars(const QString& location);

    // Removes each file in order, logging each failure; true when all succeeded (also when empty).
    static bool removeFiles(const QStringList& files);
};

} // namespace qb::core
