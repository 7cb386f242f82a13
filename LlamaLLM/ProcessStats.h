#pragma once
// The process's memory footprint and uptime, and short texts for sizes and durations (system
// report, engine benchmark). Any thread.
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::base { class Clock; }
namespace qb::platform { class ProcessInfo; }

namespace qb::llm::ProcessStats {

struct MemoryFootprint {
    std::uint64_t currentBytes = 0;
    std::uint64_t peakBytes = 0; // never below currentBytes
    bool operator==(const MemoryFootprint&) const = default;
};

// The process's own resident memory (a memory-mapped model file does not count); none when
// unreadable. A missing peak reads as the current value.
std::optional<MemoryFootprint> memoryFootprint(const platform::ProcessInfo& process);
// Seconds since the process started by the clock's wall time; 0 when the start is unknown, not
// positive, or in the future.
double uptime(const platform::ProcessInfo& process, const base::Clock& clock);
// Below 1 GiB "%.0f MB" of MiB, else "%.2f GB" of GiB.
QString formatBytes(std::uint64_t bytes);
// "59s", "1m 0s", "1h 0m", "1d 1h" from seconds rounded half away from zero. Expects a finite
// value within the signed 64-bit range.
QString formatDuration(double seconds);

} // namespace qb::llm::ProcessStats
