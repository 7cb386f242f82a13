#pragma once
// Turns a context snapshot into the window text that enters the prompt, under a context profile:
// node by node it applies the profile's selectors and filters and normalizes what survives; over
// the survivors it trims leading chat chrome (chat mode), removes adjacent duplicates and fits the
// rest into the character budget from the end backwards, so the last nodes in walk order stay.
// Every kept and dropped node and every assembly step is traced. Also builds the base snapshot of
// an extraction and the trace of the base pipeline (no profile applied).
//
// Stateless: every operation reads only its arguments (and the clock, for the snapshot time); any
// thread. Counts are user-perceived characters. A drop pattern that does not compile is skipped.
#include "AutoCompleteCore/context/AppContextProfile.h"
#include "AutoCompleteCore/context/ContextSnapshot.h"
#include "AutoCompleteCore/context/ContextTransformResult.h"
#include "AutoCompleteCore/context/WindowContext.h"
#include "Base/runtime/Clock.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::core {

class ContextProfileTransformer {
public:
    // A node's identifier with its normalized text, as it flows between the stages.
    struct Entry {
        QString nodeID;
        QString text;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Filtered {
        std::vector<Entry> kept;
        std::vector<ContextTraceItem> dropped;
    };
    struct Trimmed {
        std::vector<Entry> remaining;
        std::vector<ContextTraceItem> dropped;
        int removed = 0;
    };
    struct Assembled {
        QString fullText;
        QStringList selectedNodeIDs;
        bool truncated = false;
    };

    static constexpr std::int64_t defaultBudget = 5000;

    // 1 when 3 × budget is below 10, else 3 × budget / 10 capped at 500 (saturating arithmetic).
    static std::int64_t perNodeLimit(std::int64_t budget);
    // The budget a profile asks for: its maxWindowContextChars, else 5000.
    static std::int64_t budgetOf(const AppContextProfile& profile);

    // filterNodes then apply, with the per-node limit of the budget.
    ContextTransformResult transform(const ContextSnapshot& snapshot, const AppContextProfile& profile,
                                     std::int64_t budget) const;
    Filtered filterNodes(const ContextSnapshot& snapshot, const AppContextProfile& profile, std::int64_t perNodeLimit) const;
    // `dropped` comes in from filterNodes and goes out in the result's trace.
    ContextTransformResult apply(std::vector<Entry> kept, std::vector<ContextTraceItem> dropped,
                                 const ContextSnapshot& snapshot, const AppContextProfile& profile,
                                 std::int64_t budget) const;

    static QString normalizeText(const QString& text, const AppContextProfile& profile);
    static bool isMessageLike(const QString& text);
    static Trimmed trimLeadingChatNoise(const std::vector<Entry>& entries);
    static std::vector<Entry> dedupeAdjacent(const std::vector<Entry>& entries);
    static Assembled assembleWithinBudget(const std::vector<Entry>& entries, std::int64_t budget);

    static ContextSnapshot buildBaseSnapshot(const WindowContext& context, const std::optional<QString>& bundleID,
                                             std::int32_t pid, const base::Clock& clock = base::Clock::system());
    static ContextExtractionTrace buildBaseTrace(const WindowContext& context, const QString& profileID);
};

} // namespace qb::core
