#include "AutoCompleteCore/learning/PhraseStability.h"
#include "AutoCompleteCore/learning/StoreQueries.h"

#include "StoreFixture.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using namespace qb::core::testing;

constexpr double kDay = 86'400.0;

struct Row {
    std::int64_t id;
    const char* text;
    std::int64_t count;
    std::int64_t days;
    double ageDays;
};

void addPhrases(StoreFixture& f, std::initializer_list<Row> rows)
{
    const double now = f.clock.load();
    f.onDatabase([&](SQLiteDatabase& db) {
        for (const Row& r : rows) {
            const QString text = QString::fromUtf8(r.text);
            insertPhrase(db, r.id, text.toLower(), text, QStringLiteral("phrase"), r.count, now - r.ageDays * kDay);
            db.run(QStringLiteral("UPDATE phrases SET distinct_days = ?, last_seen_day = ? WHERE id = ?"),
                   {SQLiteValue::integer(r.days), SQLiteValue::text(PhraseStability::dayKey(now - r.ageDays * kDay)),
                    SQLiteValue::integer(r.id)});
        }
    });
}

QStringList norms(const std::vector<LearnedPhrase>& phrases)
{
    QStringList out;
    for (const auto& p : phrases)
        out << p.norm;
    return out;
}

TEST(StoreQueriesTest, StablePhrases)
{
    StoreFixture f;
    EXPECT_TRUE(f.store->stablePhrases(std::nullopt, std::nullopt, 10, std::nullopt, false).empty());
    addPhrases(f, {{1, "see you soon", 3, 1, 0},
                   {2, "call me at 5", 4, 3, 0},
                   {3, "call me at 6", 5, 4, 0},
                   {4, "old phrase here", 3, 2, 40},
                   {5, "fresh phrase here", 3, 2, 0},
                   {6, "popular phrase here", 9, 9, 0}});
    f.onDatabase([](SQLiteDatabase& db) { insertScope(db, 5, QStringLiteral("B"), 3, 0); });
    EXPECT_EQ(norms(f.store->stablePhrases(std::nullopt, std::nullopt, 10, std::nullopt, false)),
              (QStringList{QStringLiteral("popular phrase here"), QStringLiteral("call me at 6"), QStringLiteral("fresh phrase here")}));
    EXPECT_TRUE(norms(f.store->stablePhrases(std::nullopt, std::nullopt, 10, std::nullopt, true)).contains(QStringLiteral("see you soon")));
    EXPECT_FALSE(norms(f.store->stablePhrases(std::nullopt, std::nullopt, 10, f.clock.load() + kDay, true))
                     .contains(QStringLiteral("see you soon")));
    // With a bundle ID, count 3 needs a sighting in that application, and an in-application share
    // doubles the score (3 x 2 > 5).
    EXPECT_EQ(norms(f.store->stablePhrases(std::nullopt, QStringLiteral("B"), 10, std::nullopt, false)),
              (QStringList{QStringLiteral("popular phrase here"), QStringLiteral("fresh phrase here"), QStringLiteral("call me at 6")}));
    EXPECT_EQ(norms(f.store->stablePhrases(std::nullopt, QStringLiteral("C"), 10, std::nullopt, false)),
              (QStringList{QStringLiteral("popular phrase here"), QStringLiteral("call me at 6")}));
    const auto withScope = f.store->phrase(5);
    ASSERT_TRUE(withScope);
    EXPECT_EQ(withScope->scopeCounts.value(QStringLiteral("B")), 3);
    EXPECT_FALSE(f.store->phrase(99));
}

TEST(StoreQueriesTest, PhrasesListAndSearch)
{
    StoreFixture f;
    addPhrases(f, {{1, "thank you", 6, 2, 0},
                   {2, "thank you for your help", 6, 2, 0},
                   {3, "see you soon", 6, 2, 0},
                   {4, "see you soon then", 7, 2, 0},
                   {5, "get 50%_off today", 3, 2, 0},
                   {6, "get 50x off today", 3, 2, 0},
                   {7, "still learning this", 1, 1, 0}});
    EXPECT_EQ(norms(f.store->phrases(std::nullopt, false, 10)),
              (QStringList{QStringLiteral("see you soon then"), QStringLiteral("thank you for your help"),
                           QStringLiteral("see you soon"), QStringLiteral("get 50%_off today"), QStringLiteral("get 50x off today")}));
    EXPECT_EQ(norms(f.store->phrases(QStringLiteral("  50%_OFF "), true, 10)), QStringList{QStringLiteral("get 50%_off today")});
    EXPECT_EQ(StoreQueries::likePattern(QStringLiteral("  50%_off ")), QStringLiteral("%50\\%\\_off%"));
    EXPECT_EQ(StoreQueries::likePattern(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(f.store->phrases(std::nullopt, true, 10).size(), 6u);

    f.exec(QStringLiteral("INSERT INTO phrases (norm, text, kind, word_count, count, first_seen, last_seen, forgotten) "
                          "VALUES ('thank you again', 'thank you again', 'phrase', 3, 0, 1, 1, 1)"));
    const auto totals = f.store->openerTotals();
    EXPECT_EQ(totals.value(QStringLiteral("thank you")), 12);
    EXPECT_EQ(totals.value(QStringLiteral("see you")), 13);
}

TEST(StoreQueriesTest, WordsCompositionsAndCounts)
{
    StoreFixture f;
    f.exec(QStringLiteral(
        "INSERT INTO lexicon (word, display, count, first_seen, last_seen, distinct_days) VALUES "
        "('the', 'the', 9, 1, 1, 3), ('then', 'Then', 5, 1, 1, 2), ('thorough', 'thorough', 3, 1, 1, 2), "
        "('tea', 'tea', 9, 1, 1, 3), ('thin', 'thin', 9, 1, 1, 1);"));
    EXPECT_EQ(f.store->learnedWords(QStringLiteral("Th"), 10),
              (QStringList{QStringLiteral("the"), QStringLiteral("then"), QStringLiteral("thorough")}));
    EXPECT_TRUE(f.store->learnedWords(QString(), 10).isEmpty());
    EXPECT_EQ(f.store->allWords().size(), 4);

    EXPECT_EQ(StoreQueries::cleanTerms({QStringLiteral("Re:"), QStringLiteral("the"), QStringLiteral("Q3-2024"), QStringLiteral("x")}),
              (QStringList{QStringLiteral("the"), QStringLiteral("q32024")}));
    EXPECT_EQ(StoreQueries::fullTextQuery({QStringLiteral("the"), QStringLiteral("q32024")}), QStringLiteral("\"the\" OR \"q32024\""));
    QStringList fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen << QStringLiteral("term%1").arg(i);
    EXPECT_EQ(StoreQueries::fullTextQuery(fifteen).count(QStringLiteral(" OR ")), 11);

    const double t = f.clock.load();
    f.store->recordComposition(composition(QStringLiteral("The budget review is due on Friday morning."), t - 300, QStringLiteral("A")));
    f.store->recordComposition(composition(QStringLiteral("Please send the budget numbers before lunch."), t - 200, QStringLiteral("B"), QStringLiteral("S2")));
    f.store->recordComposition(composition(QStringLiteral("Dinner plans for the weekend are set now."), t - 100, QStringLiteral("B"), QStringLiteral("S3")));
    f.settle();
    const auto recent = f.store->recentCompositions({QStringLiteral("budget")}, std::nullopt, QStringLiteral("B"), 8);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].bundleID, QStringLiteral("B"));
    const auto newest = f.store->recentCompositions({QStringLiteral("x\"y")}, std::nullopt, std::nullopt, 8);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0].sessionID, QStringLiteral("S3"));
    EXPECT_EQ(f.store->searchCompositions({QStringLiteral("budget\" OR text:*")}, std::nullopt, QStringLiteral("A"), 8).size(), 0);
    EXPECT_EQ(f.store->searchCompositions({QStringLiteral("Budget!")}, std::nullopt, QStringLiteral("A"), 8).value(0),
              QStringLiteral("The budget review is due on Friday morning."));
    EXPECT_TRUE(f.store->searchCompositions({QStringLiteral("a!")}, std::nullopt, std::nullopt, 8).isEmpty());
    const auto counts = f.store->compositionCounts();
    EXPECT_EQ(counts.value(QStringLiteral("A")), 1);
    EXPECT_EQ(counts.value(QStringLiteral("B")), 2);
}

TEST(StoreQueriesTest, Stats)
{
    StoreFixture f;
    const LearningStats fresh = f.store->stats();
    EXPECT_TRUE(fresh.isEmpty());
    EXPECT_EQ(fresh.schemaVersion, 3);
    EXPECT_EQ(fresh.rulesVersion, 1);
    EXPECT_FALSE(fresh.lastError);
    EXPECT_GT(fresh.fileSizeBytes, 0);
    EXPECT_EQ(fresh.fileSizeBytes, LearningStore::diskUsage(f.folder.path()));

    addPhrases(f, {{1, "a b c", 3, 2, 0}, {2, "b c d", 3, 2, 0}, {3, "c d e", 3, 2, 0}, {4, "d e f", 3, 2, 0}, {5, "e f g", 2, 2, 0}});
    QFile(f.folder.path(QStringLiteral("learning.corrupt-12.sqlite"))).open(QIODevice::WriteOnly);
    QFile(f.folder.path(QStringLiteral("learning.corrupt-12.sqlite-wal"))).open(QIODevice::WriteOnly);
    QFile(f.folder.path(QStringLiteral("learning.sqlite-wal.orphan-17"))).open(QIODevice::WriteOnly);
    f.exec(QStringLiteral("UPDATE meta SET value = ' 2' WHERE key = 'rules_version'"));
    const LearningStats s = f.store->stats();
    EXPECT_EQ(s.phraseCount, 5);
    EXPECT_EQ(s.stablePhraseCount, 4);
    EXPECT_EQ(s.quarantineCopyCount, 3);
    EXPECT_EQ(s.orphanedSidecarCount, 1);
    EXPECT_EQ(s.rulesVersion, 1);

    StoreFixture memory(true);
    EXPECT_EQ(memory.store->stats().fileSizeBytes, 0);
    EXPECT_EQ(LearningStore::diskUsage(f.folder.path(QStringLiteral("missing.sqlite"))), 0);
}

} // namespace
} // namespace qb::core
