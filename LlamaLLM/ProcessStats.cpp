#include "LlamaLLM/ProcessStats.h"

#include "Base/runtime/Clock.h"
#include "Platform/ProcessInfo.h"

#include <algorithm>
#include <cmath>

namespace qb::llm::ProcessStats {

std::optional<MemoryFootprint> memoryFootprint(const platform::ProcessInfo& process)
{
    const auto memory = process.memory();
    if (!memory)
        return std::nullopt;
    const std::uint64_t peak = memory->peakBytes > 0 ? memory->peakBytes : memory->currentBytes;
    return MemoryFootprint{memory->currentBytes, std::max(peak, memory->currentBytes)};
}

double uptime(const platform::ProcessInfo& process, const base::Clock& clock)
{
    const auto start = process.startTime();
    if (!start || !(*start > 0))
        return 0;
    return std::max(0.0, clock.wallSeconds() - *start);
}

QString formatBytes(std::uint64_t bytes)
{
    constexpr double mib = 1048576.0;
    constexpr std::uint64_t gib = 1073741824ull;
    if (bytes < gib)
        return QString::asprintf("%.0f MB", static_cast<double>(bytes) / mib);
    return QString::asprintf("%.2f GB", static_cast<double>(bytes) / static_cast<double>(gib));
}

QString formatDuration(double seconds)
{
    const auto s = static_cast<std::int64_t>(std::round(seconds)); // std::round: halves away from zero
    if (s <= 59)
        return QString::number(s) + QLatin1Char('s');
    if (s < 3600)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    if (s < 86400)
        return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
    return QStringLiteral("%1d %2h").arg(s / 86400).arg((s % 86400) / 3600);
}

} // namespace qb::llm::ProcessStats
