#include "Rounds.h"

#include "../BenchSupport.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace qb::bench::sidebyside {
namespace {

// Set when a part had no quiet round for a figure.
bool g_noFigure = false;

// CPU time of the given CPUs (all of it but idle and iowait), in seconds.
double busySecondsOf(const std::vector<int>& cpus)
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    double busy = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (std::find(cpus.begin(), cpus.end(), fields[0].mid(3).toInt()) == cpus.end())
            continue;
        for (int i : {1, 2, 3, 6, 7, 8})
            busy += fields.value(i).toDouble() / tick;
    }
    return busy;
}

// CPU time of this process's reaped children, in seconds.
double childrenSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

QString loadText()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

namespace {

std::string ratio(double ours, double theirs)
{
    if (theirs <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ours / theirs);
    return text;
}

double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

} // namespace

std::string sides(const char* ours, const std::vector<double>& a, const char* theirs, const std::vector<double>& b,
                  const std::vector<bool>& noisy)
{
    const double medianA = median(a), medianB = median(b);
    const auto spread = [](double value, double middle) { return middle > 0 && std::abs(value / middle - 1.0) > kRunSpread; };
    std::vector<double> quietA, quietB;
    int spreadOut = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i < noisy.size() && noisy[i])
            continue;
        if (spread(a[i], medianA) || spread(b[i], medianB)) {
            ++spreadOut;
            continue;
        }
        quietA.push_back(a[i]);
        quietB.push_back(b[i]);
    }
    if (quietA.empty()) {
        g_noFigure = true;
        return "FAILED: no quiet round, no figure (every round NOISY or beyond the spread bound)";
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s %.0f ms (min %.0f), %s %.0f ms (min %.0f), ratio %s (min %s), %zu quiet rounds"
                  " (%d beyond %.0f %% of a side's median)",
                  ours, median(quietA), minimum(quietA), theirs, median(quietB), minimum(quietB),
                  ratio(median(quietA), median(quietB)).c_str(), ratio(minimum(quietA), minimum(quietB)).c_str(),
                  quietA.size(), spreadOut, kRunSpread * 100);
    return text;
}

bool figureMissing() { return g_noFigure; }

RoundMeter::RoundMeter(const std::vector<int>& cpus)
    : m_cpus(cpus), m_load(loadText()), m_busy(busySecondsOf(cpus)), m_children(childrenSeconds()), m_start(nowMs())
{
}

bool RoundMeter::report(int round, const std::string& times) const
{
    const double seconds = std::max(1e-3, (nowMs() - m_start) / 1000.0);
    const double others =
        std::max(0.0, (busySecondsOf(m_cpus) - m_busy) - (childrenSeconds() - m_children)) / seconds;
    const bool noisy = others > kNoisyCpus;
    std::printf("    round %d: %s; load %s -> %s, other work on these CPUs %.2f CPUs%s\n", round + 1, times.c_str(),
                qPrintable(m_load), qPrintable(loadText()), others, noisy ? "  NOISY" : "");
    return noisy;
}

// "0-3,6" → the CPUs; empty on a malformed list.
std::vector<int> parseCpus(const QString& list)
{
    std::vector<int> cpus;
    for (const QString& part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(QLatin1Char('-'));
        bool ok1 = false, ok2 = true;
        const int first = ends[0].toInt(&ok1);
        const int last = ends.size() > 1 ? ends[1].toInt(&ok2) : first;
        if (!ok1 || !ok2 || ends.size() > 2 || last < first)
            return {};
        for (int c = first; c <= last; ++c)
            cpus.push_back(c);
    }
    return cpus;
}

} // namespace qb::bench::sidebyside
