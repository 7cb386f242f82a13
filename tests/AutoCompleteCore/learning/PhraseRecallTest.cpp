#include "AutoCompleteCore/learning/ExactRecall.h"
#include "AutoCompleteCore/learning/PhraseIndex.h"
#include "AutoCompleteCore/learning/PhraseStability.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

constexpr double kDay = 86'400.0;
constexpr double kNow = 20'000 * kDay + 3600;

LearnedPhrase phrase(const QString& text, std::int64_t count = 3, std::int64_t days = 2)
{
    LearnedPhrase p;
    p.id = 1;
    p.text = text;
    p.norm = text.toLower();
    p.count = count;
    p.distinctDays = days;
    p.lastSeen = kNow;
    p.lastSeenDay = PhraseStability::dayKey(kNow);
    p.wordCount = text.count(QLatin1Char(' ')) + 1;
    return p;
}

TEST(PhraseStabilityTest, Rules)
{
    const std::optional<QString> none;
    LearnedPhrase oneDay = phrase(QStringLiteral("see you soon"), 3, 1);
    EXPECT_FALSE(PhraseStability::isStable(oneDay, kNow, none, false));
    EXPECT_TRUE(PhraseStability::isStable(oneDay, kNow, none, true));
    oneDay.lastSeenDay = PhraseStability::dayKey(kNow - kDay);
    EXPECT_FALSE(PhraseStability::isStable(oneDay, kNow, none, true));

    LearnedPhrase decayed = phrase(QStringLiteral("see you soon"));
    decayed.lastSeen = kNow - 30 * kDay;
    EXPECT_TRUE(PhraseStability::isStable(decayed, kNow, none, false));
    decayed.lastSeen = kNow - 31 * kDay;
    EXPECT_FALSE(PhraseStability::isStable(decayed, kNow, none, false));

    LearnedPhrase digits = phrase(QStringLiteral("call me at 5"), 4, 10);
    EXPECT_FALSE(PhraseStability::isStable(digits, kNow, none, false));
    digits.count = 5;
    digits.distinctDays = 4;
    EXPECT_TRUE(PhraseStability::isStable(digits, kNow, none, false));
    LearnedPhrase identity = phrase(QStringLiteral("call me at 5"));
    identity.kind = LearnedPhraseKind::identity;
    EXPECT_TRUE(PhraseStability::isStable(identity, kNow, none, false));

    LearnedPhrase rejected = phrase(QStringLiteral("see you soon"));
    rejected.rejectedRecentCount = 2;
    rejected.rejectedRecentAt = kNow - 14 * kDay + 1;
    EXPECT_FALSE(PhraseStability::isStable(rejected, kNow, none, false));
    rejected.rejectedRecentAt = kNow - 14 * kDay - 1;
    EXPECT_TRUE(PhraseStability::isStable(rejected, kNow, none, false));

    const QString b = QStringLiteral("B");
    struct ScopeCase {
        std::int64_t count;
        QMap<QString, std::int64_t> scopes;
        bool stable;
    };
    const ScopeCase scopeCases[] = {
        {4, {{b, 2}}, true}, {4, {{QStringLiteral("A"), 4}}, false}, {5, {{QStringLiteral("A"), 5}}, true}, {4, {{b, 0}}, false},
    };
    for (const ScopeCase& c : scopeCases) {
        LearnedPhrase p = phrase(QStringLiteral("see you soon"), c.count);
        p.scopeCounts = c.scopes;
        EXPECT_EQ(PhraseStability::isStable(p, kNow, b, false), c.stable) << c.count;
        EXPECT_TRUE(PhraseStability::isStable(p, kNow, none, false));
    }
    LearnedPhrase forgotten = phrase(QStringLiteral("see you soon"), 9, 9);
    forgotten.forgotten = true;
    EXPECT_FALSE(PhraseStability::isStable(forgotten, kNow, none, true));
}

TEST(PhraseStabilityTest, ScoreAndDayKey)
{
    LearnedPhrase p = phrase(QStringLiteral("see you soon"), 6);
    p.scopeCounts = {{QStringLiteral("B"), 6}};
    p.acceptedCount = 2;
    p.rejectedCount = 1;
    EXPECT_DOUBLE_EQ(PhraseStability::rankingScore(p, kNow, QStringLiteral("B")), 12.0);
    LearnedPhrase identity = p;
    identity.kind = LearnedPhraseKind::identity;
    EXPECT_DOUBLE_EQ(PhraseStability::rankingScore(identity, kNow, QStringLiteral("B")), 18.0);
    LearnedPhrase capped = p;
    capped.acceptedCount = 7;
    LearnedPhrase five = p;
    five.acceptedCount = 5;
    EXPECT_DOUBLE_EQ(PhraseStability::rankingScore(capped, kNow, std::nullopt), PhraseStability::rankingScore(five, kNow, std::nullopt));
    LearnedPhrase future = p;
    future.lastSeen = kNow + 10 * kDay;
    EXPECT_DOUBLE_EQ(PhraseStability::decayedCount(6, future.lastSeen, kNow), 6.0);
    EXPECT_EQ(PhraseStability::dayKey(0), QStringLiteral("0"));
    EXPECT_EQ(PhraseStability::dayKey(kDay - 1), QStringLiteral("0"));
    EXPECT_EQ(PhraseStability::dayKey(kDay), QStringLiteral("1"));
    EXPECT_EQ(PhraseStability::dayKey(1'728'000'000), QStringLiteral("20000"));
}

TEST(PhraseIndexTest, BuildFiltersAndOrders)
{
    std::vector<LearnedPhrase> phrases;
    auto add = [&](std::int64_t id, const QString& text, std::int64_t count) -> LearnedPhrase& {
        phrases.push_back(phrase(text, count));
        phrases.back().id = id;
        return phrases.back();
    };
    add(1, QStringLiteral("thanks again"), 3);
    add(2, QStringLiteral("thank you so much"), 4);
    add(3, QStringLiteral("thank god"), 3);
    add(4, QStringLiteral("odd kind"), 3).kind = LearnedPhraseKind::unknown;
    add(5, QStringLiteral("rare one"), 2);
    add(6, QStringLiteral("thanks!"), 3).norm = QStringLiteral("thanks!");
    add(7, QStringLiteral("zebra crossing"), 3).scopeCounts = {{QStringLiteral("B"), 3}};

    const QHash<QString, std::int64_t> totals{{QStringLiteral("thank you"), 6}};
    const PhraseIndex index = PhraseIndex::build(phrases, std::nullopt, kNow, totals, false);
    QStringList norms;
    for (const auto& e : index.entries())
        norms << e.norm;
    EXPECT_EQ(norms, (QStringList{QStringLiteral("thank god"), QStringLiteral("thank you so much"),
                                  QStringLiteral("thanks again"), QStringLiteral("zebra crossing")}));
    EXPECT_EQ(index.entries()[1].minTypedWords, 3); // 4 of 6
    EXPECT_EQ(index.entries()[0].minTypedWords, 2); // no opener total
    EXPECT_EQ(index.entries()[3].inAppCount, 0);
    EXPECT_EQ(index.builtAt(), kNow);

    phrases[1].count = 5;
    const PhraseIndex inApp = PhraseIndex::build(phrases, QStringLiteral("B"), kNow, totals, false);
    // With a bundle ID, phrases under 5 sightings need a sighting in that application.
    ASSERT_EQ(inApp.entries().size(), 2u);
    EXPECT_EQ(inApp.entries()[0].norm, QStringLiteral("thank you so much"));
    EXPECT_EQ(inApp.entries()[0].minTypedWords, 2); // 5 of 6
    EXPECT_EQ(inApp.entries()[1].inAppCount, 3);

    EXPECT_TRUE(PhraseIndex::build({}, QStringLiteral("B"), kNow, {}, false).entries().empty());
    EXPECT_TRUE(PhraseIndex::empty().entries().empty());
    EXPECT_FALSE(PhraseIndex::empty().bundleID());
}

TEST(PhraseIndexTest, PrefixRunAndOpenerKey)
{
    std::vector<LearnedPhrase> phrases;
    const QStringList texts{QStringLiteral("thanks again"), QStringLiteral("thank you so much"),
                            QStringLiteral("thank god"), QStringLiteral("thank you for")};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        phrases.push_back(phrase(texts[i]));
        phrases.back().id = i + 1;
    }
    const PhraseIndex index = PhraseIndex::build(phrases, std::nullopt, kNow, {}, false);
    const auto run = index.entriesWithPrefix(QStringLiteral("thank you"));
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0].norm, QStringLiteral("thank you for"));
    EXPECT_EQ(run[1].norm, QStringLiteral("thank you so much"));
    EXPECT_TRUE(index.entriesWithPrefix(QStringLiteral("zzz")).empty());
    EXPECT_TRUE(index.entriesWithPrefix(QString()).empty());
    EXPECT_EQ(PhraseIndex::openerKey(QStringLiteral("thank  you so much")), QStringLiteral("thank you"));
    EXPECT_EQ(PhraseIndex::openerKey(QStringLiteral("thanks")), QStringLiteral("thanks"));
    EXPECT_EQ(PhraseIndex::openerKey(QString()), QString());
    // Code point order: a supplementary-plane letter sorts after U+FFxx.
    EXPECT_TRUE(PhraseIndex::normLess(QStringLiteral("\uFF41"), QString::fromUcs4(U"\U0001D41A")));
}

PhraseIndex indexOf(std::vector<std::tuple<QString, double, std::int64_t, std::int64_t>> rows)
{
    std::vector<LearnedPhrase> phrases;
    std::int64_t id = 0;
    for (const auto& [text, score, inApp, minWords] : rows) {
        LearnedPhrase p = phrase(text, 10, 5);
        p.id = ++id;
        // Scores set through the count (at least 5, so no sighting in the application is needed):
        // seen now, the score is the count, doubled at most by the in-application share.
        p.count = static_cast<std::int64_t>(score * 10);
        if (inApp > 0)
            p.scopeCounts = {{QStringLiteral("B"), inApp}};
        phrases.push_back(p);
        (void)minWords;
    }
    QHash<QString, std::int64_t> totals;
    for (const auto& [text, score, inApp, minWords] : rows) {
        if (minWords == 3)
            totals[PhraseIndex::openerKey(text.toLower())] = 1000;
    }
    return PhraseIndex::build(phrases, QStringLiteral("B"), kNow, totals, false);
}

std::optional<QString> remainder(const QString& typed, const PhraseIndex& index, const QSet<std::int64_t>& excluded = {})
{
    const auto c = ExactRecall::recall(typed, index, std::nullopt, excluded);
    return c ? std::optional<QString>(c->remainder) : std::nullopt;
}

TEST(ExactRecallTest, CurrentSentence)
{
    EXPECT_EQ(ExactRecall::currentSentence(QStringLiteral("Hi there. How are yo")), QStringLiteral("How are yo"));
    EXPECT_EQ(ExactRecall::currentSentence(QStringLiteral("Dear Sam,\nthanks  for ")), QStringLiteral("thanks for "));
    EXPECT_EQ(ExactRecall::currentSentence(QStringLiteral("Version 3.5 is out")), QStringLiteral("Version 3.5 is out"));
    EXPECT_EQ(ExactRecall::currentSentence(QStringLiteral("Done.")), QString());
    EXPECT_EQ(ExactRecall::currentSentence(QStringLiteral("Done. ")), QStringLiteral(" "));
    QString long700;
    for (int i = 0; i < 140; ++i)
        long700 += QStringLiteral("abcd ");
    EXPECT_EQ(ExactRecall::currentSentence(long700), QStringList(120, QStringLiteral("abcd")).join(QLatin1Char(' ')) + QLatin1Char(' '));
}

TEST(ExactRecallTest, TypedPrefixRules)
{
    const PhraseIndex two = indexOf({{QStringLiteral("Thank you for your help"), 1.0, 0, 2}});
    EXPECT_EQ(remainder(QStringLiteral("Thank you "), two), QStringLiteral("for your help"));
    EXPECT_EQ(remainder(QStringLiteral("Thank you fo"), two), std::nullopt);
    EXPECT_EQ(remainder(QStringLiteral("Thank you for"), two), QStringLiteral(" your help"));
    EXPECT_EQ(remainder(QStringLiteral("Thank you for your"), two), std::nullopt);
    EXPECT_EQ(remainder(QStringLiteral("Thank"), two), std::nullopt);
    EXPECT_EQ(remainder(QStringLiteral("Thank you "), two, {1}), std::nullopt);

    const PhraseIndex three = indexOf({{QStringLiteral("Thank you for your help"), 1.0, 0, 3}});
    EXPECT_EQ(remainder(QStringLiteral("Thank you "), three), std::nullopt);
    EXPECT_EQ(remainder(QStringLiteral("Thank you for "), three), QStringLiteral("your help"));

    std::vector<LearnedPhrase> p{phrase(QStringLiteral("Thank you for your help"))};
    p[0].language = QStringLiteral("de");
    const PhraseIndex german = PhraseIndex::build(p, std::nullopt, kNow, {}, false);
    EXPECT_FALSE(ExactRecall::recall(QStringLiteral("thank you "), german, QStringLiteral("en"), {}));
    EXPECT_TRUE(ExactRecall::recall(QStringLiteral("thank you "), german, std::nullopt, {}));
}

TEST(ExactRecallTest, RankingAndAmbiguity)
{
    EXPECT_EQ(remainder(QStringLiteral("thank you for "), indexOf({{QStringLiteral("thank you for your help"), 2.0, 0, 2},
                                                                 {QStringLiteral("thank you for the update"), 1.5, 0, 2}})),
              std::nullopt);
    EXPECT_EQ(remainder(QStringLiteral("thank you for "), indexOf({{QStringLiteral("thank you for your help"), 2.0, 0, 2},
                                                                 {QStringLiteral("thank you for the update"), 1.3, 0, 2},
                                                                 {QStringLiteral("thank you for coming"), 9.0, 0, 2}})),
              QStringLiteral("your help"));
    const auto nested = ExactRecall::recall(QStringLiteral("thank you for "),
                                            indexOf({{QStringLiteral("thank you for your help"), 2.0, 0, 2},
                                                     {QStringLiteral("thank you for your help with this"), 3.0, 0, 2}}),
                                            std::nullopt, {});
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->remainder, QStringLiteral("your help"));
    EXPECT_DOUBLE_EQ(nested->score, 20.0);
    // The in-application tier wins and the other tier takes no part in the ambiguity test.
    EXPECT_EQ(remainder(QStringLiteral("see you "), indexOf({{QStringLiteral("see you at the gym"), 5.0, 0, 2},
                                                            {QStringLiteral("see you next week then"), 1.0, 2, 2}})),
              QStringLiteral("next week then"));
}

TEST(ExactRecallTest, RelatedPhrasesAreCanonicalPrefixes)
{
    // A phrase that begins with the top one takes no part in the ambiguity test. "e" + U+0301 is
    // the same character as U+00E9, and a different one from "e".
    struct Case {
        QString top;
        QString other;
        std::optional<QString> remainder;
    };
    const Case cases[] = {
        {QStringLiteral("see you at the cafe"), QStringLiteral("see you at the cafe\u0301 again"), std::nullopt},
        {QStringLiteral("see you at the caf\u00e9"), QStringLiteral("see you at the cafe\u0301 again"),
         QStringLiteral("the caf\u00e9")},
        {QStringLiteral("see you at the cafe\u0301"), QStringLiteral("see you at the caf\u00e9 again"),
         QStringLiteral("the cafe\u0301")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remainder(QStringLiteral("see you at "), indexOf({{c.top, 2.0, 0, 2}, {c.other, 1.5, 0, 2}})), c.remainder)
            << c.top.toStdString() << " / " << c.other.toStdString();
}

TEST(ExactRecallTest, IsRecallable)
{
    EXPECT_FALSE(ExactRecall::isRecallable(QStringLiteral("see you tomorrow")));
    EXPECT_TRUE(ExactRecall::isRecallable(QStringLiteral("hi there friend")));
    EXPECT_TRUE(ExactRecall::isRecallable(QStringLiteral("ok see you later")));
    EXPECT_FALSE(ExactRecall::isRecallable(QStringLiteral("a b")));
    EXPECT_FALSE(ExactRecall::isRecallable(QStringLiteral("word")));
}

} // namespace
} // namespace qb::core
