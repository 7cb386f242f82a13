#pragma once
// Scans of one row of logits that run once per generated token over the whole vocabulary.
// Pure functions; any thread.
#include <cstddef>

namespace qb::llm::LogitScan {

// The largest value of the row minus the second largest, counting a repeated maximum twice (two
// equal largest values give 0). NaN entries are ignored; a row with fewer than two other values
// keeps -inf for what is missing. The vectorised scan (SSE2 on x86-64, NEON on arm64, the plain
// loop elsewhere) gives the same value as top2GapScalar for every row.
float top2Gap(const float* row, std::size_t count);
// The plain loop: one pass, the running largest and second largest.
float top2GapScalar(const float* row, std::size_t count);

} // namespace qb::llm::LogitScan
