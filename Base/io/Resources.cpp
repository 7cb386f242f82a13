#include "Base/io/Resources.h"

#include <QDir>
#include <QFileInfo>

namespace qb::base {
namespace {

constexpr int kLevelsUp = 4;
// A plain literal: findResource may run while other files' globals are still being initialised.
constexpr char kShareFolder[] = "share/quillbolt/";

} // namespace

QString programDirectory()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

std::optional<QString> findResource(const QString& relativePath)
{
    QString dir = programDirectory();
    if (dir.isEmpty() || relativePath.isEmpty())
        return std::nullopt;
    for (int level = 0; level <= kLevelsUp; ++level) {
        const QString candidate = QDir(dir).filePath(QLatin1String(kShareFolder) + relativePath);
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    return std::nullopt;
}

std::optional<QString> findHelperProgram(const QString& name)
{
    QString dir = programDirectory();
    if (dir.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    for (int level = 0; level <= kLevelsUp; ++level) {
        const QFileInfo candidate(QDir(dir).filePath(QStringLiteral("libexec/quillbolt/") + name));
        if (candidate.isFile() && candidate.isExecutable())
            return QDir::cleanPath(candidate.filePath());
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    return std::nullopt;
}

QString resourceSearchDescription(const QString& relativePath)
{
    const QString dir = programDirectory();
    return QStringLiteral("%1 in a share/quillbolt folder beside or above %2")
        .arg(relativePath, dir.isEmpty() ? QStringLiteral("the program") : dir);
}

} // namespace qb::base
