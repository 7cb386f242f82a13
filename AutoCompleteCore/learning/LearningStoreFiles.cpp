#include "AutoCompleteCore/learning/LearningStoreFiles.h"

#include "AutoCompleteCore/learning/LearningStoreError.h"
#include "AutoCompleteCore/learning/MigrationMarker.h"
#include "AutoCompleteCore/learning/OwnerLock.h"
#include "AutoCompleteCore/learning/StoreFileUtil.h"
#include "Base/log/Logger.h"

#include <QFile>

#include <sys/stat.h>

namespace qb::core {

const QStringList& LearningStoreFiles::sideFileSuffixes()
{
    static const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    return suffixes;
}

QStringList LearningStoreFiles::names(const QString& location)
{
    return {location, location + QStringLiteral("-wal"), location + QStringLiteral("-shm"),
            location + QStringLiteral("-journal"), MigrationMarkerFile::pathFor(location)};
}

QStringList LearningStoreFiles::existing(const QString& location)
{
    QStringList found;
    for (const QString& path : names(location)) {
        if (storefile::exists(path))
            found << path;
    }
    return found;
}

bool LearningStoreFiles::erase(const QString& location)
{
    bool ok = true;
    for (const QString& path : existing(location)) {
        if (const int code = storefile::unlinkPath(path)) {
            base::Logger::error(QStringLiteral("[LEARNING] clear all: could not remove %1: %2")
                                    .arg(storefile::fileName(path), storefile::posixError(code, "unlink", path).message));
            ok = false;
        }
    }
    return ok;
}

std::int64_t LearningStoreFiles::diskUsage(const QString& location)
{
    return fileSize(location) + fileSize(location + QStringLiteral("-wal"));
}

std::int64_t LearningStoreFiles::fileSize(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return static_cast<std::int64_t>(info.st_size);
}

QString caseName(StoreClearFailure failure)
{
    switch (failure) {
    case StoreClearFailure::storeBusy:
        return QStringLiteral("storeBusy");
    case StoreClearFailure::diskNotWritable:
        return QStringLiteral("diskNotWritable");
    case StoreClearFailure::filesRemain:
        return QStringLiteral("filesRemain");
    case StoreClearFailure::storeClosed:
        return QStringLiteral("storeClosed");
    }
    return {};
}

StoreClearOutcome LearningStoreFiles::eraseUnopened(const QString& location, const std::function<void()>& reopen)
{
    StoreClearOutcome outcome;
    try {
        OwnerLock lock = OwnerLock::acquire(location);
        outcome = erase(location) ? StoreClearOutcome::cleared() : StoreClearOutcome::failed(StoreClearFailure::filesRemain);
    } catch (const LearningStoreError&) {
        base::Logger::error(QStringLiteral("[LEARNING] clear all: another store holds the file \u2014 nothing erased"));
        outcome = StoreClearOutcome::failed(StoreClearFailure::storeBusy);
    } catch (const base::io::IoError& error) {
        base::Logger::error(QStringLiteral("[LEARNING] clear all: the store's lock could not be taken (%1) \u2014 nothing erased")
                                .arg(error.message));
        outcome = StoreClearOutcome::failed(StoreClearFailure::diskNotWritable);
    }
    if (outcome.isCleared()) {
        if (reopen)
            reopen();
    } else {
        base::Logger::error(QStringLiteral("[LEARNING] clear all: the unopened store was not erased (%1) \u2014 not reopening over it")
                                .arg(caseName(*outcome.failure)));
    }
    return outcome;
}

} // namespace qb::core
