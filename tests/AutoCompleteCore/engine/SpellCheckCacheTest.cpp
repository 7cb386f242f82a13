#include "AutoCompleteCore/engine/SpellCheckCache.h"

#include "GuardsTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using qb::core::SpellCheckCache;

qsizetype probesFor(const qb::platform::FakeSpellChecker& checker, const QString& language)
{
    qsizetype n = 0;
    for (const auto& call : checker.checkCalls())
        if (call.text == SpellCheckCache::probeWord && call.language == language)
            ++n;
    return n;
}

TEST(SpellCheckCache, ProbesEachLanguageStringOnce)
{
    qb::platform::FakeSpellChecker checker;
    checker.supportedLanguages = {QStringLiteral("en"), QStringLiteral("en_GB")};
    const SpellCheckCache cache(checker);

    EXPECT_TRUE(cache.spellCheckerSupports(QStringLiteral("en")));
    EXPECT_TRUE(cache.spellCheckerSupports(QStringLiteral("en")));
    EXPECT_EQ(probesFor(checker, QStringLiteral("en")), 1);

    EXPECT_TRUE(cache.spellCheckerSupports(QStringLiteral("en_GB")));
    EXPECT_EQ(probesFor(checker, QStringLiteral("en_GB")), 1);

    // No dictionary: nothing is flagged, so the answer is false, and it is cached too.
    EXPECT_FALSE(cache.spellCheckerSupports(QStringLiteral("xx")));
    EXPECT_FALSE(cache.spellCheckerSupports(QStringLiteral("xx")));
    EXPECT_EQ(probesFor(checker, QStringLiteral("xx")), 1);
    EXPECT_EQ(checker.checkCalls().size(), 3u);
}

TEST(SpellCheckCache, ConcurrentFirstUseProbesOnce)
{
    qb::platform::FakeSpellChecker checker;
    checker.supportedLanguages = {QStringLiteral("de")};
    const SpellCheckCache cache(checker);
    std::vector<std::thread> threads;
    std::atomic<int> supported{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (cache.spellCheckerSupports(QStringLiteral("de")))
                ++supported;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(supported.load(), 8);
    EXPECT_EQ(probesFor(checker, QStringLiteral("de")), 1);
}

} // namespace
