#pragma once
// The completion pipeline's running counters and the snapshot the application reads.
//
// Each counter has one writer thread: completionsShown, abstained and the latency pair are written
// by the request jobs on the inference queue; accepted, dismissed, typeThroughMatches and the two
// speculative counters on the main thread. All are relaxed atomics, so the main thread can build a
// summary at any time without a data race (the summary is not one consistent instant, which a
// diagnostics view does not need).
#include <QString>

#include <atomic>
#include <cstdint>

namespace qb::core {

struct CompletionMetricsSummary {
    std::int64_t completionsShown = 0;
    std::int64_t accepted = 0;
    std::int64_t dismissed = 0;
    std::int64_t abstained = 0;
    std::int64_t typeThroughMatches = 0;
    std::int64_t speculativeHits = 0;
    std::int64_t speculativeMisses = 0;
    double averageLatencyMs = 0;

    bool operator==(const CompletionMetricsSummary&) const = default;

    std::int64_t totalDecisions() const { return completionsShown + abstained; }
    // Rounded to the nearest integer, halves away from zero; 0 without shown suggestions.
    std::int64_t acceptRatePercent() const;
    // abstained out of totalDecisions, rounded the same way; 0 without decisions.
    std::int64_t abstainRatePercent() const;
};

struct CompletionMetrics {
    std::atomic<std::int64_t> completionsShown{0};
    std::atomic<std::int64_t> accepted{0};
    std::atomic<std::int64_t> dismissed{0};
    std::atomic<std::int64_t> abstained{0};
    std::atomic<std::int64_t> typeThroughMatches{0};
    std::atomic<std::int64_t> speculativeHits{0};
    std::atomic<std::int64_t> speculativeMisses{0};
    std::atomic<double> totalLatencyMs{0};
    std::atomic<std::int64_t> latencyCount{0};

    // Counts one shown suggestion with its latency, then writes the summary line when due. Inference
    // queue (the only writer of these fields).
    void recordShown(double totalMs);
    // Writes "[METRICS] After N completions: ..." when completionsShown is a positive multiple of 50.
    void logSummaryIfDue() const;
    // The line logSummaryIfDue writes, for the current values.
    QString summaryLine() const;
    CompletionMetricsSummary summary() const;
};

} // namespace qb::core
