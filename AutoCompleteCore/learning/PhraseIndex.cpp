#include "AutoCompleteCore/learning/PhraseIndex.h"

#include "AutoCompleteCore/learning/PhraseMiner.h"
#include "AutoCompleteCore/learning/PhraseStability.h"
#include "Base/text/Canonical.h"
#include "Base/text/Graphemes.h"

#include <algorithm>
#include <numeric>

namespace qb::core {

namespace {

// UTF-16 code-unit order differs from code point order only where surrogates meet U+E000...U+FFFF;
// shift the surrogates above that block before comparing.
char16_t orderUnit(char16_t u)
{
    if (u >= 0xD800 && u <= 0xDFFF)
        return static_cast<char16_t>(u + 0x2000);
    if (u >= 0xE000)
        return static_cast<char16_t>(u - 0x800);
    return u;
}

bool codePointLess(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return orderUnit(x) < orderUnit(y);
    }
    return a.size() < b.size();
}

} // namespace

bool PhraseIndex::normLess(const QString& a, const QString& b)
{
    return codePointLess(base::text::nfc(a), base::text::nfc(b));
}

QString PhraseIndex::openerKey(const QString& norm)
{
    const QStringList pieces = norm.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return pieces.mid(0, 2).join(QLatin1Char(' '));
}

PhraseIndex PhraseIndex::build(const std::vector<LearnedPhrase>& phrases, const std::optional<QString>& bundleID,
                               double now, const QHash<QString, std::int64_t>& openerTotals, bool sameDayAllowed)
{
    std::vector<Entry> entries;
    for (const LearnedPhrase& phrase : phrases) {
        if (phrase.kind == LearnedPhraseKind::unknown)
            continue;
        if (!PhraseStability::isStable(phrase, now, bundleID, sameDayAllowed))
            continue;
        if (PhraseMiner::normalize(phrase.text) != phrase.norm)
            continue;
        if (base::text::graphemeCount(phrase.text) < base::text::graphemeCount(phrase.norm))
            continue;
        std::int64_t total = openerTotals.value(openerKey(phrase.norm), phrase.count);
        total = std::max(total, phrase.count);
        const double share = static_cast<double>(phrase.count) / static_cast<double>(std::max<std::int64_t>(total, 1));
        Entry entry;
        entry.id = phrase.id;
        entry.norm = phrase.norm;
        entry.text = phrase.text;
        entry.language = phrase.language;
        entry.kind = phrase.kind;
        entry.wordCount = phrase.wordCount;
        entry.score = PhraseStability::rankingScore(phrase, now, bundleID);
        entry.inAppCount = bundleID ? phrase.scopeCounts.value(*bundleID, 0) : 0;
        entry.totalCount = phrase.count;
        entry.minTypedWords = share < dominantOpenerShare ? baseMinTypedWords + 1 : baseMinTypedWords;
        entries.push_back(std::move(entry));
    }
    std::vector<QString> keys;
    keys.reserve(entries.size());
    for (const Entry& e : entries)
        keys.push_back(base::text::nfc(e.norm));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return codePointLess(keys[a], keys[b]); });

    PhraseIndex index;
    index.m_entries.reserve(entries.size());
    index.m_keys.reserve(entries.size());
    for (std::size_t i : order) {
        index.m_entries.push_back(std::move(entries[i]));
        index.m_keys.push_back(std::move(keys[i]));
    }
    index.m_bundleID = bundleID;
    index.m_builtAt = now;
    return index;
}

const PhraseIndex& PhraseIndex::empty()
{
    static const PhraseIndex index;
    return index;
}

std::span<const PhraseIndex::Entry> PhraseIndex::entriesWithPrefix(const QString& prefix) const
{
    if (prefix.isEmpty())
        return {};
    const QString key = base::text::nfc(prefix);
    std::size_t low = 0;
    std::size_t high = m_keys.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (codePointLess(m_keys[mid], key))
            low = mid + 1;
        else
            high = mid;
    }
    std::size_t end = low;
    while (end < m_keys.size() && m_keys[end].startsWith(key))
        ++end;
    return std::span<const Entry>(m_entries.data() + low, end - low);
}

} // namespace qb::core
