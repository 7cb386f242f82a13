#pragma once
// The files of a learning store on disk: the database, the logs SQLite keeps beside it and the
// migration marker (never the lock file). Static, any thread.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace qb::core {

// Why a clear all did not complete.
enum class StoreClearFailure { storeBusy, diskNotWritable, filesRemain, storeClosed };
QString caseName(StoreClearFailure failure);

struct StoreClearOutcome {
    std::optional<StoreClearFailure> failure; // absent: cleared
    static StoreClearOutcome cleared() { return {}; }
    static StoreClearOutcome failed(StoreClearFailure f) { return {f}; }
    bool isCleared() const { return !failure.has_value(); }
    friend bool operator==(const StoreClearOutcome&, const StoreClearOutcome&) = default;
};

class LearningStoreFiles {
public:
    // The files SQLite keeps beside the store while it is open, or after a crash: "-wal", "-shm",
    // "-journal".
    static const QStringList& sideFileSuffixes();
    // The database, its side files and the migration marker.
    static QStringList names(const QString& location);
    static QStringList existing(const QString& location);
    // Removes every existing one; false (each failure logged) when any stays.
    static bool erase(const QString& location);
    // The database and its write-ahead log, in bytes.
    static std::int64_t diskUsage(const QString& location);
    // Size in bytes, 0 when missing or unreadable.
    static std::int64_t fileSize(const QString& path);
    // Erases a store nobody in this process opened, under its owner lock; calls `reopen` when
    // cleared. Nothing is erased while another store holds the lock.
    static StoreClearOutcome eraseUnopened(const QString& location, const std::function<void()>& reopen);
};

} // namespace qb::core
