#pragma once
// Keeps a stored file that this program could not read or decode. Such a file may still hold the
// user's data, so it is never written over: it is moved to "<path>.bak" (replacing an older
// backup) for the user to recover, and when even that fails (the backup name is a folder that is
// not empty, the folder is read-only) it stays where it is and every write to its path is refused
// until it can be moved. The store that owns the file then runs on defaults for the session.
//
// Threads: every member is safe from any thread.
#include "Base/Expected.h"
#include "Base/io/FileOps.h"

#include <QString>

#include <mutex>

namespace qb::base::io {

// The name a damaged file is set aside under: "<path>.bak".
QString damagedFileBackupPath(const QString& path);

class DamagedFileGuard {
public:
    explicit DamagedFileGuard(QString path);

    const QString& path() const { return m_path; }

    // The file at path() could not be read or decoded: moves it to the backup name. Error: why it
    // could not be moved; it then stays in place and clearForWrite() refuses until it can be.
    Expected<void, IoError> setAside();
    // Asked before every write of path(). Success when no damaged file is in place, or when the
    // one in place has now been set aside (or is gone). Error: why it still cannot be moved; the
    // caller must not write.
    Expected<void, IoError> clearForWrite();
    // The damaged file was deliberately removed with the store's data (a reset): writes may go on.
    void forget();
    bool isDamagedFileInPlace() const;

private:
    Expected<void, IoError> moveAside();

    const QString m_path;
    mutable std::mutex m_mutex;
    bool m_inPlace = false;
};

} // namespace qb::base::io
