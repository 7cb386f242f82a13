#include "SoakResources.h"

#include "SoakLog.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace soak {

Resources sampleResources()
{
    Resources r;
    r.at = runSeconds();
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                r.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
            if (line.startsWith("Threads:"))
                r.threads = line.mid(8).trimmed().toInt();
        }
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(::getpid()));
    if (schedstat.open(QIODevice::ReadOnly))
        r.mainThreadQueuedSeconds = schedstat.readAll().split(' ').value(1).toDouble() / 1e9;
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        r.load = loadavg.readAll().split(' ').mid(0, 3).join(' ');
    r.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
    return r;
}

} // namespace soak
