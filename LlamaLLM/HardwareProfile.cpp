#include "LlamaLLM/HardwareProfile.h"

#include <algorithm>
#include <limits>

namespace qb::llm {

QString recommendedModelTierName(RecommendedModelTier tier)
{
    switch (tier) {
    case RecommendedModelTier::lightweight: return QStringLiteral("lightweight");
    case RecommendedModelTier::balanced: return QStringLiteral("balanced");
    case RecommendedModelTier::highQuality: break;
    }
    return QStringLiteral("highQuality");
}

QString HardwareProfile::summary() const
{
    return chipName + QStringLiteral(" — ") + (isArm64() ? QStringLiteral("arm64") : QStringLiteral("x86_64"))
           + QStringLiteral(", ") + QString::asprintf("%.0f", memoryGB()) + QStringLiteral(" GB RAM, ")
           + QString::number(physicalCoreCount) + QStringLiteral(" cores");
}

RecommendedModelTier HardwareProfile::recommendedTier() const
{
    if (!isArm64())
        return RecommendedModelTier::lightweight;
    return memoryGB() >= highQualityMemoryThresholdGB ? RecommendedModelTier::highQuality
                                                       : RecommendedModelTier::balanced;
}

HardwareProfile HardwareProfile::detect(const platform::HardwareInfo& info)
{
    HardwareProfile p;
    p.architecture = info.architecture() == platform::MachineArchitecture::arm64 ? CPUArchitecture::arm64
                                                                                 : CPUArchitecture::x86_64;
    const auto brand = info.cpuBrand();
    p.chipName = brand && !brand->isEmpty() ? *brand : QStringLiteral("Unknown CPU");
    p.physicalMemoryBytes = info.physicalMemoryBytes();
    p.physicalCoreCount = info.physicalCoreCount().value_or(0);
    p.performanceCoreCount = info.performanceCoreCount().value_or(0);
    p.efficiencyCoreCount = info.efficiencyCoreCount().value_or(0);
    p.osVersion = info.osVersion();
    return p;
}

const HardwareProfile& HardwareProfile::current(const platform::HardwareInfo& info)
{
    static const HardwareProfile profile = detect(info);
    return profile;
}

InferenceTuning InferenceTuning::recommended(const HardwareProfile& profile)
{
    if (profile.isArm64())
        return {999, 0, true};
    const std::int64_t cores = profile.physicalCoreCount >= 2 ? profile.physicalCoreCount : 1;
    return {0, static_cast<std::int32_t>(std::min<std::int64_t>(cores, std::numeric_limits<std::int32_t>::max())),
            false};
}

QString hardwareLogLine(const HardwareProfile& profile, const InferenceTuning& tuning)
{
    return QStringLiteral("[HW] ") + profile.summary() + QStringLiteral(" → gpuLayers=")
           + QString::number(tuning.nGpuLayers) + QStringLiteral(" threads=") + QString::number(tuning.nThreads)
           + QStringLiteral(" flashAttn=") + (tuning.flashAttention ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace qb::llm
