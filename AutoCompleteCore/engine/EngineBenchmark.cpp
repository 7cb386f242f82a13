#include "AutoCompleteCore/engine/EngineBenchmark.h"

#include "LlamaLLM/ProcessStats.h"

#include <algorithm>

namespace qb::core {

const QString EngineBenchmark::prompt = QStringLiteral(
    "The morning light settled over the quiet town as shopkeepers unlocked their doors and set out crates of "
    "fresh fruit along the sidewalk. A cool wind moved down the main street, carrying the smell of warm bread "
    "from the bakery on the corner, and the first commuters walked briskly toward the station while the "
    "newsstand owner arranged the day's papers in neat overlapping rows and the cafe across the square began "
    "steaming milk for the early regulars who");

double EngineBenchmark::Pass::tokensPerSecond() const
{
    if (generateMs <= 0)
        return 0;
    return double(generatedTokens) / (generateMs / 1000.0);
}

QString EngineBenchmark::summaryText(double referenceTime) const
{
    const double age = std::max(0.0, referenceTime - capturedAt);
    return QString::asprintf("cold: encode %.0f ms, generate %.1f tok/s", cold.encodeMs, cold.tokensPerSecond())
        + QString::asprintf(" \u00b7 warm: encode %.0f ms, generate %.1f tok/s", warm.encodeMs,
                            warm.tokensPerSecond())
        + QStringLiteral(" (%1+%2 tok, %3 ago)")
              .arg(cold.promptTokens)
              .arg(cold.generatedTokens)
              .arg(llm::ProcessStats::formatDuration(age));
}

} // namespace qb::core
