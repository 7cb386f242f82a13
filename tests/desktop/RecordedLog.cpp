#include "RecordedLog.h"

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

} // namespace qb::test::recordedlog
