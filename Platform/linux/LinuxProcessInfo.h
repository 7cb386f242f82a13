#pragma once
// Process facts from procfs below a proc root ("/proc" in production; a fixture folder in tests).
//   memory     "RssAnon" of <proc>/self/status: resident anonymous memory only, so a memory-mapped
//              model file (file-backed pages) is not part of the footprint. Linux keeps no peak of
//              this figure, so the peak is the highest value this object has read.
//   startTime  "btime" of <proc>/stat plus the start tick (field 22) of <proc>/self/stat divided by
//              the clock-tick rate.
// Any thread.
#include "Platform/ProcessInfo.h"

#include <QString>

#include <atomic>

namespace qb::platform {

class LinuxProcessInfo final : public ProcessInfo {
public:
    explicit LinuxProcessInfo(QString procRoot = QStringLiteral("/proc"));

    std::optional<ProcessMemory> memory() const override;
    std::optional<double> startTime() const override;

private:
    QString m_procRoot;
    mutable std::atomic<std::uint64_t> m_peak{0};
};

} // namespace qb::platform
