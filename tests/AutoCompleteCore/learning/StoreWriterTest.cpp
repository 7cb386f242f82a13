#include "AutoCompleteCore/learning/PhraseStability.h"
#include "AutoCompleteCore/learning/StoreWriter.h"

#include "StoreFixture.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using namespace qb::core::testing;

constexpr double kDay = 86'400.0;

LearningEvent event(LearningEventKind kind, double ts, std::optional<std::int64_t> phraseID = std::nullopt)
{
    LearningEvent e;
    e.kind = kind;
    e.timestamp = ts;
    e.sessionID = QStringLiteral("S1");
    e.phraseID = phraseID;
    return e;
}

TEST(StoreWriterTest, RecallCountersAndRejectionRuns)
{
    StoreFixture f(true);
    f.onDatabase([](SQLiteDatabase& db) { insertPhrase(db, 7, QStringLiteral("see you soon"), QStringLiteral("see you soon")); });
    const struct {
        double previous;
        std::int64_t expected;
    } cases[] = {{790'400, 3}, {790'399, 1}};
    for (const auto& c : cases) {
        f.exec(QStringLiteral("UPDATE phrases SET rejected_recent_count = 2, rejected_recent_at = %1 WHERE id = 7").arg(c.previous));
        f.store->recordEvent(event(LearningEventKind::recallRejected, 2'000'000, 7));
        f.settle();
        EXPECT_EQ(f.count(QStringLiteral("SELECT rejected_recent_count FROM phrases WHERE id = 7")), c.expected);
        EXPECT_EQ(f.count(QStringLiteral("SELECT CAST(rejected_recent_at AS INTEGER) FROM phrases WHERE id = 7")), 2'000'000);
    }
    f.store->recordEvent(event(LearningEventKind::recallAccepted, 2'000'100, 7));
    f.store->recordEvent(event(LearningEventKind::dismiss, 2'000'200, 7));
    f.store->recordEvent(event(LearningEventKind::recallRejected, 2'000'300));
    f.settle();
    EXPECT_EQ(f.column(QStringLiteral("SELECT accepted_count || '/' || rejected_count || '/' || rejected_recent_count || '/' || "
                                      "COALESCE(rejected_recent_at, 'null') FROM phrases WHERE id = 7")),
              QStringList{QStringLiteral("1/2/0/null")});
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM events")), 5);
}

TEST(StoreWriterTest, EventTextsAreBoundedAndSecretsBlanked)
{
    StoreFixture f(true);
    int detections = 0;
    const StoreWriter::Context context{[&](const QString&) {
                                           ++detections;
                                           return std::optional<QString>(QStringLiteral("en"));
                                       },
                                       {}};
    LearningEvent e = event(LearningEventKind::acceptFull, 100);
    e.textInserted = QStringLiteral("token ghp_abcdefghijklmnop");
    e.suggestion = QStringLiteral("see you there");
    e.textBefore = QStringLiteral("nineteen characters"); // 19: no detection
    e.scope.appName = QStringLiteral("password=hunter2");
    e.scope.windowTitle = QString();
    f.onDatabase([&](SQLiteDatabase& db) { StoreWriter::writeEvent(db, e, context); });
    EXPECT_EQ(detections, 0);
    EXPECT_EQ(f.column(QStringLiteral("SELECT COALESCE(language, 'null') || '|' || COALESCE(text_inserted, 'null') || '|' || "
                                      "suggestion || '|' || COALESCE(app_name, 'null') || '|' || COALESCE(window_title, 'null') FROM events")),
              QStringList{QStringLiteral("null|null|see you there|null|null")});

    // 2,500 characters before the caret: the last 2,000, the cut moved to the next word start.
    QString before;
    while (before.size() < 2500)
        before += QStringLiteral("abcd ");
    before = QStringLiteral("xx") + before.left(2498);
    ASSERT_EQ(before.size(), 2500);
    LearningEvent longEvent = event(LearningEventKind::acceptFull, 101);
    longEvent.textBefore = before;
    f.onDatabase([&](SQLiteDatabase& db) { StoreWriter::writeEvent(db, longEvent, context); });
    EXPECT_EQ(detections, 1);
    const QString stored = f.column(QStringLiteral("SELECT text_before FROM events WHERE ts = 101")).value(0);
    const QString view = before.mid(before.size() - 2000);
    const qsizetype wordEnd = view.indexOf(QLatin1Char(' '));
    ASSERT_GT(wordEnd, 0); // the cut splits a word
    EXPECT_EQ(stored, view.mid(wordEnd));
    EXPECT_EQ(f.column(QStringLiteral("SELECT language FROM events WHERE ts = 101")), QStringList{QStringLiteral("en")});
}

TEST(StoreWriterTest, RepeatsAndExtensions)
{
    StoreFixture f;
    base::Logger::learningLogEnabled = true;
    LogCapture log;
    const double t0 = 1'800'000'000.0;
    const QString first = QStringLiteral("Thanks for the quick update on the project.");
    const QString longer = first + QStringLiteral(" Let us meet again next week.");
    f.store->recordComposition(composition(first, t0, QStringLiteral("app"), QStringLiteral("S1"), false));
    f.store->recordComposition(composition(first, t0 + 0.2, QStringLiteral("app"), QStringLiteral("S1"), false));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM compositions")), 1);
    EXPECT_EQ(log.containing(QStringLiteral("composition skipped \u2014 same session and text as the row stored under 250 ms earlier")).size(), 1);

    f.store->recordComposition(composition(longer, t0 + 30, QStringLiteral("app"), QStringLiteral("S1"), false));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM compositions")), 1);
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM compositions_fts WHERE compositions_fts MATCH '\"week\"'")), 1);
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM compositions_fts WHERE compositions_fts MATCH '\"project\"'")), 1);
    EXPECT_EQ(log.containing(QStringLiteral("composition extended row 1: 43 \u2192 72 chars")).size(), 1) << log.all().join(QLatin1Char('\n')).toStdString();
    // The index still agrees with its content table after the replace.
    f.exec(QStringLiteral("INSERT INTO compositions_fts(compositions_fts, rank) VALUES('integrity-check', 1);"));

    f.store->recordComposition(composition(longer + QStringLiteral(" Bye now all."), t0 + 730, QStringLiteral("app"),
                                           QStringLiteral("S1"), false));
    f.store->recordComposition(composition(QStringLiteral("Something else entirely was written here."), t0 + 740,
                                           QStringLiteral("app"), QStringLiteral("S1"), true));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM compositions")), 3);
    base::Logger::learningLogEnabled = false;
}

TEST(StoreWriterTest, UpsertsCountDaysAndLeaveTombstones)
{
    StoreFixture f;
    const double day0 = 20'000 * kDay + 100;
    const QString text = QStringLiteral("Thanks for the quick update on the project.");
    const QString norm = QStringLiteral("thanks for the quick update on the project");
    auto upsert = [&](double date, const std::optional<QString>& bundle) {
        f.onDatabase([&](SQLiteDatabase& db) {
            StoreWriter::upsertPhrases(db, text, std::nullopt, bundle, date, [](const QString&) { return false; });
        });
    };
    upsert(day0, QStringLiteral("app"));
    upsert(day0 + 3600, QStringLiteral("app"));
    const QString row = QStringLiteral("SELECT count || '/' || distinct_days || '/' || last_seen_day FROM phrases WHERE norm = '%1'").arg(norm);
    EXPECT_EQ(f.column(row), QStringList{QStringLiteral("2/1/20000")});
    upsert(day0 + kDay, QStringLiteral("app"));
    EXPECT_EQ(f.column(row), QStringList{QStringLiteral("3/2/20001")});
    EXPECT_EQ(f.count(QStringLiteral("SELECT count FROM phrase_scopes")), 3);
    EXPECT_GT(f.count(QStringLiteral("SELECT COUNT(*) FROM lexicon")), 0);

    f.exec(QStringLiteral("UPDATE phrases SET forgotten = 1, count = 0; DELETE FROM phrase_scopes;"));
    upsert(day0 + 2 * kDay, QStringLiteral("app"));
    EXPECT_EQ(f.column(row), QStringList{QStringLiteral("0/2/20001")});
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM phrase_scopes")), 0);
}

TEST(StoreWriterTest, UnlearnableCompositionWritesNothing)
{
    StoreFixture f;
    f.store->recordComposition(composition(QStringLiteral("ok thx"), 1000));
    f.store->recordComposition(composition(QStringLiteral("My password is tulip."), 1001));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM compositions")), 0);
}

} // namespace
} // namespace qb::core
