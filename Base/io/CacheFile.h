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
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <memory>

namespace qb::base::io {

// The bytes of a cache file read back, in an allocation of their own. A copy of megabytes is put
// in huge pages where the system gives them, so that reading it back costs a few page faults
// rather than one per 4 KiB page: on a virtual machine each fault is an exit to the host, and
// faulting in a fresh 5 MiB buffer cost ten times what reading the file did.
class CacheBytes {
public:
    explicit CacheBytes(qsizetype size);
    ~CacheBytes();
    CacheBytes(const CacheBytes&) = delete;
    CacheBytes& operator=(const CacheBytes&) = delete;

    char* data() { return m_data; }
    const char* data() const { return m_data; }
    qsizetype size() const { return m_size; }
    QByteArrayView view() const { return QByteArrayView(m_data, m_size); }
    // Keeps the first `size` bytes (never more than there are).
    void truncate(qsizetype size) { m_size = std::min(m_size, size); }

private:
    char* m_data = nullptr;
    qsizetype m_size = 0;
};

struct CacheFileRead {
    enum class State {
        missing, // no file (or one that may not be read): nothing to set aside
        intact,  // body holds what was written
        damaged, // a file, but not one this program wrote whole: set it aside
    };
    State state = State::missing;
    // What was written (intact only); readers that keep views into it keep this pointer.
    std::shared_ptr<const CacheBytes> body;
};

// Reads the cache file at `path` and checks it; a file above `maxBytes` is damaged.
CacheFileRead readCacheFile(const QString& path, qint64 maxBytes);
// Writes `body` and its check to `path` atomically (mode 0600), creating its folder.
Expected<void, IoError> writeCacheFile(const QString& path, const QByteArray& body);
// Moves the file at `path` to "<path>.bak" (an earlier one there is replaced), or removes it when
// it cannot be moved: it is never read again.
void setAsideCacheFile(const QString& path);

} // namespace qb::base::io
