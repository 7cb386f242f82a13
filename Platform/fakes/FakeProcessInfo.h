#pragma once
// Process facts as settable fields.
#include "Platform/ProcessInfo.h"

namespace qb::platform {

class FakeProcessInfo final : public ProcessInfo {
public:
    std::optional<ProcessMemory> memoryValue;
    std::optional<double> start;

    std::optional<ProcessMemory> memory() const override { return memoryValue; }
    std::optional<double> startTime() const override { return start; }
};

} // namespace qb::platform
