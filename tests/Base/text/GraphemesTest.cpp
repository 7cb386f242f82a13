#include "Base/text/Graphemes.h"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>

#include <memory>

using namespace qb::base::text;

namespace {

const QString kDecomposedE = QStringLiteral("e\u0301");
const QString kThumbsMedium = QStringLiteral("\U0001F44D\U0001F3FD");
const QString kFlagFr = QStringLiteral("\U0001F1EB\U0001F1F7");
const QString kFlagDe = QStringLiteral("\U0001F1E9\U0001F1EA");
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");

struct BoundaryCase {
    const char* name;
    QString text;
    std::vector<qsizetype> boundaries;
};

class GraphemeBoundaries : public testing::TestWithParam<BoundaryCase> {};

// Every offset conversion follows from the expected boundaries, so one table checks them all.
TEST_P(GraphemeBoundaries, ConversionsAgreeWithClusters)
{
    const BoundaryCase& c = GetParam();
    const qsizetype count = qsizetype(c.boundaries.size()) - 1;

    EXPECT_EQ(graphemeBoundaries(c.text), c.boundaries);
    EXPECT_EQ(graphemeCount(c.text), count);
    EXPECT_EQ(graphemeList(c.text).join(QString()), c.text);
    EXPECT_EQ(graphemeList(c.text).size(), count);

    for (qsizetype i = -1; i <= count + 1; ++i) {
        const qsizetype expected = i <= 0 ? 0 : c.boundaries[size_t(std::min(i, count))];
        EXPECT_EQ(utf16OffsetOfGrapheme(c.text, i), expected) << "grapheme " << i;
    }
    for (qsizetype offset = -1; offset <= c.text.size() + 1; ++offset) {
        // The cluster containing `offset`: the last boundary at or before it.
        qsizetype index = 0;
        while (index < count && c.boundaries[size_t(index) + 1] <= offset)
            ++index;
        const qsizetype start = offset <= 0 ? 0 : offset >= c.text.size() ? c.text.size() : c.boundaries[size_t(index)];
        const qsizetype expectedIndex = offset >= c.text.size() ? count : index;
        EXPECT_EQ(graphemeIndexAtUtf16(c.text, offset), expectedIndex) << "offset " << offset;
        EXPECT_EQ(snapToGraphemeStart(c.text, offset), start) << "offset " << offset;
        const bool boundary = std::find(c.boundaries.begin(), c.boundaries.end(), offset) != c.boundaries.end();
        EXPECT_EQ(isGraphemeBoundary(c.text, offset), boundary) << "offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Text, GraphemeBoundaries,
    testing::Values(BoundaryCase{"empty", QString(), {0}},
                    BoundaryCase{"ascii", QStringLiteral("ab"), {0, 1, 2}},
                    BoundaryCase{"decomposedE", kDecomposedE + u'x', {0, 2, 3}},
                    BoundaryCase{"skinTone", kThumbsMedium + u'!', {0, 4, 5}},
                    BoundaryCase{"flag", u'a' + kFlagFr, {0, 1, 5}},
                    BoundaryCase{"twoFlags", kFlagFr + kFlagDe, {0, 4, 8}},
                    BoundaryCase{"zwjFamily", u'a' + kFamily + u'b', {0, 1, 9, 10}},
                    BoundaryCase{"crlf", QStringLiteral("a\r\nb"), {0, 1, 3, 4}},
                    BoundaryCase{"crCrlf", QStringLiteral("\r\r\n"), {0, 1, 3}},
                    BoundaryCase{"crlfBeforeMark", QStringLiteral("\r\n\u0301"), {0, 2, 3}},
                    BoundaryCase{"hangulJamo", QStringLiteral("\u1100\u1161\u11A8x"), {0, 3, 4}}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

// Texts made only of code units below U+0300 take a shortcut past ICU; it must agree with ICU.
TEST(Graphemes, LowCodeUnitShortcutMatchesIcu)
{
    QString text;
    for (char16_t c = 1; c < 0x300; ++c) {
        text += QChar(c);
        if (c % 7 == 0)
            text += QStringLiteral("\r\n");
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    const icu::UnicodeString copy(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    it->setText(copy);
    std::vector<qsizetype> icuBoundaries;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
        icuBoundaries.push_back(b);
    EXPECT_EQ(graphemeBoundaries(text), icuBoundaries);
}

TEST(Graphemes, CutsNeverSplitClusters)
{
    const QString text = kDecomposedE + kThumbsMedium + kFlagFr + QStringLiteral("\r\n");
    struct Cut {
        QString actual;
        QString expected;
    };
    const Cut cuts[] = {
        {graphemePrefix(text, 1), kDecomposedE},
        {graphemePrefix(text, 0), QString()},
        {graphemePrefix(text, -3), QString()},
        {graphemePrefix(text, 99), text},
        {graphemeSuffix(text, 1), QStringLiteral("\r\n")},
        {graphemeSuffix(text, 2), kFlagFr + QStringLiteral("\r\n")},
        {graphemeSuffix(text, 99), text},
        {graphemeSuffix(text, 0), QString()},
        {graphemeMid(text, 1, 2), kThumbsMedium + kFlagFr},
        {graphemeMid(text, 2), kFlagFr + QStringLiteral("\r\n")},
        {graphemeMid(text, 3, 99), QStringLiteral("\r\n")},
        {graphemeMid(text, 9), QString()},
        {graphemeMid(text, 1, 0), QString()},
        {graphemeDropFirst(text, 3), QStringLiteral("\r\n")},
        {graphemeDropFirst(text, 0), text},
        {graphemeDropFirst(text, 99), QString()},
        {graphemeDropLast(text, 3), kDecomposedE},
        {graphemeDropLast(text, -1), text},
        {graphemeDropLast(text, 99), QString()},
        {firstGrapheme(text), kDecomposedE},
        {lastGrapheme(text), QStringLiteral("\r\n")},
        {firstGrapheme(QString()), QString()},
        {lastGrapheme(QString()), QString()},
    };
    for (size_t i = 0; i < std::size(cuts); ++i)
        EXPECT_EQ(cuts[i].actual, cuts[i].expected) << "cut #" << i;
}

} // namespace
