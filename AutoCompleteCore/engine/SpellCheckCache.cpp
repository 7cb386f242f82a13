#include "AutoCompleteCore/engine/SpellCheckCache.h"

namespace qb::core {

bool SpellCheckCache::spellCheckerSupports(const QString& language) const
{
    std::lock_guard lock(m_lock);
    if (const auto it = m_cache.constFind(language); it != m_cache.constEnd())
        return *it;
    const bool supported = m_checker.firstMisspelling(probeWord, language).has_value();
    m_cache.insert(language, supported);
    return supported;
}

} // namespace qb::core
