#include "AutoCompleteCore/learning/StoreMaintenance.h"

#include "StoreFixture.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using namespace qb::core::testing;

constexpr double kDay = 86'400.0;

TEST(StoreMaintenanceTest, ForgetTakesExactPrefixesOfEqualCount)
{
    StoreFixture f;
    f.onDatabase([](SQLiteDatabase& db) {
        insertPhrase(db, 1, QStringLiteral("see you tomorrow at noon"), QStringLiteral("see you tomorrow at noon"), QStringLiteral("phrase"), 4);
        insertPhrase(db, 2, QStringLiteral("see you tomorrow at"), QStringLiteral("see you tomorrow at"), QStringLiteral("phrase"), 4);
        insertPhrase(db, 3, QStringLiteral("see you tomorrow"), QStringLiteral("see you tomorrow"), QStringLiteral("phrase"), 5);
        insertPhrase(db, 4, QStringLiteral("you tomorrow at noon"), QStringLiteral("you tomorrow at noon"), QStringLiteral("phrase"), 4);
        insertScope(db, 1, QStringLiteral("app"), 4, 100);
        insertScope(db, 2, QStringLiteral("app"), 4, 100);
        // Pattern characters in stored norms: only true prefixes go.
        insertPhrase(db, 10, QStringLiteral("50% off \\ sale today"), QStringLiteral("50% off \\ sale today"), QStringLiteral("phrase"), 3);
        insertPhrase(db, 11, QStringLiteral("50% off \\"), QStringLiteral("50% off \\"), QStringLiteral("phrase"), 3);
        insertPhrase(db, 12, QStringLiteral("50_ off"), QStringLiteral("50_ off"), QStringLiteral("phrase"), 3);
        insertPhrase(db, 13, QStringLiteral("50%"), QStringLiteral("50%"), QStringLiteral("phrase"), 3);
    });
    EXPECT_TRUE(f.forget(1));
    EXPECT_EQ(f.column(QStringLiteral("SELECT id FROM phrases WHERE forgotten = 1 AND count = 0 ORDER BY id")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM phrase_scopes")), 0);

    EXPECT_TRUE(f.forget(10));
    EXPECT_EQ(f.column(QStringLiteral("SELECT id FROM phrases WHERE id >= 10 AND forgotten = 1 ORDER BY id")),
              (QStringList{QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("13")}));
    EXPECT_TRUE(f.forget(999)); // no such phrase: nothing changes, success

    // A forgotten phrase is never learned again.
    f.store->recordComposition(composition(QStringLiteral("See you tomorrow at noon."), f.clock.load()));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT count FROM phrases WHERE id = 1")), 0);
    const auto tombstone = f.store->phrase(1);
    ASSERT_TRUE(tombstone);
    EXPECT_TRUE(tombstone->forgotten);
    EXPECT_TRUE(tombstone->scopeCounts.isEmpty());
}

TEST(StoreMaintenanceTest, ForgetComparesPrefixesAsCanonicalCharacters)
{
    // "e" + U+0301 and the precomposed U+00E9 are one character, the same one.
    const QString decomposedCafe = QStringLiteral("see you at the cafe\u0301");
    StoreFixture f;
    f.onDatabase([&](SQLiteDatabase& db) {
        insertPhrase(db, 1, decomposedCafe, decomposedCafe, QStringLiteral("phrase"), 3);
        insertPhrase(db, 2, QStringLiteral("see you at the cafe"), QStringLiteral("see you at the cafe"), QStringLiteral("phrase"), 3);
        insertPhrase(db, 3, QStringLiteral("see you at the caf"), QStringLiteral("see you at the caf"), QStringLiteral("phrase"), 3);
        insertPhrase(db, 10, QStringLiteral("meet me at the caf\u00e9 today"), QStringLiteral("meet me at the caf\u00e9 today"),
                     QStringLiteral("phrase"), 3);
        insertPhrase(db, 11, QStringLiteral("meet me at the cafe\u0301"), QStringLiteral("meet me at the cafe\u0301"),
                     QStringLiteral("phrase"), 3);
        insertPhrase(db, 12, QStringLiteral("meet me at the cafe"), QStringLiteral("meet me at the cafe"), QStringLiteral("phrase"), 3);
    });
    EXPECT_TRUE(f.forget(1));
    EXPECT_EQ(f.column(QStringLiteral("SELECT id FROM phrases WHERE forgotten = 1 ORDER BY id")),
              (QStringList{QStringLiteral("1"), QStringLiteral("3")}))
        << "\"cafe\" is not the beginning of \"caf\u00e9\"";
    EXPECT_TRUE(f.forget(10));
    EXPECT_EQ(f.column(QStringLiteral("SELECT id FROM phrases WHERE id >= 10 AND forgotten = 1 ORDER BY id")),
              (QStringList{QStringLiteral("10"), QStringLiteral("11")}))
        << "a decomposed \"caf\u00e9\" begins the precomposed phrase";
}

struct DerivedRows {
    QStringList phrases, scopes, words;
};

DerivedRows derived(StoreFixture& f)
{
    return {f.column(QStringLiteral("SELECT norm || '|' || text || '|' || kind || '|' || count || '|' || body_count || '|' || "
                                    "distinct_days || '|' || last_seen_day || '|' || first_seen || '|' || last_seen || '|' || "
                                    "COALESCE(language, '-') FROM phrases WHERE forgotten = 0 ORDER BY norm")),
            f.column(QStringLiteral("SELECT p.norm || '|' || s.bundle_id || '|' || s.count || '|' || s.last_seen FROM phrase_scopes s "
                                    "JOIN phrases p ON p.id = s.phrase_id ORDER BY p.norm, s.bundle_id")),
            f.column(QStringLiteral("SELECT word || '|' || display || '|' || count || '|' || distinct_days FROM lexicon "
                                    "WHERE forgotten = 0 ORDER BY word"))};
}

TEST(StoreMaintenanceTest, ClearAppEqualsAFreshStoreOfTheRemainingCompositions)
{
    const double t0 = 20'000 * kDay + 3600;
    const QString x = QStringLiteral("com.example.x");
    const QString y = QStringLiteral("com.example.y");
    const std::vector<CompositionRecord> records{
        composition(QStringLiteral("Thanks for the quick update on the project. Zorbleflux tomorrow."), t0, x, QStringLiteral("S1")),
        composition(QStringLiteral("Thanks for the quick update on the project. See you at lunch."), t0 + kDay, y, QStringLiteral("S2")),
        composition(QStringLiteral("Let us review the budget numbers together. Zorbleflux again."), t0 + 2 * kDay, x, QStringLiteral("S3")),
        composition(QStringLiteral("Thanks for the quick update on the project. Let us review the budget numbers together."),
                    t0 + 3 * kDay, y, QStringLiteral("S4")),
        composition(QStringLiteral("I will call the supplier about the delay today."), t0 + 4 * kDay, y, QStringLiteral("S5")),
    };

    StoreFixture cleared;
    for (const auto& r : records)
        cleared.store->recordComposition(r);
    cleared.settle();
    const QString shared = QStringLiteral("thanks for the quick update on the project");
    const QString onlyX = QStringLiteral("let us review the budget numbers together");
    const std::int64_t sharedID = cleared.count(QStringLiteral("SELECT id FROM phrases WHERE norm = '%1'").arg(shared));
    const std::int64_t supplierID =
        cleared.count(QStringLiteral("SELECT id FROM phrases WHERE norm = 'i will call the supplier about the delay today'"));
    ASSERT_GT(sharedID, 0);
    // Feedback from both applications, an event pointing at a phrase the prune already removed, and
    // a tombstone.
    auto feedback = [&](const QString& bundle, LearningEventKind kind, double ts, std::int64_t id) {
        LearningEvent e;
        e.kind = kind;
        e.timestamp = ts;
        e.sessionID = QStringLiteral("F");
        e.scope.bundleID = bundle;
        e.phraseID = id;
        cleared.store->recordEvent(e);
    };
    feedback(y, LearningEventKind::recallRejected, t0, sharedID);
    feedback(x, LearningEventKind::recallAccepted, t0 + 1, sharedID);
    feedback(y, LearningEventKind::recallRejected, t0 + 2, sharedID);
    feedback(y, LearningEventKind::recallRejected, t0 + 3, 424242);
    cleared.settle();
    ASSERT_TRUE(cleared.forget(supplierID));

    std::optional<bool> ok;
    cleared.store->clearApp(x, [&](bool result) { ok = result; });
    cleared.settle();
    ASSERT_EQ(ok, true);

    StoreFixture fresh;
    for (const auto& r : records) {
        if (r.scope.bundleID == y)
            fresh.store->recordComposition(r);
    }
    fresh.settle();
    ASSERT_TRUE(fresh.forget(fresh.count(QStringLiteral("SELECT id FROM phrases WHERE norm = 'i will call the supplier about the delay today'"))));

    const DerivedRows a = derived(cleared);
    const DerivedRows b = derived(fresh);
    EXPECT_EQ(a.phrases, b.phrases);
    EXPECT_EQ(a.scopes, b.scopes);
    EXPECT_EQ(a.words, b.words);
    EXPECT_FALSE(a.words.filter(QStringLiteral("zorbleflux")).size());
    EXPECT_TRUE(a.phrases.filter(onlyX).size()); // also written in y
    EXPECT_EQ(cleared.count(QStringLiteral("SELECT COUNT(*) FROM events WHERE bundle_id = 'com.example.x'")), 0);
    EXPECT_EQ(cleared.count(QStringLiteral("SELECT COUNT(*) FROM compositions WHERE bundle_id = 'com.example.x'")), 0);

    // Tombstone kept; y's feedback rebuilt on the new row; links follow the norm.
    EXPECT_EQ(cleared.count(QStringLiteral("SELECT COUNT(*) FROM phrases WHERE forgotten = 1")), 1);
    const std::int64_t newID = cleared.count(QStringLiteral("SELECT id FROM phrases WHERE norm = '%1'").arg(shared));
    EXPECT_EQ(cleared.column(QStringLiteral("SELECT accepted_count || '/' || rejected_count || '/' || rejected_recent_count "
                                            "FROM phrases WHERE id = %1").arg(newID)),
              QStringList{QStringLiteral("0/2/2")});
    EXPECT_EQ(cleared.column(QStringLiteral("SELECT COALESCE(phrase_id, 'null') FROM events ORDER BY ts")),
              (QStringList{QString::number(newID), QString::number(newID), QStringLiteral("null")}));
}

TEST(StoreMaintenanceTest, RemineRekeysTombstonesOverLivePhrases)
{
    StoreFixture f;
    f.onDatabase([](SQLiteDatabase& db) {
        insertPhrase(db, 20, QStringLiteral("key under older rules"), QStringLiteral("Hello there, friend!"),
                     QStringLiteral("phrase"), 0, 100, true);
        insertPhrase(db, 21, QStringLiteral("hello there, friend"), QStringLiteral("hello there, friend"), QStringLiteral("phrase"), 3);
    });
    std::optional<bool> ok;
    f.store->clearApp(QStringLiteral("nothing"), [&](bool r) { ok = r; });
    f.settle();
    EXPECT_EQ(ok, true);
    EXPECT_EQ(f.column(QStringLiteral("SELECT id || '|' || norm || '|' || forgotten FROM phrases")),
              QStringList{QStringLiteral("20|hello there, friend|1")});
}

TEST(StoreMaintenanceTest, FailedClearAppChangesNothing)
{
    StoreFixture f;
    f.store->recordComposition(composition(QStringLiteral("Thanks for the quick update on the project."), 1000, QStringLiteral("X")));
    f.store->recordComposition(composition(QStringLiteral("Let us review the budget numbers together."), 2000, QStringLiteral("Y")));
    f.settle();
    const DerivedRows before = derived(f);
    f.exec(QStringLiteral("CREATE TRIGGER fail_remine BEFORE DELETE ON lexicon BEGIN SELECT RAISE(ABORT, 'boom'); END;"));
    std::optional<bool> ok;
    f.store->clearApp(QStringLiteral("X"), [&](bool result) { ok = result; });
    f.settle();
    EXPECT_EQ(ok, false);
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM compositions")), 2);
    const DerivedRows after = derived(f);
    EXPECT_EQ(after.phrases, before.phrases);
    EXPECT_EQ(after.words, before.words);
}

TEST(StoreMaintenanceTest, EraseAllRowsKeepsIdentityMeta)
{
    StoreFixture f;
    f.store->recordComposition(composition(QStringLiteral("Thanks for the quick update on the project."), 1000));
    f.settle();
    f.exec(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES('some_key', '5')"));
    f.onDatabase([](SQLiteDatabase& db) { StoreMaintenance::eraseAllRows(db, 1); });
    EXPECT_EQ(f.column(QStringLiteral("SELECT key FROM meta ORDER BY key")),
              (QStringList{QStringLiteral("created_at"), QStringLiteral("install_id"), QStringLiteral("rules_version")}));
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM phrases")) + f.count(QStringLiteral("SELECT COUNT(*) FROM compositions")), 0);
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM compositions_fts WHERE compositions_fts MATCH '\"project\"'")), 0);
}

} // namespace
} // namespace qb::core
