#include "AutoCompleteCore/learning/StoreFileModes.h"

#include "AutoCompleteCore/learning/LearningStoreFiles.h"
#include "AutoCompleteCore/learning/StoreFileUtil.h"
#include "Base/io/FileOps.h"
#include "Base/log/Logger.h"

namespace qb::core {

bool StoreFileModes::survey(const QString& location)
{
    m_keptFile.reset();
    m_keptSuffixes.clear();
    m_sideFilesBeforeConnect.clear();
    for (const QString& suffix : QStringList{QString()} + LearningStoreFiles::sideFileSuffixes()) {
        const QString path = location + suffix;
        if (!suffix.isEmpty() && storefile::exists(path))
            m_sideFilesBeforeConnect << suffix;
        if (const auto why = base::io::writeProtection(path)) {
            m_keptSuffixes << suffix;
            if (!m_keptFile)
                m_keptFile = QStringLiteral("%1 is kept as it is: %2").arg(path, *why);
        }
    }
    return m_keptFile.has_value();
}

void StoreFileModes::restrict(const QString& location) const
{
    // The side files too: SQLite gives them the store's mode when it makes them, and an empty one
    // it opens. A file of another user is left as it is (the connection then says whether it may
    // write), and so are the files the owner keeps. A side file that took a kept file's mode from
    // SQLite is this program's and gets 0600, or it would keep the store read-only after the owner
    // gives the file its write permission back.
    for (const QString& suffix : QStringList{QString()} + LearningStoreFiles::sideFileSuffixes()) {
        if (!m_keptSuffixes.contains(suffix))
            (void)storefile::setOwnFileMode(location + suffix, 0600);
    }
}

void StoreFileModes::removeSideFilesMadeForKeptFile(const QString& location) const
{
    // Even a read-only connection makes the log and its index beside the file. Once it is closed
    // they hold nothing (it could not write the log), so the owner's folder is left as it was.
    if (!m_keptFile)
        return;
    for (const QString& suffix : LearningStoreFiles::sideFileSuffixes()) {
        const QString path = location + suffix;
        if (!m_sideFilesBeforeConnect.contains(suffix) &&
            (suffix != QLatin1String("-wal") || LearningStoreFiles::fileSize(path) == 0))
            storefile::unlinkPath(path);
    }
}

void StoreFileModes::logReadOnly(const QString& databasePath) const
{
    if (m_keptFile)
        base::Logger::warn(QStringLiteral("[LEARNING] Store is read-only: %1 \u2014 nothing new is learned until it can be written")
                               .arg(*m_keptFile));
    else
        base::Logger::warn(QStringLiteral("[LEARNING] Store is read-only: %1 cannot be written (its permissions, owner or folder) "
                                          "\u2014 nothing new is learned until it can")
                               .arg(databasePath));
}

} // namespace qb::core
