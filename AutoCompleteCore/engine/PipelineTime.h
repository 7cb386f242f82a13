#pragma once
// Real elapsed time for the pipeline's latency and benchmark figures, in milliseconds of the
// steady clock. These are measurements, not schedule: they stay real under a virtual-time main
// loop. Any thread.
#include <QString>

#include <chrono>

namespace qb::core {

inline double pipelineNowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Decimal integer for log lines; milliseconds are truncated toward zero.
template <class T>
QString num(T value)
{
    return QString::number(static_cast<long long>(value));
}

} // namespace qb::core
