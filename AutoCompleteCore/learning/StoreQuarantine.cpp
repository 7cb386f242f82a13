#include "AutoCompleteCore/learning/StoreQuarantine.h"

#include "AutoCompleteCore/learning/StoreFileUtil.h"
#include "Base/log/Logger.h"
#include "Base/text/Regex.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace qb::core {

namespace {

using base::Logger;
using base::io::IoError;

constexpr int kFollowAttempts = 3;
constexpr auto kFollowRetryDelay = std::chrono::milliseconds(50);

struct NameParts {
    QString folder;
    QString name;
    QString stem;
    QString extension; // empty when the name has no dot
};

NameParts partsOf(const QString& location)
{
    NameParts parts;
    parts.folder = storefile::folderOf(location);
    parts.name = storefile::fileName(location);
    const qsizetype dot = parts.name.lastIndexOf(QLatin1Char('.'));
    parts.stem = dot < 0 ? parts.name : parts.name.left(dot);
    parts.extension = dot < 0 ? QString() : parts.name.mid(dot + 1);
    return parts;
}

QString suffixAlternation()
{
    QStringList escaped;
    for (const QString& suffix : StoreQuarantine::sidecarSuffixes())
        escaped << base::text::regexEscape(suffix);
    return QStringLiteral("(?:") + escaped.join(QLatin1Char('|')) + QLatin1Char(')');
}

// Moves a sidecar after its quarantined database, falling back to an orphan name.
void followQuarantinedCopy(const QString& sidecar, const QString& target)
{
    IoError lastError;
    for (int attempt = 1; attempt <= kFollowAttempts; ++attempt) {
        auto moved = base::io::moveNoReplace(sidecar, target);
        if (moved)
            return;
        lastError = moved.error();
        if (attempt < kFollowAttempts)
            std::this_thread::sleep_for(kFollowRetryDelay);
    }
    const QString orphan = StoreQuarantine::orphanURL(sidecar, storefile::wholeSecondsNow());
    Logger::warn(QStringLiteral("[LEARNING] %1 could not follow the quarantined copy (%2) \u2014 renaming it %3")
                     .arg(storefile::fileName(sidecar), lastError.message, storefile::fileName(orphan)));
    auto renamed = base::io::moveNoReplace(sidecar, orphan);
    if (!renamed) {
        Logger::error(QStringLiteral("[LEARNING] %1 could not be renamed aside either (%2); a fresh store would "
                                     "replay it \u2014 leaving the store closed")
                          .arg(storefile::fileName(sidecar), renamed.error().message));
        throw renamed.error();
    }
}

} // namespace

const QStringList& StoreQuarantine::sidecarSuffixes()
{
    static const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    return suffixes;
}

void StoreQuarantine::quarantine(const QString& location)
{
    removeFiles(quarantineCopies(location));
    const QString copy = quarantineURL(location, storefile::wholeSecondsNow());
    if (storefile::exists(location))
        storefile::moveNoReplace(location, copy);
    for (const QString& suffix : sidecarSuffixes()) {
        const QString sidecar = location + suffix;
        if (storefile::exists(sidecar))
            followQuarantinedCopy(sidecar, copy + suffix);
    }
}

void StoreQuarantine::setAsideOrphanedSidecars(const QString& location)
{
    if (storefile::exists(location))
        return;
    for (const QString& suffix : sidecarSuffixes()) {
        const QString sidecar = location + suffix;
        if (!storefile::exists(sidecar))
            continue;
        const QString destination = orphanURL(sidecar, storefile::wholeSecondsNow());
        auto moved = base::io::moveNoReplace(sidecar, destination);
        if (moved) {
            Logger::warn(QStringLiteral("[LEARNING] %1 was left beside a missing store \u2014 renamed it %2 so a "
                                        "fresh store cannot replay it")
                             .arg(storefile::fileName(sidecar), storefile::fileName(destination)));
            continue;
        }
        Logger::error(QStringLiteral("[LEARNING] %1 was left beside a missing store and could not be renamed aside "
                                     "(%2) \u2014 refusing to open a store that would replay it")
                          .arg(storefile::fileName(sidecar), moved.error().message));
        throw moved.error();
    }
}

QString StoreQuarantine::quarantineURL(const QString& location, std::int64_t n)
{
    const NameParts parts = partsOf(location);
    QString name = parts.stem + QStringLiteral(".corrupt-") + QString::number(n);
    if (!parts.extension.isEmpty())
        name += QLatin1Char('.') + parts.extension;
    return parts.folder + QLatin1Char('/') + name;
}

QString StoreQuarantine::orphanURL(const QString& path, std::int64_t n)
{
    const QString base = path + QStringLiteral(".orphan-") + QString::number(n);
    if (!storefile::exists(base))
        return base;
    for (std::int64_t k = 1;; ++k) {
        const QString candidate = base + QLatin1Char('-') + QString::number(k);
        if (!storefile::exists(candidate))
            return candidate;
    }
}

bool StoreQuarantine::isQuarantineCopyName(const QString& location, const QString& name)
{
    const NameParts parts = partsOf(location);
    QString pattern = QLatin1Char('^') + base::text::regexEscape(parts.stem) + QStringLiteral("\\.corrupt-\\d+");
    if (!parts.extension.isEmpty())
        pattern += QStringLiteral("\\.") + base::text::regexEscape(parts.extension);
    pattern += suffixAlternation() + QStringLiteral("?$");
    return base::text::cachedRegex(pattern).contains(name);
}

bool StoreQuarantine::isOrphanName(const QString& location, const QString& name)
{
    const NameParts parts = partsOf(location);
    const QString pattern = QLatin1Char('^') + base::text::regexEscape(parts.name) + suffixAlternation()
        + QStringLiteral("\\.orphan-\\d+(?:-\\d+)?$");
    return base::text::cachedRegex(pattern).contains(name);
}

QStringList StoreQuarantine::filesBeside(const QString& location, const std::function<bool(const QString&)>& test)
{
    const QString folder = storefile::folderOf(location);
    const QDir dir(folder);
    QStringList result;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    for (const QString& name : names) {
        if (test(name))
            result << folder + QLatin1Char('/') + name;
    }
    return result;
}

QStringList StoreQuarantine::quarantineCopies(const QString& location)
{
    return filesBeside(location, [&](const QString& name) { return isQuarantineCopyName(location, name); });
}

QStringList StoreQuarantine::orphanedSidecars(const QString& location)
{
    return filesBeside(location, [&](const QString& name) { return isOrphanName(location, name); });
}

bool StoreQuarantine::removeFiles(const QStringList& files)
{
    bool allRemoved = true;
    for (const QString& file : files) {
        if (std::remove(QFile::encodeName(file).constData()) == 0)
            continue;
        const IoError error = storefile::posixError(errno, "remove", file);
        Logger::error(QStringLiteral("[LEARNING] Could not remove %1: %2").arg(storefile::fileName(file), error.message));
        allRemoved = false;
    }
    return allRemoved;
}

} // namespace qb::core
