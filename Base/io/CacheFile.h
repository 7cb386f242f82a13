#pragma once
// A file this program keeps built so as not to redo work it can always redo (data derived from
// another file, never the user's own): its body, then a CRC-32 of the body. It is read back only
// whole and intact; one that is not (cut short, a byte changed, of another format) is set aside
// as "<path>.bak", replacing an earlier one, and the caller builds the data again and writes a
// new file. A cache that cannot be written is only a cache not kept: the caller goes on.
//
// Pure functions of the file system; any thread (one writer per path: the write is atomic, so a
// reader meets the old file or the new one).
#include "Base/Expected.h"
#include "Base/io/FileOps.h"

#include <QByteArray>
#include <QString>

namespace qb::base::io {

struct CacheFileRead {
    enum class State {
        missing, // no file (or one that may not be read): nothing to set aside
        intact,  // body holds what was written
        damaged, // a file, but not one this program wrote whole: set it aside
    };
    State state = State::missing;
    QByteArray body;
};

// Reads the cache file at `path` and checks it; a file above `maxBytes` is damaged.
CacheFileRead readCacheFile(const QString& path, qint64 maxBytes);
// Writes `body` and its check to `path` atomically (mode 0600), creating its folder.
Expected<void, IoError> writeCacheFile(const QString& path, const QByteArray& body);
// Moves the file at `path` to "<path>.bak" (an earlier one there is replaced), or removes it when
// it cannot be moved: it is never read again.
void setAsideCacheFile(const QString& path);

} // namespace qb::base::io
