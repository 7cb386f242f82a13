#include "AutoCompleteCore/learning/LearningRetriever.h"
#include "AutoCompleteCore/learning/PhraseStability.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

constexpr double kNow = 1'800'000'000.0;

CompositionSnippet snippet(const QString& text, double age = 120, const QString& bundle = QStringLiteral("A"),
                           const QString& session = QStringLiteral("old"))
{
    return {text, bundle, std::nullopt, kNow - age, session};
}

TEST(LearningRetrieverTest, QueryTerms)
{
    EXPECT_EQ(LearningRetriever::queryTerms(QStringLiteral("Thanks, please review the budget; the budget report, don't wait"), 8),
              (QStringList{QStringLiteral("review"), QStringLiteral("budget"), QStringLiteral("report"), QStringLiteral("wait")}));
    EXPECT_EQ(LearningRetriever::queryTerms(QStringLiteral("alpha beta gamma delta"), 2),
              (QStringList{QStringLiteral("gamma"), QStringLiteral("delta")}));
    // 400 characters: the tail starts inside "xxxx...", which is dropped.
    const QString text = QString(95, QLatin1Char('x')) + QStringLiteral(" ") + QString(6, QLatin1Char('y')) +
                         QStringLiteral("partial ") + QString(286, QLatin1Char(' ')) + QStringLiteral("word");
    ASSERT_EQ(text.size(), 400);
    EXPECT_EQ(LearningRetriever::queryTerms(text, 8), QStringList{QStringLiteral("word")});
}

TEST(LearningRetrieverTest, Truncate)
{
    const QString sentence = QString(149, QLatin1Char('a')) + QStringLiteral(". ") + QString(99, QLatin1Char('b'));
    EXPECT_EQ(LearningRetriever::truncate(sentence, 200), sentence.left(150));
    const QString early = QString(19, QLatin1Char('a')) + QStringLiteral(". ") + QStringLiteral("word ").repeated(50);
    const auto cut = LearningRetriever::truncate(early, 200);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->endsWith(QStringLiteral("word\u2026")));
    EXPECT_EQ(LearningRetriever::truncate(QString(23, QLatin1Char('a')), 200), std::nullopt);
}

TEST(LearningRetrieverTest, RecentContextSelection)
{
    const QString mine = QStringLiteral("We should move the planning meeting to Thursday afternoon.");
    const QString other = QStringLiteral("The quarterly numbers look better than expected this time.");
    const QString current = QStringLiteral("About the planning meeting");
    const std::vector<CompositionSnippet> snippets{
        snippet(other, 120, QStringLiteral("B")),
        snippet(mine, 120),
        snippet(QStringLiteral("This one is from the same session, ignore it."), 120, QStringLiteral("A"), QStringLiteral("now")),
        snippet(QStringLiteral("This one ended only a moment ago, skip it."), 59),
        snippet(current + QStringLiteral(" and more words here."), 120), // contains the current text
    };
    const RecentContextBlock block = LearningRetriever::recentContextBlock(
        snippets, current, QStringLiteral("now"), std::nullopt, QStringLiteral("A"), kNow, 3, 600);
    EXPECT_EQ(block.compositions, (QStringList{mine, other}));
    EXPECT_EQ(block.hash, learnedBlockHash(block.compositions));
    EXPECT_NE(block.hash, 0);

    // Under 20 characters the containment test does not apply.
    const RecentContextBlock shortCurrent = LearningRetriever::recentContextBlock(
        {snippet(QStringLiteral("About the planning meeting, see you then."), 60)}, QStringLiteral("About the planning"),
        std::nullopt, std::nullopt, std::nullopt, kNow, 3, 600);
    EXPECT_EQ(shortCurrent.compositions.size(), 1);
    EXPECT_EQ(LearningRetriever::recentContextBlock({}, current, std::nullopt, std::nullopt, std::nullopt, kNow, 3, 600),
              RecentContextBlock::empty());
}

LearnedPhrase voice(std::int64_t id, const QString& text, std::int64_t count)
{
    LearnedPhrase p;
    p.id = id;
    p.text = text;
    p.norm = text.toLower();
    p.count = count;
    p.bodyCount = count;
    p.distinctDays = 3;
    p.lastSeen = kNow;
    p.wordCount = text.count(QLatin1Char(' ')) + 1;
    return p;
}

TEST(LearningRetrieverTest, WriterVoice)
{
    std::vector<LearnedPhrase> phrases{
        voice(1, QStringLiteral("let me know if you have questions"), 9),
        voice(2, QStringLiteral("let me know if you"), 8),              // contained in a taken norm
        voice(3, QStringLiteral("I will get back to you"), 7),
        voice(4, QStringLiteral("one two three four five six seven eight nine ten eleven twelve thirteen"), 9),
        voice(5, QStringLiteral("I hope you are well"), 6),
    };
    phrases.push_back(voice(6, QStringLiteral("I am on it for you"), 9));
    phrases.back().kind = LearnedPhraseKind::identity;
    phrases.push_back(voice(7, QStringLiteral("talk to you on monday"), 9));
    phrases.back().distinctDays = 1;
    const WriterVoiceBlock block = LearningRetriever::writerVoiceBlock(phrases, std::nullopt, std::nullopt, kNow, 8, 400);
    EXPECT_EQ(block.phrases, (QStringList{QStringLiteral("let me know if you have questions"),
                                          QStringLiteral("I will get back to you"), QStringLiteral("I hope you are well")}));
    const WriterVoiceBlock two = LearningRetriever::writerVoiceBlock(phrases, std::nullopt, std::nullopt, kNow, 2, 400);
    EXPECT_EQ(two.phrases.size(), 2);
    EXPECT_EQ(LearningRetriever::writerVoiceBlock({}, std::nullopt, std::nullopt, kNow, 8, 400), WriterVoiceBlock::empty());
}

} // namespace
} // namespace qb::core
