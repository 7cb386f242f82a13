// The prefix constraint with word validation, the bias vectors and the healing text repairs.
#include "LlamaLLM/TokenFilters.h"

#include "ServiceTestSupport.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Token ids are indexes; every logit starts at 1.0.
class PrefixConstraint : public ::testing::Test {
protected:
    enum : int { hello, help, Hel, HELLO, he, ctrl, code, world, helm, helix, Hello, tab };
    const std::vector<QByteArray> pieces{"hello", " help", "Hel", "HELLO", "he",   "hel\x01",
                                         "hel_x", "world", "helm", "helix", "Hello", "hel\t"};
    VocabularyCaches caches = VocabularyCaches::fromPieces(pieces);
    std::vector<float> logits = std::vector<float>(pieces.size(), 1.0f);
    LogCapture log;

    int apply(const QString& prefix, const WordCompletionProvider* provider = nullptr)
    {
        return applyPrefixConstraint(caches, logits.data(), int(logits.size()), prefix, provider);
    }
};

TEST_F(PrefixConstraint, KeepsContinuationsAndPenalisesCaseDifferences)
{
    EXPECT_EQ(apply(QStringLiteral("hel")), 8);
    EXPECT_EQ(logits[hello], 1.0f);
    EXPECT_EQ(logits[help], 1.0f);
    EXPECT_EQ(logits[tab], 1.0f);     // tab after the prefix is allowed
    EXPECT_EQ(logits[Hel], -9.0f);    // case differs from the typed prefix
    EXPECT_EQ(logits[HELLO], -9.0f);
    EXPECT_EQ(logits[Hello], -9.0f);
    for (int t : {he, ctrl, code, world})
        EXPECT_EQ(logits[t], kNegInf) << t;
    EXPECT_TRUE(log.contains(QStringLiteral("[GEN] prefix constraint 'hel': 8 matching tokens (from 11 candidates)")));
}

TEST_F(PrefixConstraint, NoMatchOrEmptyPrefixLeavesLogitsUntouched)
{
    const std::vector<float> before = logits;
    EXPECT_EQ(apply(QStringLiteral("xyz")), 0);
    EXPECT_EQ(logits, before);
    EXPECT_TRUE(log.contains(QStringLiteral("'xyz': 0 matching tokens")));
    EXPECT_EQ(apply(QString::fromUtf8("\xCC\x81")), 0); // a lone combining mark normalises to nothing
    EXPECT_EQ(logits, before);
    VocabularyCaches missing;
    EXPECT_EQ(applyPrefixConstraint(missing, logits.data(), int(logits.size()), QStringLiteral("hel"), nullptr), 0);
}

TEST_F(PrefixConstraint, CombiningMarksInThePrefixAreIgnored)
{
    EXPECT_EQ(apply(QString::fromUtf8("he\xCC\x81l")), 8); // "hél" written with a combining accent
}

TEST_F(PrefixConstraint, WordValidationBoostsKnownWordsAndPartials)
{
    const WordCompletionProvider provider = [](const QString&) { return QSet<QString>{"hello", "helmet"}; };
    ASSERT_GT(apply(QStringLiteral("hel"), &provider), 0);
    EXPECT_EQ(logits[hello], 4.0f);  // whole word
    EXPECT_EQ(logits[helm], 4.0f);   // part of "helmet"
    EXPECT_EQ(logits[helix], -7.0f); // no completion
    EXPECT_EQ(logits[Hello], -11.0f); // -10 case, then -2: lower-case prefix, capitalised token
    EXPECT_EQ(logits[Hel], -9.0f);   // not longer than the prefix: untouched
    EXPECT_TRUE(log.contains(QStringLiteral("[GEN] Word validation: 1 boosted, 3 penalized (from 2 system completions)")));
}

TEST_F(PrefixConstraint, OneCharacterPrefixIgnoresPartialWords)
{
    const WordCompletionProvider provider = [](const QString&) { return QSet<QString>{"helmet"}; };
    ASSERT_GT(apply(QStringLiteral("h"), &provider), 0);
    EXPECT_EQ(logits[helm], -7.0f);
}

TEST(TokenBiases, VectorIsAddedOnlyWhenSizesMatch)
{
    std::vector<float> logits{1, 2, 3};
    EXPECT_TRUE(applyBiasVector({0, kNegInf, 0.5f}, logits.data(), 3));
    EXPECT_EQ(logits, (std::vector<float>{1, kNegInf, 3.5f}));
    EXPECT_FALSE(applyBiasVector({0, 0}, logits.data(), 3));
}

TEST(TokenHealing, StripHealedPrefix)
{
    struct Case {
        const char* generated;
        const char* prefix;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {" hello world", "hel", "lo world"}, {" hello world", "Hel", "lo world"}, {"HELLO", "HEL", "LO"},
        {"help", "hel", "p"},                {"hel", "hel", std::nullopt},       {"world", "hel", "world"},
        {"Hello", "hel", "lo"},              {"he", "hel", "he"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripHealedPrefix(QString::fromUtf8(c.generated), QString::fromUtf8(c.prefix)), c.expected)
            << c.generated << " / " << c.prefix;
}

TEST(TokenHealing, ContractionBoundarySpace)
{
    struct Case {
        const char* piece;
        const char* preceding;
        const char* expected;
    };
    const Case cases[] = {
        {" s", "it'", "s"}, {" clock", "o\xE2\x80\x99", "clock"}, {" s", "it", " s"}, {" sure", "it'", " sure"},
        {" LL", "we'", "LL"}, {"s", "it'", "s"}, {" s", "", " s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dropContractionBoundarySpace(QString::fromUtf8(c.piece), QString::fromUtf8(c.preceding)),
                  QString::fromUtf8(c.expected))
            << c.piece << " after " << c.preceding;
}

TEST(TokenHealing, MultiTokenSplitForcesAllButTheLastPiece)
{
    const std::map<QString, std::vector<VocabularyCaches::Token>> tokenizations{
        {" unbelievab", {10, 11, 12}}, {" x", {20}}, {" bad", {30, 31}}};
    const std::map<VocabularyCaches::Token, QString> texts{{12, "ab"}, {31, QString(QChar(0xFFFD))}};
    auto tokenize = [&](const QString& s) { return tokenizations.at(s); };
    auto piece = [&](VocabularyCaches::Token t) -> std::optional<QString> {
        const auto it = texts.find(t);
        return it == texts.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    const auto split = multiTokenHealingSplit(QStringLiteral("unbelievab"), tokenize, piece);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->forced, (std::vector<VocabularyCaches::Token>{10, 11}));
    EXPECT_EQ(split->remaining, QStringLiteral("ab"));
    EXPECT_FALSE(multiTokenHealingSplit(QStringLiteral("x"), tokenize, piece));   // one token
    EXPECT_FALSE(multiTokenHealingSplit(QStringLiteral("bad"), tokenize, piece)); // broken last piece
}

} // namespace
} // namespace qb::llm::test
