#include "AutoCompleteCore/learning/OwnerLock.h"

#include "AutoCompleteCore/learning/LearningStoreError.h"
#include "AutoCompleteCore/learning/StoreFileUtil.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qb::core {

OwnerLock OwnerLock::acquire(const QString& location)
{
    const QString lockPath = location + QStringLiteral(".lock");
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw storefile::posixError(errno, "open", lockPath);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return OwnerLock(fd);
    const int saved = errno;
    ::close(fd);
    if (saved == EWOULDBLOCK)
        throw LearningStoreError::storeHeldByAnotherProcess();
    throw storefile::posixError(saved, "flock", lockPath);
}

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_descriptor = other.m_descriptor;
        other.m_descriptor = -1;
    }
    return *this;
}

OwnerLock::~OwnerLock()
{
    release();
}

void OwnerLock::release()
{
    if (m_descriptor >= 0) {
        ::flock(m_descriptor, LOCK_UN);
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

} // namespace qb::core
