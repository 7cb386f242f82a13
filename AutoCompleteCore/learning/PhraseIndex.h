#pragma once
// The in-memory recall index of one application: its stable learned phrases, reduced to what exact
// recall needs and sorted by norm key (Unicode code point order of the NFC form) so that the phrases
// continuing a typed prefix form one contiguous run.
//
// Immutable once built: share it freely between threads (built off the main thread, read on it).
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qb::core {

class PhraseIndex {
public:
    struct Entry {
        std::int64_t id = 0;
        QString norm;
        QString text;
        std::optional<QString> language;
        LearnedPhraseKind kind = LearnedPhraseKind::phrase;
        std::int64_t wordCount = 0;
        double score = 0;
        std::int64_t inAppCount = 0;
        std::int64_t totalCount = 0;
        std::int64_t minTypedWords = 2;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr double dominantOpenerShare = 0.8;
    static constexpr std::int64_t baseMinTypedWords = 2;
    // 0001-01-01T00:00:00Z in seconds since 1970.
    static constexpr double distantPast = -62'135'596'800.0;

    PhraseIndex() = default;

    // Keeps the phrases that are stable now (for the bundle ID and same-day setting), of a known
    // kind, whose text normalises to their stored norm and is at least as long as it.
    static PhraseIndex build(const std::vector<LearnedPhrase>& phrases, const std::optional<QString>& bundleID,
                             double now, const QHash<QString, std::int64_t>& openerTotals, bool sameDayAllowed);
    // The one shared empty index (no entries, no bundle ID, built at the distant past).
    static const PhraseIndex& empty();

    // The run of entries whose norm starts with `prefix`, in index order; empty for an empty prefix.
    std::span<const Entry> entriesWithPrefix(const QString& prefix) const;
    // The first two space-separated words of a norm.
    static QString openerKey(const QString& norm);

    const std::vector<Entry>& entries() const { return m_entries; }
    const std::optional<QString>& bundleID() const { return m_bundleID; }
    double builtAt() const { return m_builtAt; }

    // Code point order of the NFC forms.
    static bool normLess(const QString& a, const QString& b);

private:
    std::vector<Entry> m_entries;
    std::vector<QString> m_keys; // NFC form of each entry's norm, same order
    std::optional<QString> m_bundleID;
    double m_builtAt = distantPast;
};

} // namespace qb::core
