#pragma once
// Facts about the machine, read from the operating system. Each read goes to the source again;
// callers that want one value per process keep it themselves. Any thread.
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::platform {

enum class MachineArchitecture { arm64, x86_64, other };

class HardwareInfo {
public:
    virtual ~HardwareInfo() = default;
    virtual MachineArchitecture architecture() const = 0;
    // The processor's brand text ("AMD Ryzen 7 7840U w/ Radeon 780M Graphics"); none when unknown.
    virtual std::optional<QString> cpuBrand() const = 0;
    // Physical cores (hardware threads of one core count once); none when unreadable.
    virtual std::optional<std::int64_t> physicalCoreCount() const = 0;
    // Physical cores of the performance and efficiency kinds on hybrid processors; none on
    // processors with one kind of core or when unreadable.
    virtual std::optional<std::int64_t> performanceCoreCount() const = 0;
    virtual std::optional<std::int64_t> efficiencyCoreCount() const = 0;
    // Installed memory in bytes; 0 when unreadable.
    virtual std::uint64_t physicalMemoryBytes() const = 0;
    // The operating system's name and version as one line of text.
    virtual QString osVersion() const = 0;
};

} // namespace qb::platform
