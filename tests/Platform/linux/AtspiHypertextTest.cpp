#include "Platform/linux/AtspiHypertext.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

using namespace qb::platform;
using namespace qb::platform::atspi;

namespace {

const QChar kObj(kEmbeddedObjectCharacter);

// An element and the elements embedded in it, each with the index of its U+FFFC.
HypertextNode element(int id, const QString& text, bool block = false, std::vector<std::pair<qint64, HypertextNode>> embedded = {})
{
    HypertextNode node{id, text, block, 0, {}};
    for (auto& [at, child] : embedded) {
        child.at = at;
        node.embedded.push_back(std::move(child));
    }
    return node;
}

// A contenteditable <div> in Chromium after "Once upon", Return, "And then", Return, "Third one",
// Return, Return, "Five": the first line is the element's own text, every later line a block
// <div> of its own behind a U+FFFC, the empty line an empty block.
HypertextNode chromiumLines()
{
    return element(0, QStringLiteral("Once upon") + QString(4, kObj), false,
                   {{9, element(1, QStringLiteral("And then"), true)},
                    {10, element(2, QStringLiteral("Third one"), true)},
                    {11, element(3, QString(), true)},
                    {12, element(4, QStringLiteral("Five"), true)}});
}

TEST(AtspiHypertext, EmbeddedElementsShowAsTheirTextOnTheLinesTheyTake)
{
    struct Case {
        const char* what;
        HypertextNode root;
        QString shown;
    };
    const Case cases[] = {
        {"Chromium, after a Return: the new line is an empty block", element(0, QStringLiteral("Once upon") + kObj, false, {{9, element(1, QString(), true)}}),
         QStringLiteral("Once upon\n")},
        {"Chromium, lines and an empty line", chromiumLines(), QStringLiteral("Once upon\nAnd then\nThird one\n\nFive")},
        {"Firefox: every line a block, the element's own text only U+FFFC", element(0, QString(2, kObj), false,
             {{1, element(2, QStringLiteral("And then"), true)}, {0, element(1, QStringLiteral("Once upon"), true)}}),
         QStringLiteral("Once upon\nAnd then")},
        {"an inline element (a link) stays on its line", element(0, QStringLiteral("see ") + kObj + QStringLiteral(" now"), false,
             {{4, element(1, QStringLiteral("here"))}}),
         QStringLiteral("see here now")},
        {"a line break before a block is not doubled", element(0, QStringLiteral("abc\n") + kObj, false, {{4, element(1, QStringLiteral("def"), true)}}),
         QStringLiteral("abc\ndef")},
        {"text after a block starts a line", element(0, kObj + QStringLiteral("tail"), false, {{0, element(1, QStringLiteral("head"), true)}}),
         QStringLiteral("head\ntail")},
        {"blocks in a block", element(0, kObj, false,
             {{0, element(1, QStringLiteral("a") + kObj + kObj, true, {{1, element(2, QStringLiteral("b"), true)}, {2, element(3, QStringLiteral("c"), true)}})}}),
         QStringLiteral("a\nb\nc")},
        {"a U+FFFC with no element (an image) stays", element(0, QStringLiteral("x") + kObj + QStringLiteral("y")), QStringLiteral("x") + kObj + QStringLiteral("y")},
        {"an element named at a character that is no U+FFFC is left out", element(0, QStringLiteral("xy"), false, {{1, element(1, QStringLiteral("z"))}}),
         QStringLiteral("xy")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandedText(c.root).text(), c.shown) << c.what;
}

TEST(AtspiHypertext, OffsetsMapBetweenTheShownTextAndTheElementHoldingTheCharacter)
{
    const ExpandedText shown(chromiumLines()); // "Once upon\nAnd then\nThird one\n\nFive"
    struct Case {
        const char* what;
        TextPlace place;
        qint64 offset;
    };
    const Case cases[] = {
        {"start", {0, 0}, 0},
        {"end of the first line, before the first block's U+FFFC", {0, 9}, 9},
        {"start of the second line", {1, 0}, 10},
        {"end of the second line", {1, 8}, 18},
        {"inside the third line", {2, 4}, 23},
        {"the empty line", {3, 0}, 29},
        {"end of the text", {4, 4}, 34},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown.offsetOf(c.place), c.offset) << c.what;
        EXPECT_EQ(shown.placeOf(c.offset), c.place) << c.what;
    }
    EXPECT_EQ(shown.offsetOf({7, 0}), std::nullopt) << "an element not in the tree";
    EXPECT_EQ(shown.offsetOf({1, 9}), std::nullopt) << "past an element's text";
    EXPECT_EQ(shown.placeOf(99), (TextPlace{4, 4})) << "clamped to the end";

    // A range over lines is cut into each element's part; the added line breaks are in none.
    const std::vector<ExpandedText::Piece> pieces{{0, 5, 9, 5}, {1, 0, 8, 10}, {2, 0, 3, 19}};
    EXPECT_EQ(shown.piecesOf(TextRange{5, 17}), pieces);
    EXPECT_TRUE(shown.piecesOf(TextRange{9, 1}).empty()) << "only an added line break";

    // Firefox holds even the first line in a block: the element's own offsets sit between them.
    const ExpandedText firefox(element(0, QString(2, kObj), false,
                                       {{0, element(1, QStringLiteral("Once upon"), true)}, {1, element(2, QString(), true)}}));
    EXPECT_EQ(firefox.text(), QStringLiteral("Once upon\n"));
    EXPECT_EQ(firefox.placeOf(10), (TextPlace{2, 0})) << "the caret on the new empty line";
    EXPECT_EQ(firefox.placeOf(9), (TextPlace{1, 9})) << "the end of the first line";
    EXPECT_EQ(firefox.offsetOf({0, 1}), 9) << "between the two blocks";
}

TEST(AtspiHypertext, ABlocksLastLineBreakIsItsLineNotALineOfItsOwn)
{
    struct Case {
        const char* what;
        const char* held;
        bool block, cut;
        const char* shown;
    };
    const Case cases[] = {
        {"Firefox's empty line", "\n", true, false, ""},
        {"a line ending with a <br>", "abc\n", true, false, "abc"},
        {"Chromium cut the placeholder already; the break before it is an empty line", "abc\n", true, true, "abc\n"},
        {"two breaks: one empty line stays", "abc\n\n", true, false, "abc\n"},
        {"inline elements keep their breaks", "abc\n", false, false, "abc\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(embeddedTextAsShown(QString::fromUtf8(c.held), c.block, c.cut), QString::fromUtf8(c.shown)) << c.what;

    EXPECT_TRUE(isBlockLayout(QStringLiteral("block"), ATSPI_ROLE_LINK));
    EXPECT_TRUE(isBlockLayout(QStringLiteral("list-item"), ATSPI_ROLE_SECTION));
    EXPECT_FALSE(isBlockLayout(QStringLiteral("inline"), ATSPI_ROLE_SECTION));
    EXPECT_FALSE(isBlockLayout(QStringLiteral("inline-block"), ATSPI_ROLE_SECTION));
    EXPECT_TRUE(isBlockLayout(QString(), ATSPI_ROLE_PARAGRAPH)) << "no display attribute: the role";
    EXPECT_FALSE(isBlockLayout(QString(), ATSPI_ROLE_LINK));
}

} // namespace
