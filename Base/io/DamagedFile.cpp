#include "Base/io/DamagedFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace qb::base::io {

QString damagedFileBackupPath(const QString& path) { return path + QStringLiteral(".bak"); }

QString olderDamagedFileBackupPath(const QString& path, int age)
{
    return age <= 0 ? damagedFileBackupPath(path) : damagedFileBackupPath(path) + QLatin1Char('.') + QString::number(age);
}

DamagedFileGuard::DamagedFileGuard(QString path) : m_path(std::move(path)) {}

namespace {

bool isFileOrLink(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() || info.isSymLink();
}

} // namespace

Expected<void, IoError> DamagedFileGuard::moveAside()
{
    // Earlier backups move one age up ("<path>.bak" to "<path>.bak.1" …); only the oldest beyond
    // the bound goes. A folder in a backup's place stays, and the renames below then fail.
    const QString newest = damagedFileBackupPath(m_path);
    if (isFileOrLink(newest)) {
        const QString oldest = olderDamagedFileBackupPath(m_path, kKeptDamagedFileBackups - 1);
        if (isFileOrLink(oldest))
            QFile::remove(oldest);
        for (int age = kKeptDamagedFileBackups - 2; age >= 0; --age) {
            const QString from = olderDamagedFileBackupPath(m_path, age);
            const QString to = olderDamagedFileBackupPath(m_path, age + 1);
            if (!isFileOrLink(from) || QFileInfo::exists(to) || QFileInfo(to).isSymLink())
                continue;
            if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
                return unexpected(errnoError("rename", from, errno));
        }
        // Still taken (the next age's name was held by something that is not a file): the earlier
        // backup is kept and the damaged file stays where it is.
        if (isFileOrLink(newest))
            return unexpected(errnoError("rename", m_path, EEXIST));
    }
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(newest).constData()) != 0)
        return unexpected(errnoError("rename", m_path, errno));
    return {};
}

Expected<void, IoError> DamagedFileGuard::setAside()
{
    std::lock_guard lock(m_mutex);
    auto moved = moveAside();
    m_inPlace = !moved;
    return moved;
}

bool isPermissionError(const IoError& error) { return error.code == EACCES || error.code == EPERM; }

void DamagedFileGuard::keepUnreadable()
{
    std::lock_guard lock(m_mutex);
    m_unreadable = true;
}

Expected<void, IoError> DamagedFileGuard::clearForWrite()
{
    std::lock_guard lock(m_mutex);
    if (m_unreadable)
        return unexpected(IoError{EACCES, QStringLiteral("%1 cannot be read, so it is kept and not written over").arg(m_path)});
    if (!m_inPlace)
        return {};
    if (QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink()) {
        if (auto moved = moveAside(); !moved)
            return moved;
    }
    m_inPlace = false;
    return {};
}

void DamagedFileGuard::forget()
{
    std::lock_guard lock(m_mutex);
    m_inPlace = false;
    m_unreadable = false;
}

bool DamagedFileGuard::isDamagedFileInPlace() const
{
    std::lock_guard lock(m_mutex);
    return m_inPlace || m_unreadable;
}

} // namespace qb::base::io
