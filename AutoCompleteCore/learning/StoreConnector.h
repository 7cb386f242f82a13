#pragma once
// Turns a learning store's file into a connection: the leftovers of an earlier file set aside, the
// integrity check (the full one after an unclean end), a damaged file quarantined and replaced by
// an empty one, and a file its owner keeps from being written opened read-only (StoreFileModes).
// One per store, used by whichever thread opens or reopens it (the opening thread, then the store
// queue). Every step throws its error (SQLiteError, LearningStoreError, base::io::IoError).
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "AutoCompleteCore/learning/StoreFileModes.h"

#include <QString>

#include <functional>
#include <memory>

namespace qb::core {

class StoreConnector {
public:
    // `beforeQuarantine`: the crash tests' hook, right before a damaged file is moved aside.
    explicit StoreConnector(std::function<void(const QString&)> beforeQuarantine)
        : m_beforeQuarantine(std::move(beforeQuarantine))
    {
    }

    // The checked connection on `location`; a damaged file is quarantined first.
    std::unique_ptr<SQLiteDatabase> openChecked(const QString& location);
    // Moves the file at `location` aside as damaged, with its migration marker when `dropMarker`.
    void quarantine(const QString& location, bool dropMarker);
    // Connects to `location` once the leftovers of a file no longer there are set aside.
    std::unique_ptr<SQLiteDatabase> connectClean(const QString& location);
    StoreFileModes& fileModes() { return m_fileModes; }
    const StoreFileModes& fileModes() const { return m_fileModes; }

private:
    // The connection on `location`: read-only when a store file is one its owner keeps.
    std::unique_ptr<SQLiteDatabase> connect(const QString& location);
    std::unique_ptr<SQLiteDatabase> quarantineAndReopen(std::unique_ptr<SQLiteDatabase> damaged, const QString& location);

    StoreFileModes m_fileModes;
    const std::function<void(const QString&)> m_beforeQuarantine;
};

} // namespace qb::core
