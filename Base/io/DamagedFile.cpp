#include "Base/io/DamagedFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace qb::base::io {

QString damagedFileBackupPath(const QString& path) { return path + QStringLiteral(".bak"); }

DamagedFileGuard::DamagedFileGuard(QString path) : m_path(std::move(path)) {}

Expected<void, IoError> DamagedFileGuard::moveAside()
{
    const QString backup = damagedFileBackupPath(m_path);
    // An older backup file goes; a folder in its place stays, and the rename below then fails.
    if (QFileInfo(backup).isFile() || QFileInfo(backup).isSymLink())
        QFile::remove(backup);
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(backup).constData()) != 0)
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

Expected<void, IoError> DamagedFileGuard::clearForWrite()
{
    std::lock_guard lock(m_mutex);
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
}

bool DamagedFileGuard::isDamagedFileInPlace() const
{
    std::lock_guard lock(m_mutex);
    return m_inPlace;
}

} // namespace qb::base::io
