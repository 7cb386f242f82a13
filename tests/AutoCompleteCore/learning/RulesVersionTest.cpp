#include "AutoCompleteCore/learning/RulesVersion.h"

#include "LearningTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qb::core {
namespace {

using namespace qb::core::testing;

class RulesVersionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LearningSchema::migrateSchema(db, 3);
        db.exec(QStringLiteral("PRAGMA foreign_keys=ON;"));
    }
    void setRules(const QString& text)
    {
        db.run(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES('rules_version', ?)"), {SQLiteValue::text(text)});
    }
    std::optional<QString> rules() { return textValue(db, QStringLiteral("SELECT value FROM meta WHERE key = 'rules_version'")); }
    void addEvent(std::int64_t phraseID)
    {
        db.run(QStringLiteral("INSERT INTO events (ts, kind, session_id, phrase_id) VALUES (1, 'recall_shown', 's', ?)"),
               {SQLiteValue::integer(phraseID)});
    }

    SQLiteDatabase db{QStringLiteral(":memory:")};
};

TEST_F(RulesVersionTest, StoredTextParsing)
{
    const struct {
        std::optional<QString> text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {QStringLiteral("1"), 1},   {QStringLiteral("+1"), 1}, {QStringLiteral("007"), 7},
        {QStringLiteral("-3"), -3}, {QStringLiteral("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
        {QStringLiteral("9223372036854775808"), std::nullopt}, {QStringLiteral("+"), std::nullopt},
        {QStringLiteral(" 1"), std::nullopt}, {QStringLiteral("abc"), std::nullopt}, {QString(), std::nullopt},
        {QStringLiteral("\u0661"), std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RulesVersion::parseStored(c.text), c.value) << c.text.value_or("<absent>").toStdString();
}

TEST_F(RulesVersionTest, EqualVersionOnlyCanonicalisesTheStoredText)
{
    for (const std::optional<QString>& stored :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("+1")), std::optional<QString>(QStringLiteral("01")),
          std::optional<QString>(QStringLiteral("abc"))}) {
        if (stored)
            setRules(*stored);
        else
            db.exec(QStringLiteral("DELETE FROM meta WHERE key = 'rules_version';"));
        insertPhrase(db, 1, QStringLiteral("STALE KEY here"), QStringLiteral("Stale key here"));
        LogCapture log;
        EXPECT_EQ(RulesVersion::rulesVersionStep(db, 1), std::nullopt);
        EXPECT_EQ(rules(), QStringLiteral("1"));
        EXPECT_TRUE(log.all().isEmpty());
        EXPECT_EQ(textValue(db, QStringLiteral("SELECT norm FROM phrases")), QStringLiteral("STALE KEY here"))
            << "no re-normalisation at an equal version";
        db.exec(QStringLiteral("DELETE FROM phrases;"));
    }
}

TEST_F(RulesVersionTest, NewerRulesLeaveTheFileUntouched)
{
    setRules(QStringLiteral("2"));
    insertPhrase(db, 1, QStringLiteral("STALE"), QStringLiteral("Stale key here"));
    LogCapture log;
    EXPECT_EQ(RulesVersion::rulesVersionStep(db, 1), 2);
    EXPECT_EQ(rules(), QStringLiteral("2"));
    EXPECT_EQ(textValue(db, QStringLiteral("SELECT norm FROM phrases")), QStringLiteral("STALE"));
    EXPECT_TRUE(log.has(QStringLiteral("[WARN "), QStringLiteral("[LEARNING] Store is read-only this launch (rules version 2 "
                                                                 "is from a newer build; this build's is 1)")));
}

TEST_F(RulesVersionTest, OlderRulesMergeCollidingPhrasesAndFollowEvents)
{
    setRules(QStringLiteral("0"));
    // Rows 3 and 8 normalise to the same key; 3 was seen later, 8 more often.
    insertPhrase(db, 3, QStringLiteral("old key a"), QStringLiteral("Thanks for the update!"), QStringLiteral("phrase"), 2, 100);
    insertPhrase(db, 8, QStringLiteral("old key b"), QStringLiteral("thanks for the update"), QStringLiteral("identity"), 5, 50);
    db.exec(QStringLiteral("UPDATE phrases SET distinct_days = 4, first_seen = 10, language = NULL WHERE id = 3;"
                           "UPDATE phrases SET distinct_days = 2, first_seen = 5, language = 'en', accepted_count = 3 WHERE id = 8;"));
    insertScope(db, 3, QStringLiteral("com.example.mail"), 1, 100);
    insertScope(db, 8, QStringLiteral("com.example.mail"), 4, 120);
    insertScope(db, 8, QStringLiteral("com.example.chat"), 2, 40);
    // A single row under a stale key, and a row whose text normalises to nothing.
    insertPhrase(db, 9, QStringLiteral("STALE"), QStringLiteral("See you  soon."));
    insertPhrase(db, 10, QStringLiteral("keep me"), QStringLiteral("..."));
    addEvent(8);
    addEvent(9);
    db.run(QStringLiteral("INSERT INTO lexicon (word, display, count, first_seen, last_seen) VALUES "
                          "('paris', 'Paris', 2, 5, 50), ('PARIS', 'PARIS', 3, 1, 80)"));

    LogCapture log;
    EXPECT_EQ(RulesVersion::rulesVersionStep(db, 1), std::nullopt);
    EXPECT_TRUE(log.has(QStringLiteral("[INFO "), QStringLiteral("[LEARNING] Rules version 0 \u2192 1: transforming the derived "
                                                                 "tables under the new rules")));
    EXPECT_EQ(rules(), QStringLiteral("1"));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT id || '|' || norm || '|' || text || '|' || kind || '|' || count || '|' || "
                                            "first_seen || '|' || distinct_days || '|' || ifnull(language, '') || '|' || "
                                            "accepted_count || '|' || word_count FROM phrases ORDER BY id")),
              (QStringList{"3|thanks for the update|Thanks for the update!|identity|7|5.0|4|en|3|4",
                           "9|see you soon|See you  soon.|phrase|1|90.0|1||0|3", "10|keep me|...|phrase|1|90.0|1||0|3"}));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT bundle_id || ':' || count || ':' || last_seen FROM phrase_scopes "
                                            "WHERE phrase_id = 3 ORDER BY bundle_id")),
              (QStringList{"com.example.chat:2:40.0", "com.example.mail:5:120.0"}));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT phrase_id FROM events ORDER BY id")), (QStringList{"3", "9"}));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT word || '|' || display || '|' || count || '|' || first_seen FROM lexicon")),
              QStringList{"paris|PARIS|5|1.0"});
}

TEST_F(RulesVersionTest, ForgottenRowWinsTheMergeWithoutCountsOrScopes)
{
    insertPhrase(db, 1, QStringLiteral("a"), QStringLiteral("See you soon"), QStringLiteral("phrase"), 4, 100, false);
    insertPhrase(db, 2, QStringLiteral("b"), QStringLiteral("see you soon!"), QStringLiteral("phrase"), 0, 50, true);
    insertScope(db, 1, QStringLiteral("com.example.mail"), 4, 100);
    db.exec(QStringLiteral("BEGIN;"));
    RulesVersion::renormalizePhrases(db);
    db.exec(QStringLiteral("COMMIT;"));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT id || '|' || norm || '|' || forgotten || '|' || count || '|' || body_count "
                                            "FROM phrases")),
              QStringList{"1|see you soon|1|0|0"});
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM phrase_scopes")), 0);
}

TEST_F(RulesVersionTest, FailureInsideTheMergeRollsEverythingBack)
{
    setRules(QStringLiteral("0"));
    insertPhrase(db, 1, QStringLiteral("a"), QStringLiteral("See you soon"));
    insertPhrase(db, 2, QStringLiteral("b"), QStringLiteral("see you soon"));
    insertScope(db, 2, QStringLiteral("com.example.mail"), 1, 10);
    db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON phrases BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_THROW(RulesVersion::rulesVersionStep(db, 1), SQLiteError);
    EXPECT_EQ(rules(), QStringLiteral("0"));
    EXPECT_EQ(textColumn(db, QStringLiteral("SELECT norm FROM phrases ORDER BY id")), (QStringList{"a", "b"}));
    EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM phrase_scopes")), 1);
    EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
}

TEST_F(RulesVersionTest, EventRemapIsBatchedByTheParameterLimit)
{
    std::vector<RulesVersion::IdPair> pairs;
    for (std::int64_t i = 1; i <= 1000; ++i) {
        pairs.emplace_back(i, i + 5000);
        addEvent(i);
    }
    addEvent(4242);
    for (const auto& [limit, statements] : {std::pair{32766, 2}, std::pair{999, 4}}) {
        db.exec(QStringLiteral("UPDATE events SET phrase_id = id WHERE id <= 1000;"));
        sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, limit);
        int updates = 0;
        sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT,
                         [](unsigned, void* counter, void*, void* sql) {
                             if (QByteArray(static_cast<const char*>(sql)).startsWith("UPDATE events"))
                                 ++*static_cast<int*>(counter);
                             return 0;
                         },
                         &updates);
        RulesVersion::remapEventPhraseIDs(pairs, db);
        sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
        EXPECT_EQ(updates, statements) << "limit " << limit;
        EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM events WHERE phrase_id = id + 5000")), 1000);
        EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM events WHERE phrase_id = 4242")), 1);
    }
}

} // namespace
} // namespace qb::core
