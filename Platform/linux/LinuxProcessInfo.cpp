#include "Platform/linux/LinuxProcessInfo.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace qb::platform {

namespace {

QString readText(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The number after "key:" on the line that starts with key, in the line's unit (kB for status).
std::optional<qulonglong> fieldNumber(const QString& text, const QString& key)
{
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(key))
            continue;
        const QString rest = line.mid(key.size()).trimmed();
        bool ok = false;
        const qulonglong value = rest.section(QLatin1Char(' '), 0, 0).toULongLong(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

} // namespace

LinuxProcessInfo::LinuxProcessInfo(QString procRoot) : m_procRoot(std::move(procRoot)) {}

std::optional<ProcessMemory> LinuxProcessInfo::memory() const
{
    const QString status = readText(QDir(m_procRoot).filePath(QStringLiteral("self/status")));
    const auto kib = fieldNumber(status, QStringLiteral("RssAnon:"));
    if (!kib)
        return std::nullopt;
    const std::uint64_t current = static_cast<std::uint64_t>(*kib) * 1024u;
    std::uint64_t peak = m_peak.load();
    while (current > peak && !m_peak.compare_exchange_weak(peak, current)) {
    }
    return ProcessMemory{current, std::max(peak, current)};
}

std::optional<double> LinuxProcessInfo::startTime() const
{
    const auto bootTime = fieldNumber(readText(QDir(m_procRoot).filePath(QStringLiteral("stat"))),
                                      QStringLiteral("btime"));
    const QString stat = readText(QDir(m_procRoot).filePath(QStringLiteral("self/stat")));
    // The command name (field 2) is in parentheses and may hold spaces; fields after it are plain.
    const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
    if (!bootTime || close < 0)
        return std::nullopt;
    const QStringList fields = stat.mid(close + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // fields[0] is field 3 (state), so field 22 (start time in clock ticks) is fields[19].
    bool ok = false;
    const qulonglong ticks = fields.value(19).toULongLong(&ok);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0)
        return std::nullopt;
    return static_cast<double>(*bootTime) + static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
}

} // namespace qb::platform
