#pragma once
// What the machine is, and what follows from it: how to run a model (InferenceTuning) and which
// size of catalogue model to recommend.
//
// Architecture: arm64 machines take the role of unified-memory machines (every layer offered to the
// GPU backend, threads left to the runtime, flash attention); everything else is treated as x86_64
// (CPU threads = physical cores, no GPU layers). With the project's CPU-only llama.cpp build the
// GPU-layer count is an upper bound that the runtime caps at what it can offload.
#include "Platform/HardwareInfo.h"

#include <QString>

#include <cstdint>

namespace qb::llm {

enum class RecommendedModelTier { lightweight, balanced, highQuality };
QString recommendedModelTierName(RecommendedModelTier tier);

struct HardwareProfile {
    enum class CPUArchitecture { arm64, x86_64 };

    CPUArchitecture architecture = CPUArchitecture::x86_64;
    QString chipName;                 // processor brand, or "Unknown CPU"
    std::uint64_t physicalMemoryBytes = 0;
    std::int64_t physicalCoreCount = 0;     // 0 when unreadable
    std::int64_t performanceCoreCount = 0;  // 0 when unreadable or not a hybrid processor
    std::int64_t efficiencyCoreCount = 0;   // 0 when unreadable or not a hybrid processor
    QString osVersion;

    bool operator==(const HardwareProfile&) const = default;

    static constexpr double highQualityMemoryThresholdGB = 24.0;

    bool isArm64() const { return architecture == CPUArchitecture::arm64; }
    double memoryGB() const { return static_cast<double>(physicalMemoryBytes) / 1073741824.0; }
    // "<chip> — <arm64|x86_64>, <n> GB RAM, <n> cores".
    QString summary() const;
    // x86_64: lightweight; arm64 with 24 GiB or more: highQuality; other arm64: balanced.
    RecommendedModelTier recommendedTier() const;

    // Reads the machine facts now; unreadable facts become 0 or "Unknown CPU".
    static HardwareProfile detect(const platform::HardwareInfo& info);
    // This machine's profile, detected on the first call and the same value for the life of the
    // process (later calls ignore their argument). Thread-safe.
    static const HardwareProfile& current(const platform::HardwareInfo& info);
};

struct InferenceTuning {
    std::int32_t nGpuLayers = 0;
    std::int32_t nThreads = 0; // 0 leaves the thread count to the runtime
    bool flashAttention = false;

    bool operator==(const InferenceTuning&) const = default;

    // arm64: 999 layers, 0 threads, flash attention; x86_64: 0 layers, physical cores (at least 1)
    // threads, no flash attention.
    static InferenceTuning recommended(const HardwareProfile& profile);
};

// The engine-start log line: "[HW] <summary> → gpuLayers=n threads=n flashAttn=true|false".
QString hardwareLogLine(const HardwareProfile& profile, const InferenceTuning& tuning);

} // namespace qb::llm
