#pragma once
// Facts about this process. Any thread.
#include <cstdint>
#include <optional>

namespace qb::platform {

struct ProcessMemory {
    // Memory the process itself owns and keeps resident (heap, stacks, anonymous mappings).
    // File-backed pages, such as a memory-mapped model file, are not counted.
    std::uint64_t currentBytes = 0;
    // The highest such value known; 0 when no peak is known.
    std::uint64_t peakBytes = 0;

    bool operator==(const ProcessMemory&) const = default;
};

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    // None when the memory figures cannot be read.
    virtual std::optional<ProcessMemory> memory() const = 0;
    // When the process started, in seconds since 1970; none when unreadable.
    virtual std::optional<double> startTime() const = 0;
};

} // namespace qb::platform
