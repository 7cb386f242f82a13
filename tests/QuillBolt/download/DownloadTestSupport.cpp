#include "DownloadTestSupport.h"

#include "Base/log/Logger.h"

namespace qb::test {

namespace {

std::mutex g_mutex;
QStringList g_lines;

void capture(const QByteArray& utf8)
{
    std::lock_guard lock(g_mutex);
    g_lines.append(QString::fromUtf8(utf8));
}

} // namespace

CapturedLog::CapturedLog()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
    base::Logger::setSinkForTesting(&capture);
}

CapturedLog::~CapturedLog() { base::Logger::setSinkForTesting(nullptr); }

QStringList CapturedLog::lines() const
{
    std::lock_guard lock(g_mutex);
    return g_lines;
}

bool CapturedLog::contains(const QString& text) const
{
    std::lock_guard lock(g_mutex);
    for (const QString& line : g_lines)
        if (line.contains(text))
            return true;
    return false;
}

} // namespace qb::test
