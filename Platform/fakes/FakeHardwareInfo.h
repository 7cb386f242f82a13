#pragma once
// Machine facts as settable fields; counts the reads of the architecture so tests can see that a
// once-per-process value is not re-read.
#include "Platform/HardwareInfo.h"

namespace qb::platform {

class FakeHardwareInfo final : public HardwareInfo {
public:
    MachineArchitecture arch = MachineArchitecture::x86_64;
    std::optional<QString> brand = QStringLiteral("Test CPU");
    std::optional<std::int64_t> physicalCores = 4;
    std::optional<std::int64_t> usablePhysicalCores; // absent: physicalCores
    std::optional<std::int64_t> performanceCores;
    std::optional<std::int64_t> efficiencyCores;
    std::uint64_t memoryBytes = 8ull << 30;
    QString os = QStringLiteral("Test OS 1.0");
    mutable int architectureReads = 0;

    MachineArchitecture architecture() const override { ++architectureReads; return arch; }
    std::optional<QString> cpuBrand() const override { return brand; }
    std::optional<std::int64_t> physicalCoreCount() const override { return physicalCores; }
    std::optional<std::int64_t> usablePhysicalCoreCount() const override
    {
        return usablePhysicalCores ? usablePhysicalCores : physicalCores;
    }
    std::optional<std::int64_t> performanceCoreCount() const override { return performanceCores; }
    std::optional<std::int64_t> efficiencyCoreCount() const override { return efficiencyCores; }
    std::uint64_t physicalMemoryBytes() const override { return memoryBytes; }
    QString osVersion() const override { return os; }
};

} // namespace qb::platform
