#pragma once
// Which languages the spell checker really checks. A language counts as supported when the
// checker flags a nonsense word as misspelled in it; the answer is remembered for the life of
// the cache, per language string exactly as given ("en" and "en_GB" are separate entries).
//
// One cache is created with the spell checker at start-up and shared by everything that asks;
// any thread. The lock is held across lookup, probe and store, so a language is probed at most
// once even when two threads ask at the same time (the second waits for the first probe).
// Nothing resets the cache: a dictionary installed while the program runs is noticed at the
// next launch.
#include "Platform/SpellChecker.h"

#include <QHash>
#include <QString>

#include <mutex>

namespace qb::core {

class SpellCheckCache {
public:
    // The nonsense word no dictionary contains.
    static inline const QString probeWord = QStringLiteral("zzqxkwvbx");

    // `checker` must outlive the cache.
    explicit SpellCheckCache(const platform::SpellChecker& checker) : m_checker(checker) {}
    SpellCheckCache(const SpellCheckCache&) = delete;
    SpellCheckCache& operator=(const SpellCheckCache&) = delete;

    const platform::SpellChecker& checker() const { return m_checker; }

    // True when the checker has a dictionary for `language`. An unknown or malformed language
    // string yields false, cached like any other answer.
    bool spellCheckerSupports(const QString& language) const;

private:
    const platform::SpellChecker& m_checker;
    mutable std::mutex m_lock;
    mutable QHash<QString, bool> m_cache;
};

} // namespace qb::core
