#include "RecordedLog.h"

#include <QFile>

#include <cstdio>
#include <mutex>

namespace qb::test::recordedlog {
namespace {

std::mutex g_mutex;
QStringList g_lines;

} // namespace

void sink(const QByteArray& utf8)
{
    {
        std::lock_guard lock(g_mutex);
        g_lines << QString::fromUtf8(utf8);
    }
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    if (!utf8.endsWith('\n'))
        std::fputc('\n', stderr);
}

QStringList lines(const QString& text)
{
    std::lock_guard lock(g_mutex);
    return g_lines.filter(text);
}

int count(const QString& text)
{
    return int(lines(text).size());
}

void clear()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

qint64 clipboardKeeper()
{
    const QStringList found = lines(QStringLiteral("keeps it"));
    if (found.size() != 1)
        return 0;
    const qsizetype at = found.front().indexOf(QStringLiteral("(process "));
    return at < 0 ? 0 : found.front().mid(at + 9).section(QLatin1Char(')'), 0, 0).toLongLong();
}

bool processRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
}

} // namespace qb::test::recordedlog
