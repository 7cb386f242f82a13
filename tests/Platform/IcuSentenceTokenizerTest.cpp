#include "Platform/linux/IcuSentenceTokenizer.h"

#include <gtest/gtest.h>

using qb::platform::IcuSentenceTokenizer;

namespace {

TEST(IcuSentenceTokenizer, RangesAndLimit)
{
    const IcuSentenceTokenizer tokenizer;
    const QString text = QStringLiteral("I sent it. Did it arrive? Yes! Great");
    const auto all = tokenizer.sentences(text, 0);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(text.mid(all[0].first, all[0].second - all[0].first), QStringLiteral("I sent it. "));
    EXPECT_EQ(all.back().second, text.size());
    EXPECT_EQ(tokenizer.sentences(text, 2).size(), 2u);
    EXPECT_TRUE(tokenizer.sentences(QString(), 0).empty());
    // A decimal number does not end a sentence.
    EXPECT_EQ(tokenizer.sentences(QStringLiteral("It costs 3.5 euros. Next"), 0).size(), 2u);
}

} // namespace
