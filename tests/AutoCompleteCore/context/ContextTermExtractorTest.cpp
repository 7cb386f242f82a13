#include "AutoCompleteCore/context/ContextTermExtractor.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using ContextTermExtractor::extract;

// Filler that pushes earlier words out of the last 24 tokens without adding terms.
QString filler(int words)
{
    QStringList w;
    for (int i = 0; i < words; ++i)
        w << QStringLiteral("plain");
    return w.join(QLatin1Char(' '));
}

TEST(ContextTermExtractorTest, EmptyAndLowerCaseTexts)
{
    EXPECT_TRUE(extract(QString(), std::nullopt, 10).isEmpty());
    EXPECT_TRUE(extract(QStringLiteral("a to be 42"), std::nullopt, 10).isEmpty());
    EXPECT_TRUE(extract(QStringLiteral("the budget review is done"), QStringLiteral(""), 10).isEmpty());
    EXPECT_EQ(extract(QStringLiteral("the budget review is done"), QStringLiteral("budget review"), 10),
              (QStringList{QStringLiteral("review"), QStringLiteral("budget")}));
}

TEST(ContextTermExtractorTest, ScoresRankAndSurfaceForms)
{
    // Outside the last 24 tokens: NASA 1+2+1 = 4, Nasa-like Orbit 3; so NASA ranks first.
    const QString early = QStringLiteral("Orbit NASA ") + filler(30);
    EXPECT_EQ(extract(early, std::nullopt, 10), (QStringList{QStringLiteral("NASA"), QStringLiteral("Orbit")}));
    // No acronym point for long all-capital words: NASAFUNDED 3 ranks with Orbit by recency.
    EXPECT_EQ(extract(QStringLiteral("NASAFUNDED Orbit ") + filler(30), std::nullopt, 10),
              (QStringList{QStringLiteral("Orbit"), QStringLiteral("NASAFUNDED")}));
    // Possessives, stop words and the curly apostrophe.
    EXPECT_EQ(extract(QStringLiteral("Slack's update from Acme’s team, I’m sure I'm"), std::nullopt, 10),
              (QStringList{QStringLiteral("Acme")}));
    // The same key: scores add up, the later position counts, the first surface form stays.
    const QStringList merged = extract(QStringLiteral("Acme Zeta ") + filler(30) + QStringLiteral(" ACME"), std::nullopt, 10);
    EXPECT_EQ(merged, (QStringList{QStringLiteral("Acme"), QStringLiteral("Zeta")}));
    // Equal scores: the term seen latest first.
    EXPECT_EQ(extract(QStringLiteral("Berlin Paris"), std::nullopt, 10), (QStringList{QStringLiteral("Paris"), QStringLiteral("Berlin")}));
    // A title word scores 3 more per occurrence.
    EXPECT_EQ(extract(QStringLiteral("Berlin Paris"), QStringLiteral("Trip to Berlin"), 10).front(), QStringLiteral("Berlin"));
}

TEST(ContextTermExtractorTest, LimitsAndWindow)
{
    QStringList names;
    for (char c = 'A'; c <= 'Z'; ++c)
        names << QString(QLatin1Char(c)) + QStringLiteral("name");
    const QString text = names.join(QLatin1Char(' '));
    EXPECT_EQ(extract(text, std::nullopt, 0).size(), 1);
    EXPECT_EQ(extract(text, std::nullopt, -3).size(), 1);
    EXPECT_EQ(extract(text, std::nullopt, 50).size(), 20);
    // Only the last 4000 characters are read.
    EXPECT_FALSE(extract(QStringLiteral("Zanzibar ") + QString(4000, QLatin1Char(' ')) + QStringLiteral("Lisbon"), std::nullopt, 10)
                     .contains(QStringLiteral("Zanzibar")));
}

} // namespace
} // namespace qb::core
